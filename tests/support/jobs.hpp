// What the interface's tests share below the model: hand-moved clocks, a
// sampler that never runs a collector, a few devices, and running a
// command's work as the program's workers would, handing every message back
// to whoever updates.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "config/store.hpp"
#include "support/tempdir.hpp"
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

}  // namespace trel::tui::testkit
