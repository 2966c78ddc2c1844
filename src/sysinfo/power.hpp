// Power actions on the monitored host (shut down, reboot, cancel a pending
// shutdown) and the pending schedule systemd keeps.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "config/store.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// The kinds of power request ("shutdown", "reboot", "cancel"); any other
// value yields no commands.
using Action = std::string;
inline constexpr std::string_view kActionShutdown = "shutdown";
inline constexpr std::string_view kActionReboot = "reboot";
inline constexpr std::string_view kActionCancel = "cancel";

struct PowerRequest {
  sysinfo::Action Action;
  int InMinutes = 0;    // below 1: now
  std::string Message;  // broadcast text of a delayed shutdown or reboot

  // The command lines Power tries, in order.
  [[nodiscard]] std::vector<std::string> Commands() const;
  // "shut down now", "reboot in 5 minute(s)", "cancel a pending shutdown".
  [[nodiscard]] std::string Describe() const;
};

// The request's command as screens show it: the last of its Commands, or
// empty when there is none ("halt -p" for a shutdown now).
[[nodiscard]] std::string ScheduleHint(const PowerRequest& req);

// Whether a command's output announces the action ("Rebooting", "Shutdown
// scheduled", ...), in any letter case.
[[nodiscard]] bool mentionsAction(std::string_view output, std::string_view action);

// Tries the request's commands in order through RunPrivileged until one
// succeeds. A time-out that is not positive means 25 s, for each attempt.
// Err: "unknown power action %q", the rejected password, or the long
// failure text with the sudoers advice after the last command.
[[nodiscard]] ActionResult Power(const Target& target, const PowerRequest& req, const std::string& sudo_password,
                                 std::chrono::nanoseconds timeout, std::stop_token stop = {});

// One history entry of a power action (source "power"), the same from the
// command line and the System screen; a failed save is ignored (it does
// not undo the action).
void RecordPower(config::Store& store, const Target& target, const PowerRequest& req, const Result& res,
                 const std::optional<base::Error>& err);

// A pending shutdown or reboot.
struct Schedule {
  bool Set = false;
  std::string Mode;  // lower-cased: "reboot", "poweroff", ...; may be empty
  base::Time At;     // local time; zero when the schedule gives none

  // "nothing scheduled", "reboot scheduled", or "shut down scheduled for
  // 22:05:00 (in 4m59s)" measured from now.
  [[nodiscard]] std::string Describe() const;
  [[nodiscard]] std::string Describe(base::Time now) const;
};

// The path of systemd's schedule file.
inline constexpr std::string_view kScheduleFile = "/run/systemd/shutdown/scheduled";

// Reads the host's pending schedule (8 s time-out). Never fails: anything
// unreadable means nothing is pending.
[[nodiscard]] Schedule ScheduledShutdown(const Target& target, std::stop_token stop = {});
// The parsing step of ScheduledShutdown, on the output of the read.
[[nodiscard]] Schedule ParseSchedule(std::string_view output);

}  // namespace trel::sysinfo
