// What the interface's tests share below the model: hand-moved clocks, a
// sampler that never runs a collector, a few devices, and running a
// command's work as the program's workers would, handing every message back
// to whoever updates: all of it at once (settle), one job at a time when
// the test says (SteppedJobs), or on threads as it comes (LiveJobs).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/store.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"
#include "sysinfo/sampler.hpp"
#include "app/cmd.hpp"
#include "app/context.hpp"
#include "app/msg.hpp"
#include "app/pool.hpp"

namespace trel::tui::testkit {

using namespace std::chrono_literals;

// The wall clock ms after a fixed instant (Fri, 15 Jan 2027).
inline base::Time at(std::chrono::milliseconds ms) {
  base::Time t;
  t.unix_nanos = 1'800'000'000'000'000'000LL + std::chrono::nanoseconds(ms).count();
  return t;
}

// The steady clock ms after the test's start (an hour after boot).
inline SteadyTime steadyAt(std::chrono::milliseconds ms) { return SteadyTime{} + 1h + ms; }

// An inventory device with the fields the model tests set.
struct DeviceFields {
  std::string host = "10.9.9.9";
  std::string user{};
  std::string category{};
  std::string protocol = "ssh";
  std::string type = "network";
};
inline config::Device device(std::string name, DeviceFields f = {}) {
  config::Device d;
  d.Name = std::move(name);
  d.Host = std::move(f.host);
  d.User = std::move(f.user);
  d.Category = std::move(f.category);
  d.Protocol = std::move(f.protocol);
  d.Type = std::move(f.type);
  return d;
}

inline std::shared_ptr<sysinfo::Sampler> quietSampler() {
  return std::make_shared<sysinfo::Sampler>([](const sysinfo::Target&, std::chrono::nanoseconds) {
    return sysinfo::ScriptOutput{"", base::Error("no collector in tests")};
  });
}

// How much work settle() runs for one command before it calls the command
// endless, and how long one job may take before it is asked to stop.
inline constexpr int kSettleSteps = 2000;
inline constexpr std::chrono::seconds kSettleJobTime{60};

// Runs one job off the test's thread, as a worker would. A job still running
// after kSettleJobTime is asked to stop; one that ignores that too ends the
// program with a message rather than hanging the test until ctest kills it.
inline MsgPtr runJob(Cmd::Job& job) {
  std::stop_source stop;
  std::packaged_task<MsgPtr(std::stop_token)> task(std::move(job));
  std::future<MsgPtr> done = task.get_future();
  std::thread worker(std::move(task), stop.get_token());
  if (done.wait_for(kSettleJobTime) != std::future_status::ready) {
    stop.request_stop();
    if (done.wait_for(10s) != std::future_status::ready) {
      std::fprintf(stderr, "settle: a job ran past %llds and ignored its stop token (a line pump of an open stream?)\n",
                   static_cast<long long>(kSettleJobTime.count()));
      std::fflush(stderr);
      std::abort();
    }
    ADD_FAILURE() << "settle: a job ran past " << kSettleJobTime.count() << "s and had to be stopped";
  }
  worker.join();
  return done.get();
}

// A job waiting to run; a pump's job keeps the pump, which is read on after
// its message when it stays armed (pumpAfter).
struct WaitingJob {
  Cmd::Job job;
  std::optional<Cmd::Pump> pump;
};

// Runs the command's saves and jobs, in order, and those of the commands the
// model answers with, until nothing is left; fails after kSettleSteps jobs
// (work that re-arms itself, such as a line pump, never settles).
inline void settle(const std::function<Cmd(const Msg&)>& update, Cmd cmd) {
  std::deque<Cmd> todo;
  todo.push_back(std::move(cmd));
  int steps = 0;
  while (!todo.empty()) {
    Cmd c = std::move(todo.front());
    todo.pop_front();
    // The saves, then each pump as a job that waits for its message, then
    // the jobs.
    std::vector<WaitingJob> run;
    for (auto& j : c.serial()) run.push_back({std::move(j), std::nullopt});
    for (auto& p : c.pumps()) run.push_back({pumpJob(p), std::move(p)});
    for (auto& j : c.jobs()) run.push_back({std::move(j), std::nullopt});
    for (auto& w : run) {
      if (++steps > kSettleSteps) {
        ADD_FAILURE() << "settle: the command did not settle within " << kSettleSteps
                      << " jobs (one keeps re-arming itself, e.g. a line pump)";
        return;
      }
      MsgPtr m = runJob(w.job);
      if (!m) continue;
      todo.push_back(update(*m));
      if (w.pump) todo.push_back(pumpAfter(std::move(*w.pump), *m));
    }
  }
}

// A command's saves run at once; its jobs and pumps wait until the test
// runs them, oldest first, on its own thread, each message handed to
// `update` and what that answers taken in turn. For tests that decide when
// an open or a pump's batch arrives.
class SteppedJobs {
 public:
  explicit SteppedJobs(std::function<Cmd(const Msg&)> update) : update_(std::move(update)) {}

