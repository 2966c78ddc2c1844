/*
 * Checks the parser that turns text with ANSI escape sequences into styled runs (Segment: text
 * plus RunStyle), the stripper that keeps only the text, and the plain-line shortcut that must
 * agree with both. One case table covers SGR attributes, OSC, CSI and ESC sequences, control bytes
 * and UTF-8 C1 controls. A second table maps SGR colour codes through the process-wide palette and
 * the 256-colour and 24-bit forms. Tests that replace the palette or the terminal colours run
 * under a fixture that puts the defaults back, and one test races a writer switching tables
 * against readers.
 */
#include "style/ansi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "style/ansi_palette.hpp"

namespace trel::style {
namespace {

// Restores the process-wide colours after a test that replaces them.
class ANSIColours : public ::testing::Test {
 protected:
  // Runs after every fixture test, even one whose assertions failed, so the replaced palette
  // entries and terminal colours cannot leak into other tests that expect the defaults.
  void TearDown() override {
    SetANSIPalette(DefaultANSIPalette());
    TerminalColors d = DefaultTerminalColors();
    SetTerminalColors(d.Bg, d.Fg);
  }
};

// Expected style of a run with only a foreground colour, given as the hex string the parser
// reports, such as "#c96a6a".
RunStyle fg(std::string c) {
  RunStyle s;
  s.Fg = std::move(c);
  return s;
}
RunStyle bold() {
  RunStyle s;
  s.Bold = true;
  return s;
}

TEST(ParseANSI, RunsAndTexts) {
  const std::string e = "\x1b";
  struct Case {
    std::string name;
    std::string in;
    std::vector<Segment> segs;
    std::string stripped;
  };
  // Same-style sequences still start a new run ("bold twice is two runs"), 22, 23, 24 and 27 leave
  // their attributes set, and an unterminated OSC or CSI swallows the rest of the input instead of
  // showing it.
  const std::vector<Case> cases = {
      {"empty", "", {}, ""},
      {"only escapes", e + "[1m" + e + "[0m" + e + "]0;title\a" + e + "[2K", {}, ""},
      {"plain", "show version", {{"show version", RunStyle{}}}, "show version"},
      {"bold twice is two runs", e + "[1mAB" + e + "[1mCD", {{"AB", bold()}, {"CD", bold()}},
       "ABCD"},
      {"empty params reset", e + "[1mA" + e + "[mB", {{"A", bold()}, {"B", RunStyle{}}}, "AB"},
      {"leading empty field resets then sets", e + "[31mA" + e + "[;1mB",
       {{"A", fg("#c96a6a")}, {"B", bold()}}, "AB"},
      {"22 keeps bold", e + "[1mA" + e + "[22mB", {{"A", bold()}, {"B", bold()}}, "AB"},
      {"23 24 27 keep their attributes", e + "[3;4;7mA" + e + "[23;24;27mB",
       {{"A", [] { RunStyle s; s.Italic = s.Underline = s.Reverse = true; return s; }()},
        {"B", [] { RunStyle s; s.Italic = s.Underline = s.Reverse = true; return s; }()}},
       "AB"},
      {"faint from 2", e + "[2mdim", {{"dim", [] { RunStyle s; s.Faint = true; return s; }()}},
       "dim"},
      {"osc ended by BEL", "a" + e + "]0;user@host: ~\ab", {{"ab", RunStyle{}}}, "ab"},
      {"osc ended by ESC backslash", "a" + e + "]2;title" + e + "\\b", {{"ab", RunStyle{}}}, "ab"},
      {"osc ended by ESC and another byte", "a" + e + "]2;t" + e + "xb", {{"ab", RunStyle{}}}, "ab"},
      {"unterminated osc drops the rest", "a" + e + "]0;title", {{"a", RunStyle{}}}, "a"},
      {"unterminated csi drops the rest", "ab" + e + "[12;3", {{"ab", RunStyle{}}}, "ab"},
      {"lone ESC at the end", "ab" + e, {{"ab", RunStyle{}}}, "ab"},
      {"other csi dropped without a cut", "a" + e + "[2K" + e + "[10Cb", {{"ab", RunStyle{}}}, "ab"},
      {"csi final outside the range is consumed", "a" + e + "[1\x07" "b", {{"ab", RunStyle{}}},
       "ab"},
      {"ESC and one byte", "a" + e + "7b" + e + "=c", {{"abc", RunStyle{}}}, "abc"},
      {"charset designation is one sequence", e + "(B" + e + "[mok" + e + ")0", {{"ok", RunStyle{}}},
       "ok"},
      {"private marker sgr is not faint", "a" + e + "[>4;2mb" + e + "[?1m" + e + "[=5m" + e +
                                              "[<1mc",
       {{"abc", RunStyle{}}}, "abc"},
      {"CR and BEL dropped", "a\rb\ac", {{"abc", RunStyle{}}}, "abc"},
      {"control bytes dropped, TAB kept", std::string("a\tb\x00\x01\x0e\x0f\x1f\x7f" "c", 11),
       {{"a\tbc", RunStyle{}}}, "a\tbc"},
      {"UTF-8 C1 controls dropped", "a\xc2\x9b" "31mb\xc2\x85" "c",
       {{"a31mbc", RunStyle{}}}, "a31mbc"},
      {"no C1 control forms across dropped bytes", "a\xc2\x08\x9b" "b\xc2" "\x1b[2K\x9b" "c\xc2",
       {{"a\x9b" "b\x9b" "c", RunStyle{}}}, "a\x9b" "b\x9b" "c"},
      {"UTF-8 text kept", "temp 42\xc2\xb0" "C \xe2\x9c\x93", {{"temp 42\xc2\xb0" "C \xe2\x9c\x93",
                                                                RunStyle{}}},
       "temp 42\xc2\xb0" "C \xe2\x9c\x93"},
      {"stray high bytes kept", "a\xff\x9b" "b", {{"a\xff\x9b" "b", RunStyle{}}}, "a\xff\x9b" "b"},
  };
  // A line counts as plain when stripping changes nothing and it parses to no runs or one default
  // run holding all of it; "show version" is plain, while "a\rb\ac" is not because its stripped
  // form is "abc".
  for (const Case& c : cases) {
    EXPECT_EQ(ParseANSI(c.in), c.segs) << c.name;
    EXPECT_EQ(StripANSI(c.in), c.stripped) << c.name;
    // The shortcut for lines without anything to strip must agree with both.
    const bool plain = c.stripped == c.in && (c.in.empty() || c.segs == std::vector<Segment>{{c.in, RunStyle{}}});
    EXPECT_EQ(IsPlainANSI(c.in), plain) << c.name;
  }
}

TEST(ParseANSI, Colours) {
  const std::string e = "\x1b";
  struct Case {
    std::string seq;  // parameters of one SGR
    std::string fg;
    std::string bg;
  };
  // 31 takes palette entry 1 and 91 entry 9, the same colour as 38;5;9. 38;5;n from 16 walks the
  // 6×6×6 cube, so 16 is "#000000" and 21 "#0000ff", and from 232 a grey ramp. In "38;2;300;-;0"
  // the 300 becomes ff and the "-" becomes 00.
  const std::vector<Case> cases = {
      {"31", "#c96a6a", ""},
      {"37", "#c9c9cf", ""},
      {"91", "#e08a8a", ""},
      {"97", "#f2f2f5", ""},
      {"40", "", "#3a3a42"},
      {"107", "", "#f2f2f5"},
      {"31;39", "", ""},
      {"41;49", "", ""},
      {"38;5;9", "#e08a8a", ""},
      {"38;5;16", "#000000", ""},
      {"38;5;21", "#0000ff", ""},
      {"38;5;196", "#ff0000", ""},
      {"38;5;231", "#ffffff", ""},
      {"38;5;232", "#080808", ""},
      {"38;5;255", "#eeeeee", ""},
      {"38;5;256", "#f8f8f8", ""},
      {"38;5;300", "#ffffff", ""},
      {"38;5;99999999999999", "#ffffff", ""},
      {"48;5;124", "", "#af0000"},
      {"38;2;300;-;0", "#ff0000", ""},
      {"38;2;18;52;86", "#123456", ""},
      {"48;2;1;2;3;38;5;196", "#ff0000", "#010203"},
      {"31;38;5", "#c96a6a", ""},      // a lone 38;5 changes nothing
      {"31;38;5;x", "", ""},           // an index of -1 is the default colour
      {"31;38", "#c96a6a", ""},
      {"1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;32", "#9fb08e", ""},
  };
  for (const Case& c : cases) {
    auto segs = ParseANSI(e + "[" + c.seq + "mX");
    ASSERT_EQ(segs.size(), 1u) << c.seq;
    EXPECT_EQ(segs[0].SGR.Fg, c.fg) << c.seq;
    EXPECT_EQ(segs[0].SGR.Bg, c.bg) << c.seq;
  }
}

TEST(ParseANSI, ShortExtendedColourLeavesFollowingCodes) {
  // With only three codes after 38;2 the 38 alone is consumed and the rest
  // are read as ordinary codes: 2 is faint, 1 bold.
  auto segs = ParseANSI("\x1b[38;2;1;2mX");
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0].SGR.Fg, "");
  EXPECT_TRUE(segs[0].SGR.Faint);
  EXPECT_TRUE(segs[0].SGR.Bold);
}

