#pragma once
// The fixed pool the interface's jobs run on: a few threads started with the
// program, one queue in front of them and one stop source for every job, so
// a flood of output never starts a thread. Gated jobs (a batch's devices,
// which mostly wait on the network) run on lanes instead: threads started
// while a gate has free places and jobs waiting, at most a gate's places of
// them busy for it and kMaxLanes in all, ended when none can start.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

#include "base/result.hpp"
#include "app/cmd.hpp"

namespace trel::tui {

// A pool of this many threads serves the interface.
[[nodiscard]] size_t defaultPoolSize();

// The most lane threads alive at once, whatever the gates' places.
inline constexpr size_t kMaxLanes = 128;

// How long quitting waits for running jobs that were asked to stop.
inline constexpr auto kStopGrace = std::chrono::milliseconds(1000);

class JobPool {
 public:
  // Where a job's message goes (the loop's inbox).
  using Post = std::function<void(MsgPtr)>;

  // Starts `threads` workers (at least one); fewer when the system refuses
  // some, an error when it refuses all.
  [[nodiscard]] static base::Result<std::unique_ptr<JobPool>> Start(size_t threads, Post post);
  JobPool(const JobPool&) = delete;
  JobPool& operator=(const JobPool&) = delete;
  // Stops as stop() does with the default grace.
  ~JobPool();

  // Queues a job. A gated job waits in the queue (on no thread) while its
  // gate's places are all taken, and runs on a lane, not a worker; other
  // jobs pass it. A job that throws reports the failure as an error toast.
  void run(Cmd::Job job, std::shared_ptr<JobGate> gate = nullptr);

  // Asks every job to stop, drops the ones not started and waits up to
  // `grace` for the running ones; true when all ended and the workers were
  // joined. A job that ignores its stop token is left to end with the
  // process: it owns what it uses, and its message goes nowhere.
  bool stop(std::chrono::milliseconds grace);

  // Workers started.
  [[nodiscard]] size_t size() const { return threads_; }
  // The most lanes that were alive at once.
  [[nodiscard]] size_t mostLanes() const;
  // Jobs queued or running.
  [[nodiscard]] size_t pending() const;
  // Workers asleep waiting for a job.
  [[nodiscard]] size_t sleeping() const;
  // Times a worker woke from that sleep: once per job that could start
  // when it was queued, never for a job's end.
  [[nodiscard]] uint64_t wakeups() const;

 private:
  struct State;
  JobPool(std::shared_ptr<State> st, size_t threads) : st_(std::move(st)), threads_(threads) {}
  std::shared_ptr<State> st_;
  size_t threads_;
};

// Waits, on the calling thread, until the pump gives its message; null when
// stopped first. What the loop does without a thread, for tests and tools
// that run commands in place.
[[nodiscard]] MsgPtr waitPump(const Cmd::Pump& p, std::stop_token stop);
// The same as a job.
[[nodiscard]] Cmd::Job pumpJob(Cmd::Pump p);
// What reads the pump on after it gave m: the pump itself when it stays
// armed and m was not its last, else no command.
[[nodiscard]] Cmd pumpAfter(Cmd::Pump p, const Msg& m);

}  // namespace trel::tui
