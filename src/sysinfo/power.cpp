/*
 * Powers a target host off, reboots it or cancels a pending shutdown, and reads back what is
 * scheduled. PowerRequest turns an action and a delay into shell commands. Power runs them in
 * order through RunPrivileged until one succeeds or the host announces the action, and words a
 * final failure with sudo advice. ScheduledShutdown reads the schedule file and ParseSchedule
 * turns its KEY=VALUE lines into a Schedule, whose Describe gives the time left. RecordPower
 * writes the outcome of a power run to the store's history.
 */
#include "sysinfo/power.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

#include "base/duration.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

}  // namespace

// Returns the commands in the order Power tries them. An immediate request lists several
// alternatives; a delayed one is a single shutdown with +minutes and the quoted message, and only
// that form carries the message. Zero or negative minutes mean now, and an unknown action gives no
// commands.
std::vector<std::string> PowerRequest::Commands() const {
  std::string_view msg = base::TrimSpace(Message);
  std::string suffix = msg.empty() ? "" : " " + shellQuote(msg);
  const bool now = InMinutes < 1;
  if (Action == kActionShutdown) {
    if (now) return {"systemctl poweroff", "shutdown -h now", "poweroff", "halt -p"};
    return {fmt::format("shutdown -h +{}{}", InMinutes, suffix)};
  }
  if (Action == kActionReboot) {
    if (now) return {"systemctl reboot", "shutdown -r now", "reboot"};
    return {fmt::format("shutdown -r +{}{}", InMinutes, suffix)};
  }
  if (Action == kActionCancel) return {"shutdown -c"};
  return {};
}

std::string PowerRequest::Describe() const {
  if (Action == kActionCancel) return "cancel a pending shutdown";
  // An action other than the three known ones is shown as its own word.
  std::string verb = Action == kActionShutdown ? "shut down" : Action == kActionReboot ? "reboot" : Action;
  if (InMinutes < 1) return verb + " now";
  return fmt::format("{} in {} minute(s)", verb, InMinutes);
}

// Gives the last command tried: "halt -p" for an immediate shutdown, "shutdown -h +5" for a delay
// of 5, and empty for an unknown action.
std::string ScheduleHint(const PowerRequest& req) {
  auto cmds = req.Commands();
  return cmds.empty() ? "" : cmds.back();
}

// The output is compared in lower case, so "Shutdown scheduled" and "Shutdown canceled" both
// match.
bool mentionsAction(std::string_view output, std::string_view action) {
  std::string low = base::ToLowerASCII(output);
  if (action == kActionShutdown) return contains(low, "shutdown scheduled") || contains(low, "shutting down");
  if (action == kActionReboot) return contains(low, "reboot scheduled") || contains(low, "rebooting");
  if (action == kActionCancel) return contains(low, "shutdown cancelled") || contains(low, "shutdown canceled");
  return false;
}

ActionResult Power(const Target& target, const PowerRequest& req, const std::string& sudo_password,
                   std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto cmds = req.Commands();
  if (cmds.empty()) return {Result{}, base::Errorf("unknown power action {}", base::Quote(req.Action))};
  timeout = OrDefault(timeout, kPowerTimeout);
  std::vector<std::string> tried;
  ActionResult last;
  for (const auto& cmd : cmds) {
    last = RunPrivileged(target, cmd, sudo_password, timeout, stop);
    tried.push_back(cmd);
    if (stop.stop_requested()) return {last.Res, canceledError()};
    // A host going down may drop the connection before the command reports
    // success: its announcement counts.
    if (!last.Err || mentionsAction(last.Res.Output, req.Action)) return {last.Res, std::nullopt};
    // An error about the stored password is returned as it is. The remaining commands are not
    // tried and the sudo advice is not added.
    if (contains(base::ToLowerASCII(last.Err->text()), "stored password")) return last;
  }
  // The loop ends here only after every command has failed, so last.Err is set. The host's own
  // output is the preferred reason, then the run's error, then last.Err.
  std::string reason(base::TrimSpace(last.Res.Output));
  if (reason.empty()) reason = last.Res.Err ? last.Res.Err->text() : last.Err->text();
  std::string joined;
  for (size_t i = 0; i < tried.size(); ++i) joined += (i ? ", " : "") + tried[i];
  last.Err = base::Errorf(
      "{} failed: {} · tried {} · set a sudo password in Settings, or add\n"
      "  NOPASSWD: /usr/sbin/shutdown, /usr/bin/systemctl poweroff, /usr/bin/systemctl reboot\n"
      "to /etc/sudoers.d/tessarn on {}",
      req.Describe(), firstLines(reason, 2), joined, target.String());
  // The text advises on sudo: the reason says so for screens that word
  // their own advice.
  last.Reason = ActionReason::kNoPrivilege;
  return last;
}