// 32 gives palette entry 2 ("#9fb08e") to the port name, 0 resets so the middle text is one
// default run, and 1 makes the last word bold.
TEST(ParseANSI, SwitchLine) {
  auto segs = ParseANSI(
      "\x1b[32mGi1/0/1\x1b[0m  up  connected  1000baseTX  a-1G  \x1b[1muplink\x1b[0m");
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0], (Segment{"Gi1/0/1", fg("#9fb08e")}));
  EXPECT_EQ(segs[1], (Segment{"  up  connected  1000baseTX  a-1G  ", RunStyle{}}));
  EXPECT_EQ(segs[2], (Segment{"uplink", bold()}));
}

// The palette is read when a line is parsed. A line parsed before SetANSIPalette keeps the old
// colour, while later lines get the new entries: 94 maps to entry 12, and both 31 and 38;5;1 map
// to entry 1.
TEST_F(ANSIColours, PaletteReplacementAppliesToLaterLines) {
  ANSIPaletteTable t = DefaultANSIPalette();
  t[1] = "#112233";
  t[12] = "#445566";
  auto before = ParseANSI("\x1b[31mX");
  SetANSIPalette(t);
  auto after = ParseANSI("\x1b[31mX\x1b[94mY\x1b[38;5;1mZ");
  EXPECT_EQ(before[0].SGR.Fg, "#c96a6a");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].SGR.Fg, "#112233");
  EXPECT_EQ(after[1].SGR.Fg, "#445566");
  EXPECT_EQ(after[2].SGR.Fg, "#112233");
  EXPECT_EQ(ANSIPalette(), t);
}

