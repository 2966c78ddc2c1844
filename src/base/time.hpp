// Points in time that keep the zone offset they carry, as RFC 3339 text needs.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trel::base {

struct Time {
  int64_t unix_nanos = 0;   // nanoseconds since 1970-01-01T00:00:00Z
  int32_t offset_sec = 0;   // zone offset east of UTC
  bool utc = true;          // the zone is UTC itself (any zero offset is written "Z")

  bool IsZero() const { return unix_nanos == 0 && offset_sec == 0 && utc; }
  friend bool operator==(const Time&, const Time&) = default;
};

// The clock's current time in the local zone.
Time Now();
// The same instant in UTC.
Time ToUTC(Time t);
// RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, "Z" for
// a zero offset ("2026-12-15T20:11:27.5+01:00", "2026-12-15T19:11:27Z").
std::string FormatRFC3339(const Time& t);
// Reads the forms FormatRFC3339 writes (any fraction length, Z or ±hh:mm),
// keeping the offset of the text.
Result<Time> ParseRFC3339(std::string_view text);
// The same for any year the form can hold (0000 to 9999): a time beyond the
// clock's span is held as the nearest instant the clock counts and `exact`
// is set false, for readers that keep the text itself.
Result<Time> ParseRFC3339Clamped(std::string_view text, bool& exact);
// Local-zone clock text with a strftime-style layout ("%H:%M:%S").
std::string FormatLocal(const Time& t, const char* layout);

// The conversions below take the program's own 64-bit seconds, so an
// instant past 2038 stays right where the C library's time_t is 64-bit too
// (the build makes it so on 32-bit targets).
// Seconds since the epoch, rounded down, for instants before 1970 as well.
int64_t FloorSeconds(int64_t unix_nanos);
// The instant with the local zone's offset at that instant.
Time LocalAt(int64_t unix_nanos);
// The calendar fields of `secs` seconds since the epoch in the local zone,
// nullopt where the C library cannot express that year.
std::optional<std::tm> LocalClock(int64_t secs);
// The calendar fields of t in its own offset, whatever the local zone.
std::optional<std::tm> WallClock(const Time& t);
// strftime of the fields, of any length.
std::string FormatClock(const std::tm& tm, const char* layout);

// A monotonic clock for measuring durations.
using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

}  // namespace trel::base
