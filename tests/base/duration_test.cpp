/*
 * Checks the text and rounding of durations held as nanosecond counts. FormatDuration writes an
 * h/m/s form and picks a unit by magnitude for spans under a second. RoundDuration and
 * TruncateDuration snap a span to a multiple of a unit, and FormatDurationMS rounds to
 * milliseconds before it formats. Each test walks a table of cases and labels any failure with the
 * raw count.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace trel::base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Below one second, the largest of ns, µs or ms that fits is used, and the fraction drops trailing
// zeros. From a minute up, hours and minutes are whole and only seconds carry a fraction: 65250 ms
// is 65.25 s, written 1m5.25s.
TEST(FormatDuration, AsGoDurationString) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(500), "500ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1000), "1\u00b5s"},
      {nanoseconds(1500), "1.5\u00b5s"},
      {microseconds(56), "56\u00b5s"},
      {milliseconds(1), "1ms"},
      {nanoseconds(1234567), "1.234567ms"},
      {milliseconds(15), "15ms"},
      {milliseconds(850), "850ms"},
      {milliseconds(999), "999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {seconds(2), "2s"},
      {seconds(20), "20s"},
      {milliseconds(1235), "1.235s"},
      {nanoseconds(1000000001), "1.000000001s"},
      {seconds(60), "1m0s"},
      {seconds(90), "1m30s"},
      {milliseconds(65250), "1m5.25s"},
      {hours(1), "1h0m0s"},
      {hours(2) + seconds(3), "2h0m3s"},
      {hours(1) + minutes(1) + milliseconds(1001), "1h1m1.001s"},
      {hours(100), "100h0m0s"},
      {seconds(-2), "-2s"},
      {nanoseconds(-1500), "-1.5\u00b5s"},
      {milliseconds(-90500), "-1m30.5s"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  // The int64 minimum must print a magnitude ending in 808, one more than the maximum's, so its
  // sign cannot come from negating the count.
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.d.count();
}

// Halves go away from zero, so 1500 µs becomes 2 ms and -1500 µs becomes -2 ms. A unit of zero or
// below returns the input. When rounding would pass the int64 range, as for kMax to whole seconds
// or to 2 ns, the input also comes back unchanged.
TEST(RoundDuration, HalvesAwayFromZero) {
  struct Case {
    nanoseconds d, unit, want;
  };
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      {microseconds(1500), milliseconds(1), milliseconds(2)},
      {microseconds(1499), milliseconds(1), milliseconds(1)},
      {microseconds(-1500), milliseconds(1), milliseconds(-2)},
      {microseconds(-1499), milliseconds(1), milliseconds(-1)},
      {microseconds(1234500), milliseconds(1), milliseconds(1235)},
      {microseconds(999400), milliseconds(1), milliseconds(999)},
      {microseconds(59999600), milliseconds(1), milliseconds(60000)},
      {milliseconds(299500), seconds(1), seconds(300)},
      {milliseconds(5), nanoseconds(0), milliseconds(5)},
      {milliseconds(5), nanoseconds(-1), milliseconds(5)},
      {milliseconds(3), milliseconds(3), milliseconds(3)},
      {nanoseconds(kMax), seconds(1), nanoseconds(kMax)},
      {nanoseconds(kMin), seconds(1), nanoseconds(kMin)},
      {nanoseconds(kMax), nanoseconds(2), nanoseconds(kMax)},
  };
  for (const Case& c : cases) EXPECT_EQ(RoundDuration(c.d, c.unit), c.want) << c.d.count();
}

TEST(TruncateDuration, TowardZero) {
  EXPECT_EQ(TruncateDuration(milliseconds(1999), seconds(1)), seconds(1));
  EXPECT_EQ(TruncateDuration(milliseconds(-1999), seconds(1)), seconds(-1));
  EXPECT_EQ(TruncateDuration(milliseconds(7), nanoseconds(0)), milliseconds(7));
}

// Rounding comes first, so 59999600 µs becomes 60000 ms and prints 1m0s, and 400 µs prints 0s.
TEST(FormatDurationMS, RoundsFirst) {
  struct Case {
    nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {microseconds(1234500), "1.235s"},
      {microseconds(999400), "999ms"},
      {microseconds(59999600), "1m0s"},
      {microseconds(400), "0s"},
      {microseconds(15200), "15ms"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDurationMS(c.d), c.want);
}

}  // namespace
}  // namespace trel::base
