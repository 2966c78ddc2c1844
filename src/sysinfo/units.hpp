// Readable sizes, rates and durations: every screen and the command line
// print byte counts, byte rates and durations through these.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace trel::sysinfo {

// "512 B", "1.0 KB", "3.4 GB", "1.0 PB": steps of 1024, one decimal.
[[nodiscard]] std::string HumanBytes(uint64_t n);
// HumanBytes of a kilobyte count; negative counts read as 0.
[[nodiscard]] std::string HumanKB(int64_t kb);
// "0 B/s", "512 B/s", "1.5 KB/s", "12.0 MB/s" (no larger unit).
[[nodiscard]] std::string HumanRate(double bytes_per_sec);
// "—" for 0 or less, else "2d 3h", "4h 5m", "6m" or "7s".
[[nodiscard]] std::string HumanDuration(std::chrono::nanoseconds d);

}  // namespace trel::sysinfo
