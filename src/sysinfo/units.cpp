/*
 * Formats byte counts, kilobyte counts, byte rates and durations as short strings that step by
 * 1024. HumanKB caps the count before multiplying and then goes through HumanBytes; the other
 * functions stand alone.
 */
#include "sysinfo/units.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace trel::sysinfo {

std::string HumanBytes(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  double x = static_cast<double>(n);
  for (const char* unit : {"KB", "MB", "GB", "TB"}) {
    x /= 1024;
    if (x < 1024) return fmt::format("{:.1f} {}", x, unit);
  }
  return fmt::format("{:.1f} PB", x / 1024);
}

std::string HumanKB(int64_t kb) {
  if (kb <= 0) return HumanBytes(0);
  // This is the largest count whose product by 1024 still fits in uint64_t. A larger count prints
  // as the maximum value instead of wrapping around.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() / 1024;
  const auto k = static_cast<uint64_t>(kb);
  return HumanBytes(k > kMax ? std::numeric_limits<uint64_t>::max() : k * 1024);
}

std::string HumanRate(double r) {
  // NaN compares false everywhere: treat it as no rate at all.
  if (!(r > 0)) return "0 B/s";
  if (r < 1024) return fmt::format("{:.0f} B/s", r);
  if (r < 1048576) return fmt::format("{:.1f} KB/s", r / 1024);
  return fmt::format("{:.1f} MB/s", r / 1048576);
}

std::string HumanDuration(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return "—";
  // The duration is cut to whole seconds, so a positive duration under one second prints "0s". For
  // example, 90061 s gives 1 day, 1 hour and 1 minute and prints "1d 1h", dropping the minutes.
  const int64_t s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  const int64_t days = s / 86400;
  const int64_t hours = (s % 86400) / 3600;
  const int64_t minutes = (s % 3600) / 60;
  if (days > 0) return fmt::format("{}d {}h", days, hours);
  if (hours > 0) return fmt::format("{}h {}m", hours, minutes);
  if (minutes > 0) return fmt::format("{}m", minutes);
  return fmt::format("{}s", s);
}

}  // namespace trel::sysinfo
