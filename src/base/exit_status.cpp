#include "base/exit_status.hpp"

#include <signal.h>

#include <charconv>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace trel::base {
namespace {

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

Error ExitStatusError(int status) { return Errorf("{}{}", kExitPrefix, status); }

Error SignalError(int signo) { return Errorf("{}{}", kSignalPrefix, signalName(signo)); }

int ExitCode(const Error& err) { return childExitState(err).value_or(1); }

int ExitCode(const std::optional<Error>& err) { return err ? ExitCode(*err) : 0; }

std::optional<Error> trimExitError(const std::optional<Error>& err) {
  if (!err) return std::nullopt;
  return Error::WithCause(fmt::format("{}{}", kExitPrefix, ExitCode(*err)), *err);
}

}  // namespace trel::base
