// The interface's job pool: gates kept in the queue, stop and its grace, a
// job that throws, and a pump read by a waiting thread.

#include "app/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "base/chan.hpp"
#include "app/msg.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

// What the pool posted, for the test to wait on.
class Posted {
 public:
  jobPool::Post post() {
    return [this](MsgPtr m) {
      std::lock_guard lk(mu_);
      got_.push_back(std::move(m));
      cv_.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return got_.size() >= n; });
  }
  std::vector<MsgPtr> all() {
    std::lock_guard lk(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MsgPtr> got_;
};

MsgPtr note(std::string text) { return makeMsg(toastMsg{std::move(text), toastKind::OK}); }

// The gated jobs of one run never exceed its places, and the ones waiting
// for a place hold no worker: a job queued after them runs at once.
TEST(JobPool, AGateLimitsItsJobsInTheQueueNotOnThreads) {
  for (int places : {1, 3}) {
    Posted posted;
    auto pool = jobPool::Start(6, posted.post());
    ASSERT_TRUE(pool.ok());
    auto gate = std::make_shared<jobGate>(places);
    std::atomic<int> inside{0}, most{0};
    std::latch release(1);
    for (int i = 0; i < 12; ++i) {
      (*pool)->run(
          [&](std::stop_token) -> MsgPtr {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            release.wait();
            --inside;
            return note("gated");
          },
          gate);
    }
    (*pool)->run([](std::stop_token) { return note("free"); });
    ASSERT_TRUE(posted.waitFor(1)) << "a job behind a full gate waited for it";
    EXPECT_EQ(std::get<toastMsg>(posted.all().at(0)->v).text, "free");
    release.count_down();
    ASSERT_TRUE(posted.waitFor(13));
    EXPECT_LE(most.load(), places);
    EXPECT_EQ(gate->peak.load(), most.load());
    EXPECT_TRUE((*pool)->stop(10s));
  }
}

// Stop asks running jobs to stop, drops the waiting ones and joins the
// workers; their messages are not delivered. A job that ignores its token
// is left after the grace, and its late message goes nowhere.
TEST(JobPool, StopEndsRunningJobsDropsWaitingOnesAndLeavesAStubbornOne) {
  Posted posted;
  auto pool = jobPool::Start(2, posted.post());
  ASSERT_TRUE(pool.ok());
  std::latch started(2);
  std::atomic<bool> waitingRan{false};
  for (int i = 0; i < 2; ++i) {
    (*pool)->run([&](std::stop_token st) {
      started.count_down();
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lk(mu);
      cv.wait(lk, st, [] { return false; });
      return note("stopped");
    });
  }
  (*pool)->run([&](std::stop_token) {
    waitingRan = true;
    return note("waiting");
  });
  started.wait();
  EXPECT_TRUE((*pool)->stop(10s));
  EXPECT_FALSE(waitingRan.load());
  EXPECT_TRUE(posted.all().empty());
  (*pool)->run([&](std::stop_token) {
    waitingRan = true;
    return nullptr;
  });
  EXPECT_FALSE(waitingRan.load()) << "a stopped pool takes no job";

  auto stubborn = jobPool::Start(1, posted.post());
  ASSERT_TRUE(stubborn.ok());
  auto go = std::make_shared<std::latch>(1);
  auto ran = std::make_shared<std::latch>(1);
  (*stubborn)->run([go, ran](std::stop_token) {
    ran->count_down();
    go->wait();
    return note("late");
  });
  ran->wait();
  EXPECT_FALSE((*stubborn)->stop(50ms));
  stubborn->reset();  // the pool goes; its worker still runs the job
  go->count_down();
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(posted.all().empty());
}

TEST(JobPool, AJobThatThrowsBecomesAnErrorToast) {
  Posted posted;
  auto pool = jobPool::Start(1, posted.post());
  ASSERT_TRUE(pool.ok());
  (*pool)->run([](std::stop_token) -> MsgPtr { throw std::runtime_error("no threads left"); });
  (*pool)->run([](std::stop_token) { return note("after"); });
  ASSERT_TRUE(posted.waitFor(2));
  const auto& t = std::get<toastMsg>(posted.all().at(0)->v);
  EXPECT_EQ(t.text, "background job failed: no threads left");
  EXPECT_EQ(t.kind, toastKind::Err);
  EXPECT_EQ(std::get<toastMsg>(posted.all().at(1)->v).text, "after") << "the worker survived";
}

// A pump waited on by a thread: its message comes the moment its source
// has one, and a stop ends the wait without one.
TEST(JobPool, WaitPumpWakesOnTheSourceAndOnStop) {
  auto q = std::make_shared<base::Chan<std::string>>(8);
  Cmd::Pump p;
  p.arm = [q](std::function<void()> wake) { q->SetWake(std::move(wake)); };
  p.take = [q]() -> MsgPtr {
    auto v = q->TryRecv();
    return v ? note(*v) : nullptr;
  };
  std::stop_source stop;
  MsgPtr got;
  std::jthread t([&] { got = waitPump(p, stop.get_token()); });
  ASSERT_TRUE(q->Send("hello"));
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<toastMsg>(got->v).text, "hello");
  std::jthread u([&] { got = waitPump(p, stop.get_token()); });
  stop.request_stop();
  u.join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace trel::tui
