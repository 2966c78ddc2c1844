#include "sshx/sequence.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "sshx/session.hpp"
#include "sshx/defaults.hpp"
#include "sshx/shell_exec.hpp"
#include "sshx/tcp.hpp"

namespace trel::sshx {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::string_view kProbe = "echo tessarn-ok && uname -srm";
constexpr std::string_view kProbeMarker = "tessarn-ok";
// How long a shell gets to show its prompt again after an interrupted command.
constexpr milliseconds kResyncWait{2000};

Options shellOptions(int cols, int rows) { return Options{cols, rows, true, kDialLimit}; }

base::Clock::time_point after(nanoseconds d) {
  return base::Clock::now() + std::chrono::duration_cast<base::Clock::duration>(d + kCloseGrace);
}

int64_t wholeMillis(nanoseconds d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

std::string replaceAll(std::string_view s, std::string_view from) {
  std::string out;
  size_t pos = 0;
  for (size_t hit; (hit = s.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(s.substr(pos, hit - pos));
  }
  out.append(s.substr(pos));
  return out;
}

// Closes the session on every way out of a shell run.
struct SessionCloser {
  Session& session;
  ~SessionCloser() { (void)session.Close(); }
};

SequenceReturn runOverShell(const config::Device& device, const std::vector<std::string>& commands,
                            nanoseconds timeout, const DeviceLinks& links, std::stop_token stop) {
  SequenceReturn out;
  base::Result<std::unique_ptr<Session>> opened =
      links.open(device, shellOptions(kExecCols, kExecRows), stop);
  if (!opened.ok()) {
    out.Err = opened.error();
    return out;
  }
  Session& session = **opened;
  SessionCloser closer{session};
  // No wait outlasts its phase by more than a moment, and a stop ends all:
  // the watch closes the session, which wakes every wait on it.
  SessionWatch watch(session, after(kSequencePromptWait), stop);
  // A device that shows no prompt still gets its commands. What is learnt
  // of its prompt and echo serves every command of the list.
  PromptWatch prompt(device.Prompt);
  (void)WaitPrompt(session, prompt, kSequencePromptWait);

  for (const std::string& command : commands) {
    if (watch.Canceled() || stop.stop_requested()) {
      out.Err = Canceled();
      return out;
    }
    const base::Clock::time_point start = base::Clock::now();
    watch.Rearm(after(timeout + kSequencePromptWait));
    if (base::Status sent = session.Send(command); !sent.ok()) {
      if (watch.Canceled()) {
        out.Err = Canceled();
        return out;
      }
      ExecResult r;
      r.Output = sent.error().text();
      r.Status = "error";
      r.Duration = base::Clock::now() - start;
      out.Results.push_back(std::move(r));
      out.Err = sent.error();
      return out;
    }
    Collected got = collectUntilPrompt(session, prompt, timeout, command);
    if (watch.Canceled()) {
      out.Err = Canceled();
      return out;
    }
    if (watch.Fired()) got.Status = "timeout";
    ShellOutcome outcome = ShellResult(got, command);
    ExecResult r;
    r.Output = std::move(outcome.Output);
    r.Status = std::move(outcome.Status);
    r.Duration = base::Clock::now() - start;
    const bool timed_out = r.Status == "timeout";
    out.Results.push_back(std::move(r));
    if (!got.Question.empty()) {
      // The device waits for an answer nobody here knows: the next command
      // would be typed as that answer, so none is sent.
      if (&command != &commands.back()) {
        out.Err = base::Error("the remaining commands were not sent: " + out.Results.back().Output);
      }
      return out;
    }
    if (timed_out) {
      // The command was interrupted with Ctrl-C; what the device prints for
      // that, up to its prompt, belongs to no command, so it is read away
      // before the next one is sent.
      (void)WaitPrompt(session, prompt, std::min<nanoseconds>(timeout, kResyncWait));
    }
  }
  return out;
}

}  // namespace

nanoseconds EffectiveTimeout(nanoseconds timeout) { return OrDefault(timeout, kDefaultCommandTimeout); }

DeviceLinks DefaultLinks() {
  DeviceLinks l;
  l.exec = [](const config::Device& d, const std::string& c, nanoseconds t, std::stop_token st) {
    return Exec(d, c, t, std::move(st));
  };
  l.open = [](const config::Device& d, const Options& o, std::stop_token st) {
    return Open(d, o, std::move(st));
  };
  return l;
}

std::string truncate(std::string_view text) {
  constexpr size_t kMax = 60;
  if (base::CodePoints(text) <= kMax) return std::string(text);
  size_t bytes = 0;
  for (size_t n = 0; n < kMax; ++n) {
    bytes += static_cast<size_t>(base::DecodeRune(text.substr(bytes)).size);
  }
  return std::string(text.substr(0, bytes)) + "…";
}

SequenceReturn RunSequence(const config::Device& device, const std::vector<std::string>& commands,
                           nanoseconds timeout, std::stop_token stop) {
  return RunSequence(device, commands, timeout, DefaultLinks(), std::move(stop));
}

SequenceReturn RunSequence(const config::Device& device, const std::vector<std::string>& commands,
                           nanoseconds timeout, const DeviceLinks& links, std::stop_token stop) {
  if (commands.empty()) return {};
  timeout = EffectiveTimeout(timeout);
  if (!UsesExecChannel(device)) return runOverShell(device, commands, timeout, links, stop);

  SequenceReturn out;
  for (const std::string& command : commands) {
    if (stop.stop_requested()) {
      out.Err = Canceled();
      break;
    }
    ExecReturn r = links.exec(device, command, timeout, stop);
    out.Results.push_back(std::move(r.Result));
    // A non-zero exit status is a result; a connection failure or an
    // exec-channel time-out ends the list.
    if (r.Err) {
      out.Err = std::move(r.Err);
      break;
    }
  }
  return out;
}

base::Result<std::string> TestDevice(const config::Device& device, nanoseconds timeout,
                                     std::stop_token stop) {
  return TestDevice(device, timeout, DefaultLinks(), std::move(stop));
}

base::Result<std::string> TestDevice(const config::Device& device, nanoseconds timeout,
                                     const DeviceLinks& links, std::stop_token stop) {
  timeout = EffectiveTimeout(timeout);
  if (UsesExecChannel(device)) {
    ExecReturn r = links.exec(device, std::string(kProbe), timeout, stop);
    if (r.Err) return *r.Err;
    const std::string_view reply = base::TrimSpace(r.Result.Output);
    if (reply.find(kProbeMarker) == std::string_view::npos) {
      return base::Error("unexpected reply: " + truncate(reply));
    }
    const std::string rest(base::TrimSpace(replaceAll(reply, kProbeMarker)));
    return fmt::format("reachable in {} ms · {}", wholeMillis(r.Result.Duration), truncate(rest));
  }

  const base::Clock::time_point start = base::Clock::now();
  base::Result<std::unique_ptr<Session>> opened =
      links.open(device, shellOptions(kTestCols, kTestRows), stop);
  if (!opened.ok()) return opened.error();
  Session& session = **opened;
  SessionCloser closer{session};
  const nanoseconds shortWait = std::min<nanoseconds>(timeout, kTestPromptWait);
  SessionWatch watch(session, after(shortWait + timeout), stop);
  bool prompt = WaitPrompt(session, device.Prompt, shortWait).ok();
  if (!prompt) {
    // Some devices (Telnet ones especially) show their prompt only after a
    // line ending.
    (void)session.Send("");
    prompt = WaitPrompt(session, device.Prompt, timeout).ok();
  }
  if (watch.Canceled()) return Canceled();
  const int64_t ms = wholeMillis(base::Clock::now() - start);
  if (prompt) return fmt::format("reachable in {} ms · prompt detected", ms);
  return fmt::format("connected in {} ms (no prompt detected)", ms);
}

}  // namespace trel::sshx
