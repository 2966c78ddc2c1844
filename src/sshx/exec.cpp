#include "sshx/exec.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "base/bounded_output.hpp"
#include "base/chan.hpp"
#include "base/duration.hpp"
#include "sshx/session.hpp"
#include "sshx/ssh.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::nanoseconds kDefaultExecTimeout = std::chrono::seconds(20);
constexpr std::chrono::nanoseconds kDialLimit = std::chrono::seconds(12);
constexpr std::chrono::nanoseconds kPromptWait = std::chrono::milliseconds(2500);

std::chrono::nanoseconds since(Clock::time_point start) { return Clock::now() - start; }

ExecReturn failed(Clock::time_point start, base::Error err) {
  ExecReturn r;
  r.Result.Status = "error";
  r.Result.Duration = since(start);
  r.Err = std::move(err);
  return r;
}

struct Outcome {
  base::BoundedOutput output;
  ChannelOutcome channel;
};

ExecReturn execChannel(const config::Device& device, const std::string& command,
                       std::chrono::nanoseconds timeout, Clock::time_point start) {
  auto client = DialSSH(device, std::min(timeout, kDialLimit));
  if (!client.ok()) return failed(start, client.error());
  std::unique_ptr<SSHClient> c = std::move(*client);

  // The command runs on a task of its own; a queue with room for one outcome
  // lets it finish after a time-out without anyone waiting for it.
  auto done = std::make_shared<base::Chan<Outcome>>(1);
  std::jthread task([&c, &command, done](std::stop_token stop) {
    Outcome o;
    o.channel = c->RunCommand(command, {}, [&o](std::string_view b) { o.output.Append(b); }, stop);
    done->TrySend(std::move(o));
  });
  std::optional<Outcome> o = done->RecvFor(timeout);
  ExecReturn r;
  if (!o) {
    // Interrupts the remote command and closes its channel.
    task.request_stop();
    task.join();
    c->Close();
    r.Result.Status = "timeout";
    r.Result.Duration = since(start);
    r.Err = base::Error("timed out after " + base::FormatDuration(timeout), base::ErrorKind::kTimeout);
    return r;
  }
  task.join();
  c->Close();
  if (!o->channel.Started && o->channel.Err) return failed(start, *o->channel.Err);
  // Past the bound the start is kept and the cut noted at the end.
  r.Result.Output = o->output.Take();
  if (!o->channel.Err && o->channel.ExitStatus == 0) {
    r.Result.Status = "ok";
  } else {
    r.Result.Status = "error";
    r.Result.ExitCode = o->channel.ExitStatus > 0 ? o->channel.ExitStatus : 1;
  }
  r.Result.Duration = since(start);
  return r;
}

ExecReturn execShell(const config::Device& device, const std::string& command,
                     std::chrono::nanoseconds timeout, Clock::time_point start) {
  Options opts;
  opts.Cols = 200;
  opts.Rows = 50;
  opts.Pty = true;
  opts.DialTimout = kDialLimit;
  auto opened = Open(device, opts);
  if (!opened.ok()) return failed(start, opened.error());
  std::unique_ptr<Session> s = std::move(*opened);
  if (!WaitPrompt(*s, device.Prompt, std::min(timeout, kPromptWait)).ok()) (void)s->Send("");
  if (auto st = s->Send(command); !st.ok()) {
    (void)s->Close();
    return failed(start, st.error());
  }
  Collected c = collectUntilPrompt(*s, device.Prompt, timeout, command);
  std::string joined;
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += c.Lines[i];
  }
  ExecReturn r;
  r.Result.Output = trimEcho(joined, command);
  r.Result.ExitCode = 0;
  r.Result.Status = c.Status;
  if (r.Result.Status == "ok" && !ShellError(r.Result.Output).empty()) r.Result.Status = "error";
  (void)s->Close();
  r.Result.Duration = since(start);
  return r;
}

}  // namespace

ExecReturn Exec(const config::Device& device, const std::string& command,
                std::chrono::nanoseconds timeout) {
  const auto start = Clock::now();
  if (timeout <= std::chrono::nanoseconds::zero()) timeout = kDefaultExecTimeout;
  const bool sshProto = device.Protocol.empty() || device.Protocol == "ssh";
  if (sshProto && device.Type != "network") return execChannel(device, command, timeout, start);
  return execShell(device, command, timeout, start);
}

}  // namespace trel::sshx
