// Commands that start children (the collector, tools, host actions) turn
// SIGINT, SIGTERM and SIGHUP into a stop request instead of dying: the
// children run in sessions of their own, so only we can end them, and
// nothing they started may outlive us.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <signal.h>

#include "base/fd.hpp"

namespace trel::cli {

// How long a command may take to end after the signal that stopped it;
// past that the signal ends the process as it would have without us.
inline constexpr std::chrono::milliseconds kSignalGrace{5000};

// While it lives, the three signals are blocked in the thread that made it
// (and in every thread started after, which inherits the mask) and read by
// one watcher thread from a signalfd; the first one requests a stop of
// Token(). Make it after any read of standard input that a signal should
// still interrupt.
class StopOnSignal {
 public:
  StopOnSignal();
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

  // Stopped once a signal arrives; pass it to the work.
  [[nodiscard]] std::stop_token Token() const { return stop_.get_token(); }
  // The first signal that arrived, or 0.
  [[nodiscard]] int Signal() const { return signal_.load(); }
  // The exit status of a command a signal ended: 128 + the signal.
  [[nodiscard]] int ExitStatus() const { return 128 + Signal(); }
  // Waits up to d; true when a signal came (at once when one already has).
  bool SleepFor(std::chrono::nanoseconds d);

 private:
  void watch();

  sigset_t old_{};
  bool masked_ = false;
  base::UniqueFd sig_fd_;
  base::UniqueFd wake_fd_;
  std::atomic<int> signal_{0};
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::jthread watcher_;
};

}  // namespace trel::cli
