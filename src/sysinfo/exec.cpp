/*
 * Runs one command to completion on the target and fills one Result. A local target runs through
 * the sh found on PATH, with output kept in a bounded collector and a deadline of start plus
 * time-out. A remote target goes through runRemote. Every path ends by deriving ExitCode from Err
 * and measuring Duration.
 */
#include "sysinfo/exec.hpp"

#include "base/duration.hpp"
#include "base/time.hpp"
#include "sysinfo/localcmd.hpp"
#include "sysinfo/remotecmd.hpp"

namespace trel::sysinfo {

base::Error canceledError() { return base::Error("canceled", base::ErrorKind::kCanceled); }

Result Run(const Target& target, const std::string& command, const std::string& stdin_text,
           std::chrono::nanoseconds timeout, std::stop_token stop) {
  // Taken before the time-out is defaulted, so Duration and the local deadline both count from
  // entry.
  const auto start = base::Clock::now();
  timeout = OrDefault(timeout, kRunTimeout);
  Result res;
  // A stop already requested skips the command: Output stays empty and ExitCode(Err) comes from
  // canceledError().
  if (stop.stop_requested()) {
    res.Err = canceledError();
  } else if (target.IsLocal()) {
    auto shell = findShell();
    if (!shell) {
      res.Err = base::Error("no shell on this platform");
    } else {
      BoundedOutput out;
      LocalExit ex = runLocal(*shell, command, stdin_text, start + timeout, stop,
                              [&out](std::string_view s) { out.Append(s); });
      res.Output = out.Take();
      if (ex.Stopped) res.Err = canceledError();
      else if (ex.TimedOut) res.Err = base::Errorf("timed out after {}", base::FormatDuration(timeout));
      else res.Err = ex.Err();
    }
  } else {
    RemoteOutcome oc = runRemote(*target.Device, command, stdin_text, timeout, stop);
    res.Output = std::move(oc.Output);
    res.Err = std::move(oc.Err);
  }
  // Set from Err on every path, so a canceled or timed-out run never reports exit code 0.
  res.ExitCode = ExitCode(res.Err);
  res.Duration = base::Clock::now() - start;
  return res;
}

}  // namespace trel::sysinfo