  void take(Cmd c) {
    std::stop_source stop;
    for (auto& j : c.serial()) {
      if (MsgPtr m = j(stop.get_token())) take(update_(*m));
    }
    for (auto& j : c.jobs()) waiting_.push_back({std::move(j), std::nullopt});
    for (auto& p : c.pumps()) waiting_.push_back({pumpJob(p), std::move(p)});
  }
  // Runs the oldest waiting job (as runJob does, within its bound) and
  // hands its message on; a pump that stays armed waits again after it.
  // nullptr when nothing waited or it brought no message.
  MsgPtr step() {
    std::optional<WaitingJob> w = next();
    if (!w) return nullptr;
    MsgPtr m = runJob(w->job);
    if (m) {
      take(update_(*m));
      if (w->pump) take(pumpAfter(std::move(*w->pump), *m));
    }
    return m;
  }
  // Steps (or, with nothing that brought a message, waits a little) until
  // pred holds; false when `within` passes first.
  bool stepUntil(const std::function<bool()>& pred, std::chrono::milliseconds within = trel::testing::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!step()) std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  // What waits, oldest first, for a test that drops, reorders or runs a
  // job itself.
  std::deque<WaitingJob>& waiting() { return waiting_; }
  size_t size() const { return waiting_.size(); }
  void clear() { waiting_.clear(); }

 private:
  std::optional<WaitingJob> next() {
    if (waiting_.empty()) return std::nullopt;
    WaitingJob w = std::move(waiting_.front());
    waiting_.pop_front();
    return w;
  }

  std::function<Cmd(const Msg&)> update_;
  std::deque<WaitingJob> waiting_;
};

// A command's work on threads, as the program's workers run it: saves at
// once, each job on a thread, each pump read on its thread to its last
// message. The messages queue up for the test's thread, which hands them to
// `update` in until(): a loop without a terminal. The destructor asks what
// still runs to stop and joins it.
class LiveJobs {
 public:
  explicit LiveJobs(std::function<Cmd(const Msg&)> update) : update_(std::move(update)) {}
  ~LiveJobs() { threads_.clear(); }
  LiveJobs(const LiveJobs&) = delete;
  LiveJobs& operator=(const LiveJobs&) = delete;

  void exec(Cmd c) {
    std::stop_source none;
    for (auto& j : c.serial()) {
      if (MsgPtr m = j(none.get_token())) put(std::move(m));
    }
    for (auto& j : c.jobs()) {
      threads_.emplace_back([this, j = std::move(j)](std::stop_token st) {
        if (MsgPtr m = j(st)) put(std::move(m));
      });
    }
    for (auto& p : c.pumps()) {
      threads_.emplace_back([this, p = std::move(p)](std::stop_token st) {
        while (MsgPtr m = waitPump(p, st)) {
          const bool last = !p.last || p.last(*m);
          put(std::move(m));
          if (last) break;
        }
      });
    }
  }
  // Hands what arrived to `update` (and runs what it answers) until pred
  // holds; false when `within` passes first.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds within = trel::testing::kWait) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
      std::deque<MsgPtr> got;
      {
        std::lock_guard lk(mu_);
        got.swap(q_);
      }
      for (auto& m : got) exec(update_(*m));
      if (pred()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  void put(MsgPtr m) {
    std::lock_guard lk(mu_);
    q_.push_back(std::move(m));
  }
  std::function<Cmd(const Msg&)> update_;
  std::mutex mu_;
  std::deque<MsgPtr> q_;
  std::deque<std::jthread> threads_;
};

}  // namespace trel::tui::testkit