Schedule ParseSchedule(std::string_view output) {
  Schedule s;
  std::string_view text = base::TrimSpace(output);
  // An empty output, or one starting with NONE (which ScheduledShutdown echoes when the file is
  // unreadable), means nothing is scheduled.
  if (text.empty() || text.starts_with("NONE")) return s;
  s.Set = true;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = base::TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    size_t eq = line.find('=');
    // Lines without '=' are skipped, and keys other than MODE and USEC are ignored.
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "MODE") {
      s.Mode = base::ToLowerASCII(value);
    } else if (key == "USEC") {
      value = base::TrimSpace(value);
      if (value.starts_with('+')) value.remove_prefix(1);
      int64_t usec = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), usec);
      // USEC counts microseconds since the epoch, and multiplying by 1000 gives the nanoseconds
      // LocalAt takes. A zero, negative or unparsable value leaves At zero.
      if (ec == std::errc() && p == value.data() + value.size() && usec > 0) s.At = base::LocalAt(usec * 1000);
    }
  }
  return s;
}

Schedule ScheduledShutdown(const Target& target, std::stop_token stop) {
  const std::string path = shellQuote(kScheduleFile);
  // The run's error is not checked, because an empty output also parses as nothing scheduled.
  Result r = Run(target, fmt::format("if [ -r {0} ]; then cat {0}; else echo NONE; fi", path), "", kScheduleReadTimeout, stop);
  return ParseSchedule(r.Output);
}

std::string Schedule::Describe() const { return Describe(base::Now()); }

std::string Schedule::Describe(base::Time now) const {
  if (!Set) return "nothing scheduled";
  // Any mode other than "reboot" reads as a shutdown.
  std::string verb = Mode == "reboot" ? "reboot" : "shut down";
  if (At.IsZero()) return verb + " scheduled";
  // The time left is rounded to whole seconds, and a time already past gives a negative duration.
  auto until = base::RoundDuration(std::chrono::nanoseconds(At.unix_nanos - now.unix_nanos), 1s);
  return fmt::format("{} scheduled for {} (in {})", verb, base::FormatLocal(At, "%H:%M:%S"), base::FormatDuration(until));
}

void RecordPower(config::Store& store, const Target& target, const PowerRequest& req, const Result& res,
                 const std::optional<base::Error>& err) {
  config::HistoryEntry e;
  e.Time = base::Now();
  e.Device = target.String();
  e.Host = target.String();
  e.Command = "power " + req.Action + (req.InMinutes > 0 ? fmt::format(" --in {}", req.InMinutes) : "");
  e.Source = "power";
  e.Status = err ? "error" : "ok";
  e.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(res.Duration).count();
  // The exit code and the error text are kept only for a failed run; a success records 0 and the
  // trimmed output.
  e.ExitCode = err ? res.ExitCode : 0;
  e.Output = err ? err->text() : std::string(base::TrimSpace(res.Output));
  (void)store.AddHistory(std::move(e));
}

}  // namespace trel::sysinfo
