// Duration text ("1.5s", "1m0s", "15ms") and the rounding the printers
// apply first.
#pragma once

#include <chrono>
#include <string>

namespace trel::base {

// "0s", "500ns", "1.5µs", "850ms", "1.5s", "1m30s", "1h0m0s", "-2s": the
// largest unit below a second, else hours (when any), minutes (when hours or
// minutes) and seconds with their fraction, trailing zeros dropped.
std::string FormatDuration(std::chrono::nanoseconds d);

// d rounded to the nearest multiple of unit, halves away from zero; a unit
// of 0 or less returns d; saturates on overflow.
std::chrono::nanoseconds RoundDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

// d rounded toward zero to a multiple of unit; a unit of 0 or less
// returns d.
std::chrono::nanoseconds TruncateDuration(std::chrono::nanoseconds d, std::chrono::nanoseconds unit);

// The common printing rule: FormatDuration of d rounded to the millisecond.
inline std::string FormatDurationMS(std::chrono::nanoseconds d) {
  return FormatDuration(RoundDuration(d, std::chrono::milliseconds(1)));
}

}  // namespace trel::base
