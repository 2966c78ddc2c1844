// The interface's job pool: gates kept in the queue, the workers it wakes,
// stop and its grace, a job that throws, and a pump read by a waiting
// thread.

#include "app/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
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
  JobPool::Post post() {
    return [this](MsgPtr m) {
      std::lock_guard lk(mu_);
      got_.push_back(std::move(m));
      cv_.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 60s, [&] { return got_.size() >= n; });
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

MsgPtr note(std::string text) { return makeMsg(ToastMsg{std::move(text), ToastKind::OK}); }

// The gated jobs of one run never exceed its places, and the ones waiting
// for a place hold no worker: a job queued after them runs at once.
TEST(JobPool, AGateLimitsItsJobsInTheQueueNotOnThreads) {
  for (int places : {1, 3}) {
    Posted posted;
    auto pool = JobPool::Start(6, posted.post());
    ASSERT_TRUE(pool.ok());
    auto gate = std::make_shared<JobGate>(places);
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
    EXPECT_EQ(std::get<ToastMsg>(posted.all().at(0)->v).text, "free");
    // Every place is taken before the release, however late a busy machine
    // runs the admitted jobs: the most seen inside is then the gate's peak.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (inside.load() < places && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(inside.load(), places) << "the gate's places were not all taken";
    release.count_down();
    ASSERT_TRUE(posted.waitFor(13));
    EXPECT_LE(most.load(), places);
    EXPECT_EQ(gate->peak.load(), most.load());
    EXPECT_TRUE((*pool)->stop(10s));
  }
}

// Waits until every worker is asleep again; false after a bound far above
// any job's end.
bool allAsleep(const JobPool& pool) {
  for (int i = 0; i < 10'000; ++i) {
    if (pool.sleeping() == pool.size()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// An idle pool wakes one worker per job that can start, none for a job's
// end; gated jobs wake no worker: they run on a lane.
TEST(JobPool, WakesOneWorkerPerJobThatCanStart) {
  Posted posted;
  auto pool = JobPool::Start(8, posted.post());
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE(allAsleep(**pool));

  (*pool)->run([](std::stop_token) { return note("one"); });
  ASSERT_TRUE(posted.waitFor(1));
  ASSERT_TRUE(allAsleep(**pool));
  EXPECT_EQ((*pool)->wakeups(), 1u) << "a job woke more workers than the one that ran it";

  // A gate of one place: the four devices run one after another on the
  // one lane started for the first.
  auto gate = std::make_shared<JobGate>(1);
  std::latch queued(1);
  for (int i = 0; i < 4; ++i) {
    (*pool)->run(
        [&queued, i](std::stop_token) {
          if (i == 0) queued.wait();
          return note("gated " + std::to_string(i));
        },
        gate);
  }
  queued.count_down();
  ASSERT_TRUE(posted.waitFor(5));
  ASSERT_TRUE(allAsleep(**pool));
  EXPECT_EQ((*pool)->wakeups(), 1u) << "a gated job woke a worker";
  const auto got = posted.all();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(std::get<ToastMsg>(got.at(1 + i)->v).text, "gated " + std::to_string(i));
  EXPECT_EQ(gate->peak.load(), 1);
  EXPECT_EQ((*pool)->mostLanes(), 1u);
}

// A gate's places are all in use at once however few the workers: 64
// jobs that each wait until all 64 are running end on a pool of two busy
// workers, on no more lanes than places.
TEST(JobPool, AGateRunsAllItsPlacesBesideBusyWorkers) {
  Posted posted;
  auto pool = JobPool::Start(2, posted.post());
  ASSERT_TRUE(pool.ok());
  std::latch hold(1), running(2);
  for (int i = 0; i < 2; ++i) {
    (*pool)->run([&](std::stop_token) {
      running.count_down();
      hold.wait();
      return note("free");
    });
  }
  running.wait();
  constexpr int kPlaces = 64;
  auto gate = std::make_shared<JobGate>(kPlaces);
  std::latch all(kPlaces);
  for (int i = 0; i < 2 * kPlaces; ++i) {
    (*pool)->run(
        [&all, i](std::stop_token) {
          if (i < kPlaces) all.arrive_and_wait();
          return note("gated");
        },
        gate);
  }
  ASSERT_TRUE(posted.waitFor(2 * kPlaces)) << "the gate ran fewer jobs at once than its places";
  EXPECT_EQ(gate->peak.load(), kPlaces);
  EXPECT_LE((*pool)->mostLanes(), static_cast<size_t>(kPlaces));
  hold.count_down();
  ASSERT_TRUE(posted.waitFor(2 * kPlaces + 2));
  EXPECT_TRUE((*pool)->stop(10s));
}

// A burst wakes as many workers as it has jobs: eight jobs that each wait
// for all eight to be running finish only if each was given a worker.
TEST(JobPool, ABurstIsPassedOnFromWorkerToWorker) {
  Posted posted;
  auto pool = JobPool::Start(8, posted.post());
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE(allAsleep(**pool));
  std::latch all(8);
  for (int i = 0; i < 8; ++i) {
    (*pool)->run([&all](std::stop_token) {
      all.arrive_and_wait();
      return note("met");
    });
  }
  ASSERT_TRUE(posted.waitFor(8)) << "a job of the burst was left without a worker";
  ASSERT_TRUE(allAsleep(**pool));
  EXPECT_EQ((*pool)->wakeups(), 8u);
  EXPECT_TRUE((*pool)->stop(10s));
}

// Many short jobs from several threads, plain and behind two gates, on a
// pool smaller than their number: every one runs and no gate is passed.
// A lost wake-up leaves a job queued with every worker asleep.
TEST(JobPool, NoJobIsLeftBehindUnderAStressOfShortJobs) {
  constexpr int kThreads = 4, kEach = 3000;
  std::atomic<int> ran{0};
  auto pool = JobPool::Start(4, [](MsgPtr) {});
  ASSERT_TRUE(pool.ok());
  auto narrow = std::make_shared<JobGate>(1);
  auto wide = std::make_shared<JobGate>(2);
  std::atomic<int> inNarrow{0}, inWide{0}, over{0};
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          switch ((t + i) % 3) {
            case 0:
              (*pool)->run([&](std::stop_token) -> MsgPtr {
                ++ran;
                return nullptr;
              });
              break;
            case 1:
              (*pool)->run(
                  [&](std::stop_token) -> MsgPtr {
                    if (++inNarrow > 1) ++over;
                    --inNarrow;
                    ++ran;
                    return nullptr;
                  },
                  narrow);
              break;
            default:
              (*pool)->run(
                  [&](std::stop_token) -> MsgPtr {
                    if (++inWide > 2) ++over;
                    std::this_thread::yield();
                    --inWide;
                    ++ran;
                    return nullptr;
                  },
                  wide);
          }
        }
      });
    }
  }
  for (int i = 0; i < 60'000 && (*pool)->pending() > 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), kThreads * kEach) << (*pool)->pending() << " jobs were left with " << (*pool)->sleeping()
                                          << " workers asleep";
  EXPECT_EQ(over.load(), 0);
  EXPECT_TRUE((*pool)->stop(10s));
}

