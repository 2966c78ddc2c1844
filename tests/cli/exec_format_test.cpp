// The printed forms of command outcomes and history entries, byte for byte.
#include <gtest/gtest.h>

#include "captured_io.hpp"
#include "base/time.hpp"
#include "cli/cmd_history.hpp"
#include "cli/cmd_template.hpp"
#include "cli/outcome.hpp"

namespace trel::cli {
namespace {

using namespace std::chrono_literals;

// Port is left unset, so each expected address in this file ends in 23, the port the formatters
// derive from the telnet protocol.
config::Device sw1() {
  config::Device d;
  d.Name = "sw1";
  d.Host = "10.0.0.2";
  d.Protocol = "telnet";
  return d;
}

sshx::ExecResult result(std::string output, std::chrono::nanoseconds d,
                        std::string status = "ok") {
  sshx::ExecResult r;
  r.Output = std::move(output);
  r.Duration = d;
  r.Status = std::move(status);
  return r;
}

TEST(PrintResult, OutputTrimmingAndDurations) {
  struct Case {
    std::string output;
    std::chrono::nanoseconds duration;
    std::string status;
    std::string want_body;  // between the "$ command" line and the status line
    std::string want_duration;
  };
  // Durations are rounded to the millisecond before being split into units: 1234500us is 1234.5ms
  // and prints 1.235s, and 59999600us rounds to 60000ms and prints 1m0s rather than 59.999s.
  // Trailing zeros are dropped, as in 1m5.25s. The body loses all trailing line feeds and gains
  // exactly one if anything is left, so an output of three line feeds leaves no body line at all.
  const std::vector<Case> cases = {
      {"a\n\n", 1234500us, "ok", "a\n", "1.235s"},
      {"", 999400us, "ok", "", "999ms"},
      {"\n\n\n", 59999600us, "error", "", "1m0s"},
      {"x \t\n", 0ns, "ok", "x \t\n", "0s"},  // only line feeds are cut
      {"l1\r\nl2", 15ms, "timeout", "l1\r\nl2\n", "15ms"},
      {"\x1b[1mbold\x1b[0m\n", 1500ms, "ok", "\x1b[1mbold\x1b[0m\n", "1.5s"},  // as received
      {"y", 65250ms, "ok", "y\n", "1m5.25s"},
      {"z", 3661001ms, "ok", "z\n", "1h1m1.001s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(formatResult(sw1(), "show ver", result(c.output, c.duration, c.status)),
              "→ sw1 · 10.0.0.2:23\n$ show ver\n" + c.want_body + "[" + c.status + " · " +
                  c.want_duration + "]\n");
  }
}

TEST(PrintResult, JsonLineKeyOrderAndEscapes) {
  testing::CapturedIo cap;
  printResultJSON(cap.io(), sw1(), "show <run> & \"x\"",
                  result("a\nb\x1b[0m\n", 1234999us, "error"));
  EXPECT_EQ(cap.out(),
            "{\"command\":\"show \\u003crun\\u003e \\u0026 \\\"x\\\"\",\"device\":\"sw1\","
            "\"durationMs\":1234,\"host\":\"10.0.0.2:23\",\"output\":\"a\\nb\\u001b[0m\\n\","
            "\"status\":\"error\"}\n");
}

// The time carries both a fraction and a non-UTC offset, so the tests show the offset applied to
// the wall clock and the fraction dropped rather than rounded up.
config::HistoryEntry entry() {
  config::HistoryEntry e;
  // 2026-12-15 21:04:05.9 at +01:00
  e.Time.unix_nanos = 1797365045900000000;
  e.Time.offset_sec = 3600;
  e.Time.utc = false;
  e.Device = "Core-1";
  e.Host = "10.0.0.1:22";
  e.Command = "show ip int brief";
  e.Source = "template:Backup";
  e.Status = "ok";
  e.DurationMS = 42;
  e.ExitCode = 3;  // never printed
  e.Output = "Gi0/1 up";
  return e;
}

TEST(HistoryLines, TextAndJsonForms) {
  config::HistoryEntry e = entry();
  EXPECT_EQ(historyTextLine(e),
            "2026-12-15 21:04:05  Core-1            ok           42ms  show ip int brief\n");
  // Unlike printResultJSON, this line keeps a fixed key order that is not alphabetical, leaves
  // exitCode out and writes the time with its offset.
  EXPECT_EQ(historyJSONLine(e),
            "{\"time\":\"2026-12-15T21:04:05+01:00\",\"device\":\"Core-1\",\"host\":"
            "\"10.0.0.1:22\",\"command\":\"show ip int brief\",\"source\":\"template:Backup\","
            "\"status\":\"ok\",\"durationMs\":42,\"output\":\"Gi0/1 up\"}\n");
  // Switching to UTC moves the wall clock back the hour that the offset added and changes the
  // suffix to Z. The long name is not cut but pushes the later columns right, and the duration
  // stays in whole milliseconds, 123456ms, with no minutes form.
  e.Time.offset_sec = 0;
  e.Time.utc = true;
  e.DurationMS = 123456;
  e.Device = "a-very-long-device-name";
  EXPECT_EQ(historyTextLine(e),
            "2026-12-15 20:04:05  a-very-long-device-name  ok        123456ms  show ip int brief\n");
  EXPECT_TRUE(historyJSONLine(e).starts_with("{\"time\":\"2026-12-15T20:04:05Z\","));
}

// Entries past 2038 print their own dates (on a 32-bit time_t, 2040-06-01
// came out as 1904 and 2038-01-19T03:14:08Z as 1901).
TEST(HistoryLines, DatesPast2038) {
  config::HistoryEntry e = entry();
  for (const auto& [text, wall] : {std::pair{"2038-01-19T03:14:08Z", "2038-01-19 03:14:08"},
                                   std::pair{"2040-06-01T12:00:00Z", "2040-06-01 12:00:00"},
                                   std::pair{"2100-03-01T00:30:00+01:00", "2100-03-01 00:30:00"}}) {
    // The parsed value replaces the whole time, offset and UTC flag included, so the last case's
    // text line shows the wall clock at +01:00 while the JSON repeats the input text exactly.
    auto t = base::ParseRFC3339(text);
    ASSERT_TRUE(t.ok());
    e.Time = *t;
    EXPECT_TRUE(historyTextLine(e).starts_with(std::string(wall) + "  Core-1")) << historyTextLine(e);
    EXPECT_TRUE(historyJSONLine(e).starts_with("{\"time\":\"" + std::string(text) + "\",")) << historyJSONLine(e);
  }
}

TEST(HistoryLines, JsonStringEscapes) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"\x1b[31mred", "\"\\u001b[31mred\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\\u007f\""},
      {"<a&b>", "\"<a&b>\""},
      {"ü € \u2028", "\"ü € \u2028\""},
      {"bad\xff\xc3(", "\"bad\uFFFD\uFFFD(\""},
  };
  for (const Case& c : cases) EXPECT_EQ(historyJSONString(c.in), c.want) << c.in;
}

