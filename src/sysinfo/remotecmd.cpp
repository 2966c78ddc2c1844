/*
 * Runs one command on a remote shell device over a fresh SSH connection, either collecting bounded
 * output (runRemote) or handing each piece of output to a callback as it arrives (streamRemote).
 * Both dial, run the command under a Watchdog whose token ends the channel at the deadline or on
 * the caller's stop, and then close the client. The Watchdog is destroyed, joining its timer
 * thread, before Close and before the outcome is judged, so whether the deadline fired is settled
 * by then. A time-out takes precedence over a stop when both happen.
 */
#include "sysinfo/remotecmd.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/duration.hpp"
#include "config/types.hpp"
#include "sshx/defaults.hpp"
#include "sshx/ssh.hpp"
#include "sysinfo/exec.hpp"

namespace trel::sysinfo {
namespace {

using Clock = std::chrono::steady_clock;

// Turns a deadline and an outer stop request into one stop token for the
// command channel; remembers whether the deadline was the cause.
class Watchdog {
 public:
  // The callback forwards a caller's stop to src_; if the outer token is already stopped it runs
  // here at once, which works because src_ is declared, and so built, before outer_cb_.
  Watchdog(Clock::time_point deadline, std::stop_token outer) {
    outer_cb_.emplace(std::move(outer), [this] { src_.request_stop(); });
    timer_ = std::jthread([this, deadline](std::stop_token st) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lk(m);
      // The predicate is always false, so the wait ends only when this thread's own token is
      // stopped by the destructor or when the deadline passes.
      cv.wait_until(lk, st, deadline, [] { return false; });
      // Only the deadline marks the watchdog as fired; the destructor's stop does not.
      if (!st.stop_requested() && Clock::now() >= deadline) {
        fired_ = true;
        src_.request_stop();
      }
    });
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Joining here keeps the timer thread from touching src_ or fired_ once the members are
  // destroyed.
  ~Watchdog() {
    timer_.request_stop();
    timer_.join();
  }

  std::stop_token token() const { return src_.get_token(); }
  bool fired() const { return fired_; }

 private:
  std::stop_source src_;
  std::atomic<bool> fired_{false};
  std::optional<std::stop_callback<std::function<void()>>> outer_cb_;
  std::jthread timer_;
};

// The SSH client's words for a command that ended without success.
base::Error exitError(const sshx::ChannelOutcome& oc) {
  // A negative status stands for a channel that ended without reporting an exit status or an exit
  // signal.
  if (oc.ExitStatus < 0) return base::Error("wait: remote command exited without exit status or exit signal");
  return base::Errorf("Process exited with status {}", oc.ExitStatus);
}

}  // namespace

RemoteOutcome runRemote(const config::Device& device, const std::string& command, const std::string& stdin_text,
                        std::chrono::nanoseconds timeout, std::stop_token stop) {
  RemoteOutcome out;
  if (config::IsNetworkDevice(device)) {
    out.Err = base::Errorf("{} is a network device — this needs a shell (server/pi type)", device.Name);
    return out;
  }
  // The dial gets at most kDialLimit of the caller's time-out.
  auto dialed = sshx::DialSSH(device, std::min<std::chrono::nanoseconds>(timeout, sshx::kDialLimit), stop);
  if (stop.stop_requested()) {
    out.Err = canceledError();
    return out;
  }
  if (!dialed.ok()) {
    out.Err = dialed.error();
    return out;
  }
  std::unique_ptr<sshx::SSHClient> client = std::move(*dialed);
  BoundedOutput captured;
  sshx::ChannelOutcome oc;
  bool timed_out = false;
  {
    // The deadline is taken after the dial, so the command itself gets the full time-out however
    // long dialing took.
    Watchdog wd(Clock::now() + timeout, stop);
    oc = client->RunCommand(command, stdin_text, [&](std::string_view s) { captured.Append(s); }, wd.token());
    timed_out = wd.fired();
  }
  client->Close();
  // A stop that arrives after the deadline has fired is reported as a time-out, not as a
  // cancellation.
  if (stop.stop_requested() && !timed_out) {
    out.Err = canceledError();
    return out;
  }
  if (timed_out) {
    out.TimedOut = true;
    out.Err = base::Errorf("timed out after {}", base::FormatDuration(timeout));
    return out;
  }
  // Output is kept only for a run that ended on its own; a non-zero exit returns both the output
  // and the error.
  out.Output = captured.Take();
  if (oc.Err) out.Err = oc.Err;
  else if (oc.ExitStatus != 0) out.Err = exitError(oc);
  return out;
}

RemoteOutcome streamRemote(const config::Device& device, const std::string& command, Clock::time_point deadline,
                           std::stop_token stop, const std::function<void(std::string_view)>& on_output) {
  RemoteOutcome out;
  auto dialed = sshx::DialSSH(device, sshx::kDialLimit, stop);
  // A stop during the dial returns an empty outcome with no error.
  if (stop.stop_requested()) return out;
  if (!dialed.ok()) {
    out.Err = dialed.error();
    return out;
  }
  std::unique_ptr<sshx::SSHClient> client = std::move(*dialed);
  sshx::ChannelOutcome oc;
  {
    Watchdog wd(deadline, stop);
    oc = client->RunCommand(command, "", on_output, wd.token());
    // Read inside the block, before the watchdog and its flag are destroyed.
    out.TimedOut = wd.fired();
  }
  client->Close();
  // A cancelled channel is the end we asked for; a remote exit status is
  // not a failure of the stream.
  if (!out.TimedOut && oc.Err && !oc.Err->Is(base::ErrorKind::kCanceled) && !stop.stop_requested()) {
    out.Err = oc.Err;
  }
  return out;
}

}  // namespace trel::sysinfo
