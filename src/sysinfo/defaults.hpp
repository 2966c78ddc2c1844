// The default time-outs and sizes of host inspection and control, in one
// place. A time-out a caller gives that is not positive means the default
// of the operation (OrDefault).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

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
// A local sample keeps this part of its time-out (one quarter) for reading
// this machine itself after the programs it runs, so a hanging program
// loses only its own lines.
inline constexpr int kLocalReadShare = 4;
// Values kept per host and series for the sparklines.
inline constexpr size_t kHistoryLength = 240;
// Processes kept in a snapshot after ranking.
inline constexpr size_t kTopProcs = 24;

// What the parser keeps of a host's report. A text is cut at its bound (on
// a character boundary); a number past what any real host reports is taken
// as missing, so a hostile host cannot blow up a line, a log or a sum.
inline constexpr size_t kMaxHostText = 255;     // host name and the other identity texts, mounts, users
inline constexpr size_t kMaxUnitName = 128;     // a unit name longer than this is dropped, not cut
inline constexpr size_t kMaxNameText = 64;      // process, interface and state words, addresses
inline constexpr int64_t kMaxKB = int64_t{1} << 50;        // 1 EiB: memory, swap and disk sizes
inline constexpr int64_t kMaxCounter = int64_t{1} << 62;   // jiffies and byte counters
inline constexpr int64_t kMaxPageKB = int64_t{1} << 20;    // 1 GiB pages
inline constexpr int64_t kMaxUptimeSec = int64_t{1} << 36;  // about 2000 years
inline constexpr int kMaxCores = 1 << 16;
inline constexpr double kMaxLoad = 1e6;
inline constexpr double kMaxTempC = 300;
inline constexpr double kMaxMHz = 1e6;
inline constexpr double kMaxVolts = 100;
inline constexpr double kMaxSignalDBm = 1000;  // either sign
inline constexpr double kMaxPercent = 1e6;     // disk capacity and ps shares
// List entries kept: what the collector prints at most (interfaces: more
// than any real host has).
inline constexpr size_t kMaxDisks = 10;
inline constexpr size_t kMaxNets = 1024;
inline constexpr size_t kMaxFailedUnits = 7;
inline constexpr size_t kMaxKeyServices = 499 + 8;  // running services, then the watched units
inline constexpr size_t kMaxUsers = 5;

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