// A peer's reply (here a title-setting escape and a bell in the probe's
// kernel line) and stored names never reach the terminal raw.
TEST(TestOutcome, ShownWithoutControlCharacters) {
  config::Device evil = sw1();
  evil.Name = "sw\x1b[2J";
  struct Case {
    config::Device device;
    base::Result<std::string> outcome;
    std::string want;
  };
  // Any text holding control bytes, whether an outcome, an error or a device name, is printed
  // quoted with escapes such as \x1b and \a; clean text is printed bare. The literal "\x9b" "6n"
  // is split so that the hex escape does not swallow the 6.
  const std::vector<Case> cases = {
      {sw1(), std::string("reachable in 316 ms · Linux 6.1.0 aarch64"),
       "✓ sw1 (10.0.0.2:23): reachable in 316 ms · Linux 6.1.0 aarch64\n"},
      {sw1(), std::string("reachable in 316 ms · \x1b]0;owned\x07Linux"),
       "✓ sw1 (10.0.0.2:23): \"reachable in 316 ms · \\x1b]0;owned\\aLinux\"\n"},
      {sw1(), base::Error("unexpected reply: \x9b" "6n"),
       "✗ sw1 (10.0.0.2:23): \"unexpected reply: \\x9b6n\"\n"},
      {sw1(), base::Error("dial tcp 10.0.0.2:23: connection refused"),
       "✗ sw1 (10.0.0.2:23): dial tcp 10.0.0.2:23: connection refused\n"},
      {evil, std::string("reachable in 3 ms · prompt detected"),
       "✓ \"sw\\x1b[2J\" (10.0.0.2:23): reachable in 3 ms · prompt detected\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatTestOutcome(c.device, c.outcome), c.want);
}

TEST(LeadFlagsFirst, MovesLeadingWordsBehind) {
  struct Case {
    Words in, want;
  };
  // Words before the first flag move, in order and empty words included, behind all the rest. A
  // list that already starts with a flag, or has no flag, is unchanged.
  const std::vector<Case> cases = {
      {{}, {}},
      {{"NAME", "--cmd", "x"}, {"--cmd", "x", "NAME"}},
      {{"NAME", "extra", "--cmd", "x", "y"}, {"--cmd", "x", "y", "NAME", "extra"}},
      {{"", "--force"}, {"--force", ""}},
      {{"--cmd", "x", "NAME"}, {"--cmd", "x", "NAME"}},
      {{"NAME"}, {"NAME"}},
  };
  for (const Case& c : cases) EXPECT_EQ(leadFlagsFirst(c.in), c.want);
}

}  // namespace
}  // namespace trel::cli
