// Commands on the monitored host: this machine through `sh -c`, or a remote
// server or pi over a fresh SSH connection per run. `Run` waits for the end;
// `OpenStream` delivers the output line by line while the command runs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "base/bounded_output.hpp"
#include "base/chan.hpp"
#include "base/exit_status.hpp"
#include "base/result.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// The outcome of one Run.
struct Result {
  // Standard output and standard error together, in the order written.
  // Empty when a remote command timed out or its connection failed.
  std::string Output;
  // ExitCode(Err): 0, the local exit status, -1 for a local signal, else 1.
  int ExitCode = 0;
  // nullopt on success.
  std::optional<base::Error> Err;
  // From entering Run to its return, connection set-up included.
  std::chrono::nanoseconds Duration{0};

  // Success is the absence of an error; the exit code is not consulted.
  [[nodiscard]] bool OK() const { return !Err.has_value(); }
  [[nodiscard]] std::chrono::nanoseconds Elapsed() const { return Duration; }
};

// Run keeps output through the one bounded collector of base.
using base::BoundedOutput;

// The error every stopped operation of the host engine returns: "canceled",
// of kind kCanceled.
[[nodiscard]] base::Error canceledError();

// Runs one command on the target and waits for it. `stdin_text`, when not
// empty, is the command's standard input (followed by end-of-file); a
// time-out that is not positive means 30 s. Every failure is in the Result.
// A stop ends the command at once (the local process group, or the remote
// command's channel) and gives canceledError().
[[nodiscard]] Result Run(const Target& target, const std::string& command, const std::string& stdin_text,
                         std::chrono::nanoseconds timeout, std::stop_token stop = {});

// The exit-code rule of Result and the errors that carry a local child's
// exit state ("exit status 3", "signal: killed") are base's.
using base::ExitCode;
using base::ExitStatusError;
using base::SignalError;
using base::trimExitError;

// A command whose output arrives line by line. Lines() closes after the
// command has ended and after its one final error was put on Done(), so a
// reader that drains Lines() then finds the error waiting.
class Stream {
 public:
  static constexpr size_t kLineQueue = kStreamLineQueue;
  // A line nobody takes within this time is dropped.
  static constexpr std::chrono::seconds kOfferWait = kStreamOfferWait;
  // One line may grow to this size; reading stops at a longer one (the rest
  // of the output is discarded so the command can still end).
  static constexpr size_t kMaxLine = kStreamMaxLine;

  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  // Stops the command when it still runs and waits for the worker.
  ~Stream();

  // Lines without their line feed and trailing carriage returns.
  base::Chan<std::string>& Lines() { return lines_; }
  // Exactly one value (nullopt on success), then closed.
  base::Chan<std::optional<base::Error>>& Done() { return done_; }
  // Ends the command (its whole process group, or the remote command with
  // "INT"), once; later calls do nothing.
  void Stop();

 private:
  friend struct StreamAccess;
  Stream() = default;

  base::Chan<std::string> lines_{kLineQueue};
  base::Chan<std::optional<base::Error>> done_{1};
  std::stop_source cancel_;
  std::once_flag once_;
  // Set when the caller's stop token, not Stop, ended the command.
  std::atomic<bool> canceled_{false};
  std::optional<std::stop_callback<std::function<void()>>> outer_;
  std::jthread worker_;
};

// Starts the command in a worker and returns at once; a time-out that is
// not positive means 60 s. The only immediate error is "no shell on this
// platform" for a local target without sh; every later failure arrives as
// the stream's final error ("timed out" at the time-out). A stop of `stop`
// ends the command as Stop does, and the final error is canceledError().
[[nodiscard]] base::Result<std::shared_ptr<Stream>> OpenStream(const Target& target, const std::string& command,
                                                               std::chrono::nanoseconds timeout,
                                                               std::stop_token stop = {});

}  // namespace trel::sysinfo
