// The self-test's report and checks on a model, and the benchmark's helpers:
// width notes, byte counts, the /proc/self/status reading, bench lines.

#include "headless/selftest.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "support/env.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"

namespace trel::tui {
namespace {

// Splits on '\n' with getline, so a report ending in a newline gives no empty last entry, while
// blank lines inside it stay as "".
std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Returns bare file names, not paths; the directory must exist, since this overload of
// directory_iterator throws when it cannot be opened.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

// Neither count gives an empty note; one kind alone names it with the row count; both together
// drop the row count and share the width.
TEST(WidthNote, EachCombination) {
  struct Case {
    int wider, narrower, rows, width;
    std::string want;
  } cases[] = {
      {0, 0, 39, 120, ""},
      {0, 3, 40, 120, "(3 of 40 rows narrower than 120)"},
      {2, 0, 39, 120, "(2 of 39 rows wider than 120)"},
      {1, 5, 23, 80, "(1 rows wider, 5 narrower than 80)"},
  };
  for (const Case& c : cases) EXPECT_EQ(widthNote(c.wider, c.narrower, c.rows, c.width), c.want);
}

// Units step by 1024 and bytes stay whole: 1023 is still "1023 B", and k*k-1 prints as "1024.0 KB"
// because rounding to one decimal does not move it up a unit. TB is the top unit, so 3*k^5 reads
// "3072.0 TB".
TEST(HumanBytes, UnitSteps) {
  const uint64_t k = 1024;
  struct Case {
    uint64_t n;
    std::string want;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {k, "1.0 KB"},
      {1536, "1.5 KB"},
      {k * k - 1, "1024.0 KB"},
      {k * k, "1.0 MB"},
      {5 * k * k * k / 2, "2.5 GB"},
      {k * k * k * k, "1.0 TB"},
      {3 * k * k * k * k * k, "3072.0 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanBytes(c.n), c.want) << c.n;
}

// The file repeats VmHWM (900, then 14096) and adds a look-alike "VmRSSx:" key; only exact keys
// count and the later value wins.
TEST(ProcRSS, ReadsTheLastOfEachAndNothingWithoutTheFile) {
  testing::TempDir dir("trel-rss");
  dir.Write("status",
            "Name:\ttessarn-trel\nVmHWM:\t   900 kB\nVmRSS:\t  1200 kB\nVmRSSx: 1 kB\n"
            "VmHWM:\t  14096 kB\nThreads:\t1\n");
  const RSS r = procRSS(dir.Path("status"));
  EXPECT_EQ(r.rss, "1200 kB");
  EXPECT_EQ(r.peak, "14096 kB");

  const RSS none = procRSS(dir.Path("missing"));
  EXPECT_EQ(none.rss, "");
  EXPECT_EQ(none.peak, "");

  // With no path the process's own status file is read, so both values carry the kernel's " kB"
  // unit.
  const RSS self = procRSS();
  EXPECT_NE(self.rss.find(" kB"), std::string::npos) << self.rss;
  EXPECT_NE(self.peak.find(" kB"), std::string::npos) << self.peak;
}

// The escapes split the text into three runs: the green "Gi1/0/1", the plain "  up " and the bold
// "uplink"; Raw keeps only the visible text.
TEST(MakeBenchLine, TextWithoutEscapesAndItsRuns) {
  const sshx::Line l = makeBenchLine("\x1b[32mGi1/0/1\x1b[0m  up \x1b[1muplink\x1b[0m");
  EXPECT_EQ(l.Raw, "Gi1/0/1  up uplink");
  ASSERT_EQ(l.Segs.size(), 3u);
  EXPECT_EQ(l.Segs[0].Text, "Gi1/0/1");
  EXPECT_NE(l.Segs[0].SGR.Fg, "");
  EXPECT_TRUE(l.Segs[2].SGR.Bold);
  EXPECT_GT(l.Time.unix_nanos, 0);
}

// The ASCII profile makes the heading's colour word "Ascii", and TMPDIR is reset in TearDown so
// later tests see their own value again.
class SelfTestRun : public testkit::ModelTest {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    ASSERT_NO_FATAL_FAILURE(openStore());
    // The demonstration directory goes under a TMPDIR of this test alone,
    // so what is left there can be seen.
    std::filesystem::create_directory(dir_.Path("tmp"));
    tmp_.emplace("TMPDIR", dir_.Path("tmp"));
  }
  void TearDown() override { tmp_.reset(); }

  std::optional<testing::ScopedEnv> tmp_;
};

// The store's data file is read before and after the run, so the test fails if the self-test
// writes to the store.
TEST_F(SelfTestRun, PassesWithEveryLineOfTheReportAndLeavesNothing) {
  const std::string before = dir_.Read("conf/data.json").value_or("?");
  style::ForceGlyphs("ascii");
  const SelfTestResult r = SelfTest(*store_);
  ASSERT_FALSE(r.err) << r.err->text() << "\n" << r.report;

  const auto lines = linesOf(r.report);
  // Eighteen lines: the heading, a blank, one row per screen (12), another blank, then the
  // palette, themes and compact checks.
  ASSERT_EQ(lines.size(), 18u) << r.report;
  EXPECT_EQ(lines[0], "terminal 120x40 · icons ascii · colour Ascii");
  EXPECT_EQ(lines[1], "");
  const char* titles[] = {"Dashboard", "Devices", "Terminal", "Shell",     "System", "Network",
                          "Services",  "Tools",   "Templates", "Batch", "History", "Settings"};
  for (int i = 0; i < 12; ++i) {
    const std::string& l = lines[static_cast<size_t>(2 + i)];
    SCOPED_TRACE(l);
    // No row is wider than the window; the status line is one cell short
    // of it and some screens' content two.
    const std::regex want(std::string(titles[i]) + " +" +
                          R"( 39 rows +\d+ bytes  +\d+\.\d\d ms  width 11[89]-120 \((\d+) of 39 rows narrower than 120\)$)");
    EXPECT_TRUE(std::regex_match(l, want));
    EXPECT_EQ(l.find(" 39 rows"), 11u) << "the title padded to 10, then the count to 3";
  }
  EXPECT_EQ(lines[14], "");
  // 55 entries, four devices, two templates and two more hosts to monitor.
  EXPECT_EQ(lines[15], "palette     filter 63 → 5 entries ok");
  // The back-references require each theme's two counts to be equal, e.g. "dark:14:14".
  EXPECT_TRUE(std::regex_match(lines[16], std::regex(R"(themes      18 palettes rendered \(dark:(\d+):\1 light:(\d+):\2 mono:(\d+):\3\))")))
      << lines[16];
  EXPECT_EQ(lines[17], "compact     80x24 ok on all 12 screens");
  EXPECT_EQ(r.report.back(), '\n');

  EXPECT_EQ(style::ActiveGlyphsName(), "unicode") << "set back after the ascii check, even when pinned";
  EXPECT_EQ(dir_.Read("conf/data.json").value_or("?"), before);
  EXPECT_TRUE(entries(dir_.Path("tmp")).empty()) << "the demonstration directory is removed";
}

TEST_F(SelfTestRun, BenchReportLinesInOrder) {
  const std::string before = dir_.Read("conf/data.json").value_or("?");
  const std::string report = Bench(*store_);
  const auto lines = linesOf(report);
  // Matches one duration such as "12.5ms", "3µs" or a bare "0s".
  const char* const d = R"((\d+(\.\d+)?(ns|µs|ms|s)|0s))";
  const std::vector<std::string> want = {
      R"(runtime        \S+ \S+ linux/\w+ · \d+ CPUs)",
      std::string("store reload   ") + d,
      std::string("parse\\+push     100000 lines in ") + d + " \\(" + d + " per line\\)",
      std::string("frame render   ") + d + R"( per 120x40 session frame \(200 frames\))",
      std::string("system screen  ") + d + " per frame",
      R"(heap alloc     \d+(\.\d)? [KMGT]?B \(after bench\) · \d+(\.\d)? [KMGT]?B \(live\))",
      R"(sys / gc       \d+(\.\d)? [KMGT]?B · 0 collections)",
      R"(rss / peak     \d+ kB · \d+ kB \(from /proc\))",
  };
  // The bench report has exactly these eight lines, in this order, with no trailing extra line.
  ASSERT_EQ(lines.size(), want.size()) << report;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << lines[i];
  EXPECT_EQ(dir_.Read("conf/data.json").value_or("?"), before);
  EXPECT_TRUE(entries(dir_.Path("tmp")).empty());
}

// The first failed check ends the run with its text and the report so far.
TEST_F(SelfTestRun, StopsAtTheFirstFailedCheck) {
  // The app is built by hand at 120x40 on the demo snapshot, and it is not marked ready.
  auto app = newApp(*store_);
  app->w = 120;
  app->h = 40;
  app->snap = demoSnapshot("local");

  // Not ready: every frame is empty.
  SelfTestResult r = SelfTest(*app);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), "screen \"Dashboard\" rendered nothing");
  // Only the heading and its blank line were written, so the first newline is the second-to-last
  // character: "heading\n\n".
  EXPECT_EQ(r.report.find('\n'), r.report.size() - 2) << "only the heading: " << r.report;

  // A picker left open takes "?" as its filter and esc only clears it.
  app->ready = true;
  openPalette(*app);
  r = SelfTest(*app);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), "help modal did not close");
  const auto lines = linesOf(r.report);
  // Heading, blank and all 12 screen rows were written before the help check failed, so the last
  // line is the Settings row.
  ASSERT_EQ(lines.size(), 14u) << r.report;
  EXPECT_EQ(lines[13].rfind("Settings ", 0), 0u) << lines[13];
}

}  // namespace
}  // namespace trel::tui
