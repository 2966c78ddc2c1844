/*
 * Converts between int64 nanoseconds since the epoch and RFC 3339 text, with its own civil-date
 * arithmetic rather than the C library's time_t or zone rules. FormatRFC3339 splits an instant
 * into floored seconds and a non-negative fraction, adds the stored offset and turns the day count
 * into a date with civilFromDays. ParseRFC3339Clamped does the reverse with daysFromCivil and
 * overflow-checked arithmetic, and ParseRFC3339 refuses whatever had to be clamped. Local-zone
 * work (Now, LocalAt, LocalClock, FormatLocal) goes through localtime_r, WallClock uses gmtime_r
 * on a shifted instant, and FormatClock wraps strftime with a growing buffer.
 */
#include "base/time.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <ctime>

namespace trel::base {

static_assert(sizeof(std::time_t) >= sizeof(int64_t),
              "a 32-bit time_t ends in January 2038: build with -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64");

namespace {

constexpr int64_t kNanosPerSec = 1'000'000'000;
constexpr int64_t kSecsPerDay = 86'400;

// This rounds toward negative infinity, unlike C++ division. Example: floorDiv(-1, 1e9) gives q =
// 0 with a non-zero remainder and mixed signs, so the result is -1.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 to a proleptic Gregorian date and back (the
// era-based conversion, exact over the whole int64 day range we use).
Civil civilFromDays(int64_t z) {
  // Worked example for day 0: z becomes 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10.
  // That gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, so January and February belong to the previous year and the leap
  // day falls at the end. Example: 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080, which
  // returns 0.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int daysIn(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Callers must check that m is in 1..12 before calling, because it indexes the table.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Parses exactly n decimal digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int& out) {
  // The bounds are checked before any byte is read, and out is written only on success.
  if (pos + n > text.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

Error badTime(std::string_view text, std::string_view why) {
  return Errorf("parsing time \"{}\": {}", text, why);
}


}  // namespace

Time Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  Time t = LocalAt(static_cast<int64_t>(ts.tv_sec) * kNanosPerSec + ts.tv_nsec);
  t.utc = false;
  return t;
}

Time ToUTC(Time t) {
  t.offset_sec = 0;
  t.utc = true;
  return t;
}

std::string FormatRFC3339(const Time& t) {
  // secs is floored, so nanos is always between 0 and 999999999. Example: -1 ns gives secs -1 and
  // nanos 999999999, which formats as 1969-12-31T23:59:59.999999999Z.
  const int64_t secs = floorDiv(t.unix_nanos, kNanosPerSec);
  const int64_t nanos = t.unix_nanos - secs * kNanosPerSec;
  const int64_t local = secs + t.offset_sec;
  const int64_t days = floorDiv(local, kSecsPerDay);
  const int64_t sod = local - days * kSecsPerDay;
  const Civil c = civilFromDays(days);

  std::string out;
  // Years outside 0..9999 are printed unpadded, with a minus sign for negative years.
  if (c.year >= 0 && c.year <= 9999) {
    out = fmt::format("{:04d}", c.year);
  } else {
    out = fmt::format("{}", c.year);
  }
  out += fmt::format("-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.month, c.day, sod / 3600,
                     (sod / 60) % 60, sod % 60);
  if (nanos != 0) {
    // Example: 500000000 ns prints as "500000000", which trims to ".5".
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  // A zero offset is written "Z" whether or not the zone is called UTC.
  if (t.offset_sec == 0) {
    out += 'Z';
  } else {
    int32_t off = t.offset_sec;
    char sign = '+';
    if (off < 0) {
      sign = '-';
      off = -off;
    }
    // Seconds of the offset are dropped, since the form has only hours and minutes. Example: 19800
    // gives "+05:30".
    const int32_t minutes = off / 60;
    out += fmt::format("{}{:02d}:{:02d}", sign, minutes / 60, minutes % 60);
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view text) {
  bool exact = true;
  // exact is always written by the parse when it succeeds, so its starting value is not what is
  // tested.
  TREL_ASSIGN_OR_RETURN(Time t, ParseRFC3339Clamped(text, exact));
  // Our clock counts int64 nanoseconds (years 1678 to 2262); a time outside
  // that span is refused rather than wrapped around.
  if (!exact) return badTime(text, "year out of range");
  return t;
}

Result<Time> ParseRFC3339Clamped(std::string_view text, bool& exact) {
  // 2006-01-02T15:04:05[.frac](Z|±hh:mm)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // digits checks the bounds of each field itself, and || stops at the first failure, so the fixed
  // indexes after the size test never read past the end.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      text[10] != 'T' || !digits(text, 11, 2, hour) || text[13] != ':' ||
      !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second)) {
    return badTime(text, "not in the form 2006-01-02T15:04:05Z07:00");
  }
  // The month is checked before daysIn, which needs it as a table index.
  if (month < 1 || month > 12) return badTime(text, "month out of range");
  if (day < 1 || day > daysIn(year, month)) return badTime(text, "day out of range");
  if (hour > 23) return badTime(text, "hour out of range");
  if (minute > 59) return badTime(text, "minute out of range");
  if (second > 59) return badTime(text, "second out of range");

  size_t pos = 19;
  int64_t nanos = 0;
  // Both '.' and ',' are accepted before the fraction.
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    const size_t start = pos;
    int64_t scale = kNanosPerSec;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond nanoseconds are read and dropped.
      if (scale > 1) {
        scale /= 10;
        // The first digit is worth 1e8 ns and the ninth 1 ns, so ".5" gives 500000000.
        nanos += (text[pos] - '0') * scale;
      }
      ++pos;
    }
    if (pos == start) return badTime(text, "missing fraction digits");
  }