TEST_F(ANSIColours, TerminalColoursReplaceOnlyGivenOnes) {
  EXPECT_EQ(CurrentTerminalColors().Bg, "#0b0c10");
  EXPECT_EQ(CurrentTerminalColors().Fg, "#dedee2");
  SetTerminalColors("#101010", "");
  EXPECT_EQ(CurrentTerminalColors().Bg, "#101010");
  EXPECT_EQ(CurrentTerminalColors().Fg, "#dedee2");
  SetTerminalColors("", "#fefefe");
  EXPECT_EQ(CurrentTerminalColors().Bg, "#101010");
  EXPECT_EQ(CurrentTerminalColors().Fg, "#fefefe");
}

TEST_F(ANSIColours, ReadersSeeWholeTablesWhileThemesChange) {
  // Two tables whose entries 1 and 2 differ; a line that uses both must get
  // both from the same table.
  ANSIPaletteTable a = DefaultANSIPalette();
  ANSIPaletteTable b = DefaultANSIPalette();
  a[1] = "#aa0001";
  a[2] = "#aa0002";
  b[1] = "#bb0001";
  b[2] = "#bb0002";
  SetANSIPalette(a);
  std::atomic<bool> stop{false};
  // Flips between tables a and b, and between two backgrounds, until stop is set; stop is only set
  // after every reader has finished.
  std::jthread writer([&] {
    for (int i = 0; !stop.load(); ++i) {
      SetANSIPalette(i % 2 == 0 ? a : b);
      SetTerminalColors(i % 2 == 0 ? "#000001" : "#000002", "");
    }
  });
  std::vector<std::jthread> readers;
  std::atomic<int> mixed{0};
  for (int r = 0; r < 3; ++r) {
    // Each parse uses entries 1 and 2 together, so foreground and background must share a prefix
    // such as "#aa"; "#aa0001" with "#bb0002" counts as mixed. A background that is not exactly
    // seven characters long counts as a torn read.
    readers.emplace_back([&] {
      for (int i = 0; i < 3000; ++i) {
        auto segs = ParseANSI("\x1b[31;42mX");
        if (segs.size() != 1 || segs[0].SGR.Fg.substr(0, 3) != segs[0].SGR.Bg.substr(0, 3)) {
          ++mixed;
        }
        std::string bg = CurrentTerminalColors().Bg;
        if (bg.size() != 7) ++mixed;
      }
    });
  }
  // Destroying the jthreads joins every reader, so all reads end before the writer is stopped.
  readers.clear();
  stop = true;
  writer.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace trel::style
