#include "sshx/exec.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "base/bounded_output.hpp"
#include "base/chan.hpp"
#include "base/duration.hpp"
#include "config/types.hpp"
#include "sshx/defaults.hpp"
#include "sshx/session.hpp"
#include "sshx/ssh.hpp"
#include "sshx/tcp.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;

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
                       std::chrono::nanoseconds timeout, Clock::time_point start,
                       std::stop_token stop) {
  auto client = DialSSH(device, std::min(timeout, kDialLimit), stop);
  if (!client.ok()) return failed(start, client.error());
  std::unique_ptr<SSHClient> c = std::move(*client);

  // The command runs on a task of its own; a queue with room for one outcome
  // lets it finish after a time-out without anyone waiting for it.
  auto done = std::make_shared<base::Chan<Outcome>>(1);
  std::jthread task([&c, &command, done](std::stop_token st) {
    Outcome o;
    o.channel = c->RunCommand(command, {}, [&o](std::string_view b) { o.output.Append(b); }, st);
    done->TrySend(std::move(o));
  });
  // The caller's stop interrupts the command the way the time-out does, and
  // wakes the wait below through the outcome it then posts.
  std::stop_callback onStop(stop, [&task] { task.request_stop(); });
  std::optional<Outcome> o = done->RecvFor(timeout);
  const bool canceled = stop.stop_requested();
  ExecReturn r;
  if (canceled || !o) {
    // The command is interrupted and its channel closed; a run stuck in a
    // call that does not let go has its connection cut.
    task.request_stop();
    if (!o && !done->RecvFor(kCloseGrace)) c->Close();
    task.join();
    c->Close();
    if (canceled) return failed(start, Canceled());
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

Clock::time_point after(std::chrono::nanoseconds d) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(d + kCloseGrace);
}

ExecReturn execShell(const config::Device& device, const std::string& command,
                     std::chrono::nanoseconds timeout, Clock::time_point start,
                     std::stop_token stop) {
  auto opened = Open(device, Options{kExecCols, kExecRows, true, kDialLimit}, stop);
  if (!opened.ok()) return failed(start, opened.error());
  std::unique_ptr<Session> s = std::move(*opened);
  // Every wait below is bounded by the time-out (a peer that never reads
  // blocks writes, not just replies) and ended by a stop: the watch closes
  // the session a moment after the deadline, which wakes them all.
  SessionWatch watch(*s, after(timeout), stop);
  auto cutShort = [&]() -> std::optional<ExecReturn> {
    if (!watch.Fired()) return std::nullopt;
    if (watch.Canceled()) return failed(start, Canceled());
    ExecReturn r;
    r.Result.Status = "timeout";
    r.Result.Duration = since(start);
    return r;
  };
  PromptWatch prompt(device.Prompt);
  const std::chrono::nanoseconds firstWait = std::min(timeout, kExecPromptWait);
  if (!WaitPrompt(*s, prompt, firstWait).ok()) {
    // The wake's wait is watched from when it starts, so that a late first
    // wait on a busy machine does not eat into it.
    const std::chrono::nanoseconds wakeWait = std::min(timeout - firstWait, kExecPromptWait);
    watch.Rearm(after(wakeWait));
    (void)s->Send("");
    // The command waits for the prompt answering the empty line: sent with
    // it, its echo could come before that prompt, which would end it.
    (void)WaitPrompt(*s, prompt, wakeWait);
  }
  // The command's own time starts before it is sent: a send held up behind a
  // flooding reader must not run into the prompt's deadline.
  watch.Rearm(after(timeout));
  if (auto st = s->Send(command); !st.ok()) {
    (void)s->Close();
    if (auto r = cutShort()) return *r;
    return failed(start, st.error());
  }
  Collected c = collectUntilPrompt(*s, prompt, timeout, command);
  (void)s->Close();
  if (watch.Canceled()) return failed(start, Canceled());
  if (watch.Fired()) c.Status = "timeout";
  ShellOutcome got = ShellResult(c, command);
  ExecReturn r;
  r.Result.Output = std::move(got.Output);
  r.Result.ExitCode = 0;
  r.Result.Status = std::move(got.Status);
  r.Result.Duration = since(start);
  return r;
}

}  // namespace

bool UsesExecChannel(const config::Device& device) {
  return config::IsSSH(device.Protocol) && !config::IsNetworkDevice(device);
}

ExecReturn Exec(const config::Device& device, const std::string& command,
                std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto start = Clock::now();
  timeout = OrDefault(timeout, kDefaultCommandTimeout);
  if (UsesExecChannel(device)) return execChannel(device, command, timeout, start, stop);
  return execShell(device, command, timeout, start, stop);
}

}  // namespace trel::sshx
