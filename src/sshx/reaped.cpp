#include "sshx/reaped.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "sshx/local.hpp"

namespace trel::sshx {

namespace {

class Ender {
 public:
  static Ender& get() {
    static Ender e;
    return e;
  }

  void put(std::function<void()> end) {
    {
      std::lock_guard lk(mu_);
      if (!stopping_ && !th_.joinable()) {
        try {
          th_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
          // No thread now: this one ends it, and the next end tries again.
        }
      }
      if (!stopping_ && th_.joinable()) {
        q_.push_back(std::move(end));
        cv_.notify_one();
        return;
      }
    }
    end();
  }

  ~Ender() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_one();
    if (th_.joinable()) th_.join();
  }

 private:
  // The local shells' reaper is made first, so that it is still there at
  // exit while what is queued here ends (statics end in reverse order).
  Ender() { KeepLocalReaper(); }

  void run() {
    (void)pthread_setname_np(pthread_self(), "trel-sess-end");
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [&] { return stopping_ || !q_.empty(); });
      if (q_.empty()) return;
      std::function<void()> end = std::move(q_.front());
      q_.pop_front();
      lk.unlock();
      end();
      end = nullptr;
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stopping_ = false;
  std::thread th_;
};

}  // namespace

void EndElsewhere(std::function<void()> end) { Ender::get().put(std::move(end)); }

}  // namespace trel::sshx
