#include "sysinfo/exec.hpp"

#include <signal.h>

#include <charconv>

#include "base/duration.hpp"
#include "base/time.hpp"
#include "sysinfo/localcmd.hpp"
#include "sysinfo/remotecmd.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kExitPrefix = "exit status ";
constexpr std::string_view kSignalPrefix = "signal: ";

// The names the platform's process facility gives signals in its errors.
std::string signalName(int signo) {
  switch (signo) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    default: return fmt::format("signal {}", signo);
  }
}

// The exit state a local child's error carries: its exit status, or -1
// when a signal ended it. Only the errors made by ExitStatusError and
// SignalError (and trimExitError) have these exact texts, anywhere along
// the chain of wrapped causes.
std::optional<int> childExitState(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->cause()) {
    std::string_view t = e->text();
    if (t.starts_with(kExitPrefix)) {
      std::string_view num = t.substr(kExitPrefix.size());
      int v = 0;
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
      if (ec == std::errc() && p == num.data() + num.size() && !num.empty()) return v;
    }
    if (t.starts_with(kSignalPrefix)) return -1;
  }
  return std::nullopt;
}

}  // namespace

base::Error ExitStatusError(int status) { return base::Errorf("{}{}", kExitPrefix, status); }

base::Error SignalError(int signo) { return base::Errorf("{}{}", kSignalPrefix, signalName(signo)); }

int ExitCode(const base::Error& err) { return childExitState(err).value_or(1); }

int ExitCode(const std::optional<base::Error>& err) { return err ? ExitCode(*err) : 0; }

std::optional<base::Error> trimExitError(const std::optional<base::Error>& err) {
  if (!err) return std::nullopt;
  return base::Error::WithCause(fmt::format("{}{}", kExitPrefix, ExitCode(*err)), *err);
}

base::Error canceledError() { return base::Error("canceled", base::ErrorKind::kCanceled); }

Result Run(const Target& target, const std::string& command, const std::string& stdin_text,
           std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto start = base::Clock::now();
  timeout = OrDefault(timeout, kRunTimeout);
  Result res;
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
  res.ExitCode = ExitCode(res.Err);
  res.Duration = base::Clock::now() - start;
  return res;
}

}  // namespace trel::sysinfo
