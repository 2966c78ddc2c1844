// The default time-outs and sizes of host inspection and control, in one
// place. A time-out a caller gives that is not positive means the default
// of the operation (OrDefault).
#pragma once

#include <chrono>
#include <cstddef>

#include "base/bounded_output.hpp"
#include "sshx/defaults.hpp"

namespace trel::sysinfo {

// A time-out that is not positive means the operation's default.
using sshx::OrDefault;

// Collector runs and the sampler.
inline constexpr std::chrono::seconds kCollectorTimeout{12};
// Our own script prints a few hundred kilobytes on the busiest host; the cap
// only guards memory against a runaway local collector.
inline constexpr size_t kMaxCollectorOutput = size_t{64} << 20;
// Values kept per host and series for the sparklines.
inline constexpr size_t kHistoryLength = 240;
// Processes kept in a snapshot after ranking.
inline constexpr size_t kTopProcs = 24;

// Commands on the monitored host.
inline constexpr std::chrono::seconds kRunTimeout{30};
inline constexpr std::chrono::seconds kStreamTimeout{60};
// Output Run keeps in memory; the rest is dropped and the cut noted, so a
// hostile host cannot exhaust our memory.
inline constexpr size_t kMaxRunOutput = base::kMaxOutputKept;
// A stream's line queue, the time a line waits for a reader before it is
// dropped, and the longest line it splits.
inline constexpr size_t kStreamLineQueue = 512;
inline constexpr std::chrono::seconds kStreamOfferWait{3};
inline constexpr size_t kStreamMaxLine = size_t{1} << 20;

// Privilege and power.
inline constexpr std::chrono::seconds kPrivilegeCheckTimeout{10};
inline constexpr std::chrono::seconds kPowerTimeout{25};
inline constexpr std::chrono::seconds kScheduleReadTimeout{8};

// Network report and changes.
inline constexpr std::chrono::seconds kNetReportTimeout{20};
inline constexpr std::chrono::seconds kWifiScanTimeout{30};
inline constexpr std::chrono::seconds kBackendCheckTimeout{12};
inline constexpr std::chrono::seconds kWifiJoinTimeout{45};
inline constexpr std::chrono::seconds kSetIPv4Timeout{40};
inline constexpr std::chrono::seconds kSavedProfilesTimeout{12};

// Diagnostic tools: the default, and the fixed time-out of a slow tool.
inline constexpr std::chrono::seconds kToolTimeout{30};
inline constexpr std::chrono::seconds kSlowToolTimeout{90};

}  // namespace trel::sysinfo
