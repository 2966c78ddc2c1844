/*
 * Tests the time helpers on Time values built directly from nanoseconds since the Unix epoch and
 * an offset in seconds. Formatting to RFC 3339 must round-trip through parsing, with fractions
 * written without trailing zeros, and with negative instants, leap days and offsets. Parsing must
 * accept a comma fraction and reject malformed, out-of-range or offset-less text. Two tests set TZ
 * to a fixed POSIX zone and restore it afterwards, to check the clock and local formatting in that
 * zone, including instants outside a 32-bit time_t.
 */
#include "base/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace trel::base {
namespace {

// The utc flag is set only for a zero offset here, so a zero-offset Time with utc false has to be
// built by hand, as in the last formatting case.
Time at(int64_t unix_nanos, int32_t offset_sec) {
  Time t;
  t.unix_nanos = unix_nanos;
  t.offset_sec = offset_sec;
  t.utc = offset_sec == 0;
  return t;
}

constexpr int64_t kSec = 1'000'000'000;

TEST(Time, FormatRFC3339) {
  struct Case {
    Time t;
    std::string text;
  };
  const Case cases[] = {
      {at(0, 0), "1970-01-01T00:00:00Z"},
      {at(1781554287 * kSec + 500'000'000, 3600), "2026-06-15T21:11:27.5+01:00"},
      {at(1781554287 * kSec + 123'456'789, -(3 * 3600 + 30 * 60)), "2026-06-15T16:41:27.123456789-03:30"},
      {at(1781554287 * kSec + 100, 0), "2026-06-15T20:11:27.0000001Z"},
      {at(1781554287 * kSec + 10'000'000, 19800), "2026-06-16T01:41:27.01+05:30"},
      {at(-1, 0), "1969-12-31T23:59:59.999999999Z"},
      {at(951782400 * kSec, 0), "2000-02-29T00:00:00Z"},
      // A zero offset outside UTC itself is still written "Z".
      {Time{0, 0, false}, "1970-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatRFC3339(c.t), c.text);
    auto back = ParseRFC3339(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().text();
    EXPECT_EQ(back->unix_nanos, c.t.unix_nanos) << c.text;
    EXPECT_EQ(back->offset_sec, c.t.offset_sec) << c.text;
  }
  // ToUTC keeps the instant and drops the one-hour offset, so the written wall clock moves back
  // one hour.
  EXPECT_EQ(FormatRFC3339(ToUTC(at(1781554287 * kSec, 3600))), "2026-06-15T20:11:27Z");
}

TEST(Time, ParseRFC3339) {
  auto t = ParseRFC3339("2026-12-15T20:11:27,25+01:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatRFC3339(*t), "2026-12-15T20:11:27.25+01:00");
  t = ParseRFC3339("2026-12-15T20:11:27.1234567891234Z");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatRFC3339(*t), "2026-12-15T20:11:27.123456789Z");
  EXPECT_TRUE(t->utc);
  t = ParseRFC3339("2026-12-15T20:11:27+00:00");
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->utc);
  EXPECT_EQ(t->offset_sec, 0);

  // Hour 24, minute or second 60 and an offset of 24 hours are refused, as is an offset written
  // without its colon.
  for (const char* bad : {"", "yesterday", "2026-12-15 20:11:27Z", "2026-12-15T20:11:27",
                          "2026-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-15T24:00:00Z",
                          "2026-12-15T20:60:00Z", "2026-12-15T20:11:60Z", "2026-12-15T20:11:27.Z",
                          "2026-12-15T20:11:27+0100", "2026-12-15T20:11:27+24:00", "2026-12-15T20:11:27Zx",
                          "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(bad).ok()) << bad;
  }
}

// Times from the clock carry the local zone's offset.
TEST(Time, NowCarriesTheLocalOffset) {
  const char* old = std::getenv("TZ");
  // The earlier TZ is saved, telling unset apart from set, so that it can be put back exactly;
  // setenv changes the whole process for every later test.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "XYZ-05:30", 1);  // POSIX form: 5h30 east of UTC, no zone files needed
  ::tzset();
  const Time now = Now();
  EXPECT_EQ(now.offset_sec, 19800);
  const std::string text = FormatRFC3339(now);
  EXPECT_TRUE(text.ends_with("+05:30")) << text;
  const Time fixed = at(1781554287 * kSec, 0);
  // The fixed instant is 20:11:27 UTC, so at +05:30 it reads 01:41:27; an empty format yields an
  // empty string.
  EXPECT_EQ(FormatLocal(fixed, "%H:%M:%S"), "01:41:27");
  EXPECT_EQ(FormatLocal(fixed, ""), "");
  if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

// Dates past the end of a 32-bit time_t (2038-01-19T03:14:07Z) and before
// its start keep their calendar fields, in their own offset and in the
// local zone.
TEST(Time, CalendarFieldsBeyondA32BitClock) {
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "XYZ-05:30", 1);
  ::tzset();
  struct Case {
    const char* text;
    const char* wall;   // in the text's own offset
    const char* local;  // at +05:30
  };
  // The first two cases sit at and just past the upper end of a signed 32-bit time_t, and the last
  // sits just below its lower end. The local column is the wall column moved to +05:30; for the
  // +01:00 case that is a shift of 4h30.
  const Case cases[] = {
      {"2038-01-19T03:14:07Z", "2038-01-19 03:14:07", "2038-01-19 08:44:07"},
      {"2038-01-19T03:14:08Z", "2038-01-19 03:14:08", "2038-01-19 08:44:08"},
      {"2040-06-01T12:00:00Z", "2040-06-01 12:00:00", "2040-06-01 17:30:00"},
      {"2100-03-01T00:30:00+01:00", "2100-03-01 00:30:00", "2100-03-01 05:00:00"},
      {"1901-12-13T20:45:51Z", "1901-12-13 20:45:51", "1901-12-14 02:15:51"},
  };
  for (const Case& c : cases) {
    auto t = ParseRFC3339(c.text);
    ASSERT_TRUE(t.ok()) << c.text;
    const std::optional<std::tm> wall = WallClock(*t);
    ASSERT_TRUE(wall.has_value()) << c.text;
    EXPECT_EQ(FormatClock(*wall, "%Y-%m-%d %H:%M:%S"), c.wall);
    EXPECT_EQ(FormatLocal(*t, "%Y-%m-%d %H:%M:%S"), c.local);
    // LocalAt must report the zone's offset even for instants that a 32-bit time_t cannot hold.
    EXPECT_EQ(LocalAt(t->unix_nanos).offset_sec, 19800) << c.text;
  }
  if (saved) ::setenv("TZ", saved->c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace trel::base