// Stop asks running jobs to stop, drops the waiting ones and joins the
// workers; their messages are not delivered. A job that ignores its token
// is left after the grace, and its late message goes nowhere.
TEST(JobPool, StopEndsRunningJobsDropsWaitingOnesAndLeavesAStubbornOne) {
  Posted posted;
  auto pool = JobPool::Start(2, posted.post());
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

  auto stubborn = JobPool::Start(1, posted.post());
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
  auto pool = JobPool::Start(1, posted.post());
  ASSERT_TRUE(pool.ok());
  (*pool)->run([](std::stop_token) -> MsgPtr { throw std::runtime_error("no threads left"); });
  (*pool)->run([](std::stop_token) { return note("after"); });
  ASSERT_TRUE(posted.waitFor(2));
  const auto& t = std::get<ToastMsg>(posted.all().at(0)->v);
  EXPECT_EQ(t.text, "background job failed: no threads left");
  EXPECT_EQ(t.kind, ToastKind::Err);
  EXPECT_EQ(std::get<ToastMsg>(posted.all().at(1)->v).text, "after") << "the worker survived";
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
  EXPECT_EQ(std::get<ToastMsg>(got->v).text, "hello");
  std::jthread u([&] { got = waitPump(p, stop.get_token()); });
  stop.request_stop();
  u.join();
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace trel::tui
