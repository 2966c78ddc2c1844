#include "sshx/sequence.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/time.hpp"
#include "sshx/session.hpp"
#include "sshx/shell_exec.hpp"

namespace trel::sshx {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::string_view kProbe = "echo tessarn-ok && uname -srm";
constexpr std::string_view kProbeMarker = "tessarn-ok";
// How long a shell gets to show its prompt again after an interrupted command.
constexpr milliseconds kResyncWait{2000};

// Servers and boards over SSH get an exec channel per command; everything
// else is driven through its interactive shell.
bool usesExecChannel(const config::Device& d) {
  return (d.Protocol.empty() || d.Protocol == "ssh") && d.Type != "network";
}

Options shellOptions(int cols, int rows) {
  Options o;
  o.Cols = cols;
  o.Rows = rows;
  o.Pty = true;
  o.DialTimout = std::chrono::seconds(12);
  return o;
}

int64_t wholeMillis(nanoseconds d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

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
                            nanoseconds timeout, const DeviceLinks& links) {
  SequenceReturn out;
  base::Result<std::unique_ptr<Session>> opened = links.open(device, shellOptions(200, 50));
  if (!opened.ok()) {
    out.Err = opened.error();
    return out;
  }
  Session& session = **opened;
  SessionCloser closer{session};
  // A device that shows no prompt still gets its commands.
  (void)WaitPrompt(session, device.Prompt, std::chrono::seconds(3));

  for (const std::string& command : commands) {
    const base::Clock::time_point start = base::Clock::now();
    if (base::Status sent = session.Send(command); !sent.ok()) {
      ExecResult r;
      r.Output = sent.error().text();
      r.Status = "error";
      r.Duration = base::Clock::now() - start;
      out.Results.push_back(std::move(r));
      out.Err = sent.error();
      return out;
    }
    Collected got = collectUntilPrompt(session, device.Prompt, timeout, command);
    ExecResult r;
    r.Output = trimEcho(joinLines(got.Lines), command);
    r.Status = got.Status;
    if (r.Status == "ok" && !ShellError(r.Output).empty()) r.Status = "error";
    r.Duration = base::Clock::now() - start;
    const bool timed_out = r.Status == "timeout";
    out.Results.push_back(std::move(r));
    if (timed_out) {
      // The command was interrupted with Ctrl-C; what the device prints for
      // that, up to its prompt, belongs to no command, so it is read away
      // before the next one is sent.
      (void)WaitPrompt(session, device.Prompt, std::min<nanoseconds>(timeout, kResyncWait));
    }
  }
  return out;
}

}  // namespace

nanoseconds EffectiveTimeout(nanoseconds timeout) {
  return timeout > nanoseconds::zero() ? timeout : nanoseconds(kDefaultTimeout);
}

DeviceLinks DefaultLinks() {
  DeviceLinks l;
  l.exec = [](const config::Device& d, const std::string& c, nanoseconds t) {
    return Exec(d, c, t);
  };
  l.open = [](const config::Device& d, const Options& o) { return Open(d, o); };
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
                           nanoseconds timeout) {
  return RunSequence(device, commands, timeout, DefaultLinks());
}

SequenceReturn RunSequence(const config::Device& device, const std::vector<std::string>& commands,
                           nanoseconds timeout, const DeviceLinks& links) {
  if (commands.empty()) return {};
  timeout = EffectiveTimeout(timeout);
  if (!usesExecChannel(device)) return runOverShell(device, commands, timeout, links);

  SequenceReturn out;
  for (const std::string& command : commands) {
    ExecReturn r = links.exec(device, command, timeout);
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

base::Result<std::string> TestDevice(const config::Device& device, nanoseconds timeout) {
  return TestDevice(device, timeout, DefaultLinks());
}

base::Result<std::string> TestDevice(const config::Device& device, nanoseconds timeout,
                                     const DeviceLinks& links) {
  timeout = EffectiveTimeout(timeout);
  if (usesExecChannel(device)) {
    ExecReturn r = links.exec(device, std::string(kProbe), timeout);
    if (r.Err) return *r.Err;
    const std::string_view reply = base::TrimSpace(r.Result.Output);
    if (reply.find(kProbeMarker) == std::string_view::npos) {
      return base::Error("unexpected reply: " + truncate(reply));
    }
    const std::string rest(base::TrimSpace(replaceAll(reply, kProbeMarker)));
    return fmt::format("reachable in {} ms · {}", wholeMillis(r.Result.Duration), truncate(rest));
  }

  const base::Clock::time_point start = base::Clock::now();
  base::Result<std::unique_ptr<Session>> opened = links.open(device, shellOptions(120, 40));
  if (!opened.ok()) return opened.error();
  Session& session = **opened;
  SessionCloser closer{session};
  bool prompt = WaitPrompt(session, device.Prompt,
                           std::min<nanoseconds>(timeout, milliseconds(1500)))
                    .ok();
  if (!prompt) {
    // Some devices (Telnet ones especially) show their prompt only after a
    // line ending.
    (void)session.Send("");
    prompt = WaitPrompt(session, device.Prompt, timeout).ok();
  }
  const int64_t ms = wholeMillis(base::Clock::now() - start);
  if (prompt) return fmt::format("reachable in {} ms · prompt detected", ms);
  return fmt::format("connected in {} ms (no prompt detected)", ms);
}

}  // namespace trel::sshx
