#include "app/pool.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "app/msg.hpp"

namespace trel::tui {

// One per core, at least four, and one more: a batch never takes the last
// free worker, so its full concurrency still fits beside it.
size_t defaultPoolSize() { return std::max<size_t>(4, std::thread::hardware_concurrency()) + 1; }

struct JobPool::State {
  struct Entry {
    Cmd::Job job;
    std::shared_ptr<JobGate> gate;
  };

  Post post;
  std::mutex mu;
  std::condition_variable work;  // a job may be taken, or the pool closes
  std::condition_variable idle;  // a running job ended
  std::deque<Entry> q;
  std::stop_source stop;
  size_t workers = 0;
  int busy = 0;
  int sleeping = 0;      // workers waiting on `work`
  bool waking = false;   // one of them was woken and has not yet looked
  uint64_t wakeups = 0;
  bool closing = false;
  std::vector<std::thread> threads;

  // The first queued job that may start now. A gate never takes the last
  // free worker while the pool has more than one, so a long batch leaves
  // room for a sample or a dial.
  std::deque<Entry>::iterator runnable() {
    const int free = static_cast<int>(workers) - busy;
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (!it->gate) return it;
      if (it->gate->held < it->gate->places && (workers == 1 || free > 1)) return it;
    }
    return q.end();
  }

  // Wakes one sleeping worker when a job may start and none is on its way
  // to look already: an idle pool sleeps, a queued job wakes one worker,
  // and a burst is passed on from worker to worker as each takes its job.
  // Under the lock; true when the caller is to notify.
  bool wakeOneLocked() {
    if (waking || sleeping == 0 || runnable() == q.end()) return false;
    waking = true;
    return true;
  }

  void loop() {
    const std::stop_token token = stop.get_token();
    std::unique_lock lk(mu);
    for (;;) {
      // A worker coming back from a job looks before it sleeps: the place
      // or the worker its job freed is taken here, without waking another.
      while (!closing && runnable() == q.end()) {
        ++sleeping;
        work.wait(lk);
        --sleeping;
        ++wakeups;
        waking = false;
      }
      if (closing) return;
      auto it = runnable();
      Entry e = std::move(*it);
      q.erase(it);
      ++busy;
      if (e.gate) {
        const int held = ++e.gate->held;
        int seen = e.gate->peak.load();
        while (held > seen && !e.gate->peak.compare_exchange_weak(seen, held)) {
        }
      }
      const bool more = wakeOneLocked();
      lk.unlock();
      if (more) work.notify_one();
      MsgPtr m;
      try {
        m = e.job(token);
      } catch (const std::exception& ex) {
        m = makeMsg(ToastMsg{std::string("background job failed: ") + ex.what(), ToastKind::Err});
      } catch (...) {
        m = makeMsg(ToastMsg{"background job failed", ToastKind::Err});
      }
      e.job = nullptr;  // its captures go before its place is given back
      if (m && !token.stop_requested()) post(std::move(m));
      lk.lock();
      --busy;
      if (e.gate) --e.gate->held;
      if (busy == 0) idle.notify_all();
    }
  }
};

base::Result<std::unique_ptr<JobPool>> JobPool::Start(size_t threads, Post post) {
  auto st = std::make_shared<State>();
  st->post = std::move(post);
  threads = std::max<size_t>(threads, 1);
  for (size_t i = 0; i < threads; ++i) {
    try {
      // Each worker keeps the state alive: one left running past the end
      // still finds its queue and its locks.
      st->threads.emplace_back([st] { st->loop(); });
      // Named so that what wakes an idle interface can be told per thread.
      (void)pthread_setname_np(st->threads.back().native_handle(), "trel-worker");
    } catch (const std::system_error& e) {
      if (st->threads.empty()) return base::Error(std::string("cannot start the worker pool: ") + e.what());
      break;
    }
  }
  {
    std::lock_guard lk(st->mu);
    st->workers = st->threads.size();
  }
  const size_t n = st->threads.size();
  return std::unique_ptr<JobPool>(new JobPool(std::move(st), n));
}

JobPool::~JobPool() { (void)stop(kStopGrace); }

void JobPool::run(Cmd::Job job, std::shared_ptr<JobGate> gate) {
  if (!job) return;
  bool wake = false;
  {
    std::lock_guard lk(st_->mu);
    if (st_->closing || st_->stop.stop_requested()) return;
    st_->q.push_back(State::Entry{std::move(job), std::move(gate)});
    wake = st_->wakeOneLocked();
  }
  if (wake) st_->work.notify_one();
}

size_t JobPool::pending() const {
  std::lock_guard lk(st_->mu);
  return st_->q.size() + static_cast<size_t>(st_->busy);
}

size_t JobPool::sleeping() const {
  std::lock_guard lk(st_->mu);
  return static_cast<size_t>(st_->sleeping);
}

uint64_t JobPool::wakeups() const {
  std::lock_guard lk(st_->mu);
  return st_->wakeups;
}

bool JobPool::stop(std::chrono::milliseconds grace) {
  std::deque<State::Entry> dropped;
  bool ended = false;
  {
    std::unique_lock lk(st_->mu);
    if (st_->threads.empty()) return true;  // stopped before
    st_->stop.request_stop();
    dropped.swap(st_->q);
    ended = st_->idle.wait_for(lk, grace, [&] { return st_->busy == 0; });
    st_->closing = true;
  }
  st_->work.notify_all();
  dropped.clear();  // the captures of jobs never started go here, off the lock
  for (auto& t : st_->threads) {
    if (ended) {
      t.join();
    } else {
      t.detach();
    }
  }
  st_->threads.clear();
  return ended;
}

MsgPtr waitPump(const Cmd::Pump& p, std::stop_token stop) {
  struct Wake {
    std::mutex mu;
    std::condition_variable_any cv;
    bool ready = false;
  };
  auto w = std::make_shared<Wake>();
  // The hook may run on the source's thread after the source let go of
  // its lock, and once more after it was removed: it holds the waiter by
  // shared ownership and takes only the waiter's lock, which take never
  // runs under.
  p.arm([w] {
    std::lock_guard lk(w->mu);
    w->ready = true;
    w->cv.notify_all();
  });
  MsgPtr m;
  for (;;) {
    {
      std::unique_lock lk(w->mu);
      if (!w->cv.wait(lk, stop, [&] { return w->ready; })) break;
      w->ready = false;
    }
    if ((m = p.take())) break;
  }
  p.arm({});
  return m;
}

Cmd::Job pumpJob(Cmd::Pump p) {
  return [p = std::move(p)](std::stop_token stop) { return waitPump(p, stop); };
}

Cmd pumpAfter(Cmd::Pump p, const Msg& m) {
  if (!p.last || p.last(m)) return {};
  return Cmd::Read(std::move(p));
}

}  // namespace trel::tui