  Time t;
  const std::string_view zone = text.substr(pos);
  // Only an upper-case "Z" is accepted. Any other zone must be exactly six characters, as in
  // "+05:30".
  if (zone == "Z") {
    t.utc = true;
    t.offset_sec = 0;
  } else {
    int zh = 0, zm = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, zh) ||
        zone[3] != ':' || !digits(zone, 4, 2, zm)) {
      return badTime(text, "bad zone offset");
    }
    if (zh > 23 || zm > 59) return badTime(text, "zone offset out of range");
    const int32_t off = (zh * 60 + zm) * 60;
    t.offset_sec = zone[0] == '-' ? -off : off;
    t.utc = false;
  }

  const int64_t days = daysFromCivil(year, month, day);
  const int64_t local = days * kSecsPerDay + hour * 3600 + minute * 60 + second;
  int64_t ns = 0;
  // Worked example: "1970-01-01T01:00:00+01:00" gives local 3600 and offset 3600, so ns is 0.
  exact = !__builtin_mul_overflow(local - t.offset_sec, kNanosPerSec, &ns) &&
          !__builtin_add_overflow(ns, nanos, &ns);
  // The nearest whole seconds the clock counts (1677-09-21T00:12:44Z and
  // 2262-04-11T23:47:16Z), so that formatting the instant cannot overflow.
  constexpr int64_t kEdge = INT64_MAX / kNanosPerSec * kNanosPerSec;
  // The sign of the local seconds chooses which edge a clamped time takes. Both edges are whole
  // seconds.
  if (!exact) ns = local < 0 ? -kEdge : kEdge;
  t.unix_nanos = ns;
  return t;
}

std::string FormatLocal(const Time& t, const char* layout) {
  const std::optional<std::tm> tm = LocalClock(FloorSeconds(t.unix_nanos));
  // If localtime_r cannot express the year, the result is an empty string.
  return tm ? FormatClock(*tm, layout) : std::string();
}

int64_t FloorSeconds(int64_t unix_nanos) { return floorDiv(unix_nanos, kNanosPerSec); }

Time LocalAt(int64_t unix_nanos) {
  Time t;
  t.unix_nanos = unix_nanos;
  if (const std::optional<std::tm> tm = LocalClock(FloorSeconds(unix_nanos))) {
    // tm_gmtoff is the offset the C library reports for that instant. When LocalClock fails, the
    // offset stays 0 and the zone counts as UTC.
    t.offset_sec = static_cast<int32_t>(tm->tm_gmtoff);
  }
  t.utc = t.offset_sec == 0;  // a zero offset is written "Z"
  return t;
}

std::optional<std::tm> LocalClock(int64_t secs) {
  // This assignment keeps every bit only because of the width check at the top of the file.
  const std::time_t t = secs;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

std::optional<std::tm> WallClock(const Time& t) {
  // The fields of UTC at the instant moved by the offset are those of the
  // offset's zone.
  const std::time_t shifted = FloorSeconds(t.unix_nanos) + t.offset_sec;
  std::tm tm{};
  if (gmtime_r(&shifted, &tm) == nullptr) return std::nullopt;
  return tm;
}

std::string FormatClock(const std::tm& tm, const char* layout) {
  std::string buf(64, '\0');
  // The buffer grows 64, 256, 1024 and then 4096. At 4096 the current result is returned, even if
  // it is empty.
  for (int tries = 0; tries < 8; ++tries) {
    const size_t n = std::strftime(buf.data(), buf.size(), layout, &tm);
    // strftime gives 0 both for a buffer too small and for an empty result;
    // a generous final size settles which one it was.
    if (n > 0 || buf.size() >= 4096) {
      buf.resize(n);
      return buf;
    }
    buf.resize(buf.size() * 4);
  }
  return {};
}

}  // namespace trel::base
