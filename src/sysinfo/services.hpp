// The systemd services of the monitored host: the unit list, one unit's
// status text and journal tail, and the actions that change a unit.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// Journal lines ServiceLogs asks for when the caller's count is not positive.
inline constexpr int kJournalLines = 60;

// One systemd service as the host lists it.
struct Service {
  std::string Unit;         // ends in ".service"
  std::string Load;         // loaded, not-found, ...
  std::string Active;       // active, inactive, failed, activating, ...
  std::string Sub;          // running, exited, dead, failed, ...
  std::string Description;  // the rest of the line, words joined by blanks
  bool Enabled = false;     // among the host's enabled unit files
  std::string EnabledRaw;   // "enabled" when Enabled, else empty

  // The word shown to the user: "failed", "running", "starting",
  // "stopping", "stopped", or another active state as it is.
  [[nodiscard]] std::string State() const;
  // 0 failed, 1 running, 2 starting or stopping, 3 the rest.
  [[nodiscard]] int SortKey() const;
};

// The trimmed name matches "^[A-Za-z0-9@._:+-]{1,80}$", holds no ".." and
// does not begin with "-" (the host's tools would read it as an option).
// Such a name holds no character a shell interprets.
[[nodiscard]] bool ValidUnit(std::string_view name);

// The script ListServices runs: the unit listing, a marker line, the
// enabled unit files.
extern const char* const kListServicesScript;

// Every service of the host, failed first, then running, then starting or
// stopping, then the rest, each group by unit name. An error when the
// host's systemctl listed nothing ("systemctl unavailable: CAUSE" when the
// run failed, else "systemctl returned nothing"). A time-out that is not
// positive means 30 s.
[[nodiscard]] base::Result<std::vector<Service>> ListServices(const Target& target,
                                                              std::chrono::nanoseconds timeout,
                                                              std::stop_token stop = {});

// The parsing step of ListServices, on the script's output and the run's
// error. Only the text before the marker line decides whether anything was
// listed: the enabled listing can come from unit files alone, without a
// running systemd.
[[nodiscard]] base::Result<std::vector<Service>> parseServices(std::string_view output,
                                                               const std::optional<base::Error>& run_err);

// "systemctl ACTION UNIT" for start, stop, restart, reload, enable,
// disable, mask, unmask (as root through RunPrivileged) and reset-failed
// (plainly). Err: "not a valid unit name: %q", "unsupported action %q"
// (nothing run, empty Res), or the failure with the first two output lines.
[[nodiscard]] ActionResult ServiceAction(const Target& target, std::string_view unit, std::string_view action,
                                         const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                         std::stop_token stop = {});

// "systemctl status UNIT --no-pager --plain -n 8": the text as the host
// wrote it (also for a stopped unit, whose status exits non-zero); the
// run's error only when there is no text and the run failed.
[[nodiscard]] base::Result<std::string> ServiceStatus(const Target& target, std::string_view unit,
                                                      std::chrono::nanoseconds timeout, std::stop_token stop = {});

// "journalctl -u UNIT -n LINES --no-pager"; lines not positive mean 60.
// The result rule of ServiceStatus.
[[nodiscard]] base::Result<std::string> ServiceLogs(const Target& target, std::string_view unit, int lines,
                                                    std::chrono::nanoseconds timeout, std::stop_token stop = {});

}  // namespace trel::sysinfo
