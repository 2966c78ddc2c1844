/*
 * Tests the text-drawing helpers that measure, cut, pad, wrap and centre terminal text, render
 * styled runs, and draw theme boxes, key/value rows, meters, bars and spark graphs. Most results
 * depend on two global settings: the colour profile, which decides whether escape codes and resets
 * are written, and the glyph set, which picks the ellipsis, borders and bar cells. The fixture
 * restores true colour and unicode glyphs around each test, so cases that switch either setting
 * mid-test do not leak into the next test. Several case tables set a glyph set or profile per
 * case, so their order matters.
 */
#include "ui/draw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "style/runs.hpp"
#include "style/ansi_palette.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

using style::Profile;

// Non-finite values check that bar and sparkGraph treat NaN and infinities as empty or as the
// bottom level.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Draw : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(Profile::kTrueColor);
    (void)style::SetGlyphs("unicode");
  }
  void TearDown() override {
    style::SetColorProfile(Profile::kTrueColor);
    (void)style::SetGlyphs("unicode");
  }
};

TEST_F(Draw, Width) {
  EXPECT_EQ(width(""), 0);
  EXPECT_EQ(width("\u65e5\u672c"), 4);
  // Escape sequences take no cells, so only "ab" counts.
  EXPECT_EQ(width("\x1b[1mab\x1b[0m"), 2);
  EXPECT_EQ(width("ab\n\x1b[1mabcd\x1b[0m\nc"), 4);  // the widest line
}

TEST_F(Draw, Trunc) {
  struct Case {
    const char* glyphs;
    std::string s;
    int n;
    std::string want;
  };
  // The unicode ellipsis takes one cell and the ascii ".." takes two. For example, 6 cells give
  // five letters plus one ellipsis cell, while ascii 6 gives four letters plus "..". An invalid
  // byte counts as one cell.
  const std::vector<Case> cases = {
      {"unicode", "", 3, ""},
      {"unicode", "abc", 0, ""},
      {"unicode", "abc", -1, ""},
      {"unicode", "abc", 3, "abc"},
      {"unicode", "abcdefghij", 6, "abcde\u2026"},
      {"unicode", "abcdefghij", 1, "a"},
      {"unicode", "\u65e5\u672c\u8a9e", 4, "\u65e5\u2026"},  // one cell short rather than a split character
      {"unicode", "\u65e5\u672c\u8a9e", 2, "\u2026"},
      {"unicode", "\u65e5\u672c\u8a9e", 6, "\u65e5\u672c\u8a9e"},
      {"unicode", "e\u0301abc", 2, "e\u0301\u2026"},  // a combining accent stays with its letter
      {"unicode", "a\xff" "bcd", 3, "a\xff\u2026"},
      {"ascii", "abcdefghij", 2, "ab"},
      {"ascii", "abcdefghij", 3, "a.."},
      {"ascii", "abcdefghij", 6, "abcd.."},
  };
  for (const Case& c : cases) {
    (void)style::SetGlyphs(c.glyphs);
    EXPECT_EQ(trunc(c.s, c.n), c.want) << c.glyphs << " " << c.s << " " << c.n;
  }
}

TEST_F(Draw, PadAndPadLeft) {
  struct Case {
    std::string s;
    int n;
    std::string left, right;  // pad, padLeft
  };
  // pad cuts like trunc and then fills on the right, and padLeft fills on the left. For example,
  // "日本語" at 4 cells becomes "日…", 3 cells, plus one blank.
  const std::vector<Case> cases = {
      {"abc", 5, "abc  ", "  abc"},
      {"abcdefg", 5, "abcd\u2026", "abcd\u2026"},
      {"\u65e5\u672c\u8a9e", 5, "\u65e5\u672c\u2026", "\u65e5\u672c\u2026"},
      {"\u65e5\u672c\u8a9e", 4, "\u65e5\u2026 ", " \u65e5\u2026"},
      {"", 2, "  ", "  "},
      {"x", 0, "", ""},
      {"x", -3, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pad(c.s, c.n), c.left) << c.s << " " << c.n;
    EXPECT_EQ(padLeft(c.s, c.n), c.right) << c.s << " " << c.n;
  }
}

TEST_F(Draw, FitPartsAndFitStyled) {
  // Empty parts are skipped, so the separator appears only between the parts that are kept.
  EXPECT_EQ(fitParts(" \u00b7 ", 10, {"ab", "", "cd", "efgh"}), "ab \u00b7 cd");
  EXPECT_EQ(fitParts("|", 5, {"ab", "cd"}), "ab|cd");  // exactly n
  EXPECT_EQ(fitParts("|", 3, {"abcd", "x"}), "");      // stops at the first part too wide
  EXPECT_EQ(fitParts("|", 3, {}), "");
  const std::vector<std::string> styled = {"\x1b[1mab\x1b[0m", "\x1b[2mcd\x1b[0m", "e"};
  // fitStyled measures visible cells: 2 + 1 + 2 = 5 fits exactly, and adding " e" would need 7.
  EXPECT_EQ(fitStyled(" ", 5, styled), "\x1b[1mab\x1b[0m \x1b[2mcd\x1b[0m");
  EXPECT_EQ(fitParts(" ", 5, styled), "");  // plain widths count the escape bytes
}

TEST_F(Draw, ListWindow) {
  struct Case {
    int cursor, total, height, start, end;
  };
  // The window keeps the cursor near the middle and is clamped to the list. Cursor 9 with height 5
  // starts at 9 - 2 = 7, cursor 19 is pinned to 15..20, and a height of zero or less gives an
  // empty window.
  const std::vector<Case> cases = {
      {9, 20, 5, 7, 12}, {19, 20, 5, 15, 20}, {0, 3, 5, 0, 3},  {0, 20, 5, 0, 5},  {10, 20, 4, 8, 12},
      {-1, 20, 5, 0, 5},  // nothing selected
      {99, 20, 5, 15, 20}, {0, 0, 5, 0, 0},   {3, 10, 0, 0, 0}, {3, 10, -2, 0, 0}, {5, 5, 5, 0, 5},
  };
  for (const Case& c : cases) {
    const auto [start, end] = listWindow(c.cursor, c.total, c.height);
    EXPECT_EQ(start, c.start) << c.cursor << "/" << c.total << "/" << c.height;
    EXPECT_EQ(end, c.end) << c.cursor << "/" << c.total << "/" << c.height;
  }
}

TEST_F(Draw, SafeTruncStyled) {
  struct Case {
    Profile profile;
    std::string s;
    int n;
    std::string want;
  };
  // Under a colour profile the reset is always appended. Under ascii a reset is added only when an
  // escape survives the cut, and an unfinished sequence is dropped.
  const std::vector<Case> cases = {
      {Profile::kTrueColor, "abc", 5, "abc\x1b[0m"},  // the reset even when nothing is cut
      {Profile::kTrueColor, "abcdef", 3, "abc\x1b[0m"},
      {Profile::kTrueColor, "\x1b[31mabcdef\x1b[0m", 3, "\x1b[31mabc\x1b[0m"},
      {Profile::kTrueColor, "ab\x1b[1mcd", 2, "ab\x1b[1m\x1b[0m"},
      {Profile::kTrueColor, "\u65e5\u672c", 3, "\u65e5\x1b[0m"},
      {Profile::kTrueColor, "a\x1b[31", 5, "a\x1b[0m"},  // an unfinished sequence would swallow the reset
      {Profile::kTrueColor, "a\x1b]0;t", 5, "a\x1b[0m"},
      {Profile::kTrueColor, "a\x1b[31;", 0, "\x1b[0m"},
      {Profile::kTrueColor, "", 3, "\x1b[0m"},
      {Profile::kTrueColor, "abc", 0, "\x1b[0m"},
      {Profile::kTrueColor, "e\u0301x", 1, "e\u0301\x1b[0m"},
      {Profile::kAscii, "abc", 5, "abc"},  // colour off: plain text stays plain
      {Profile::kAscii, "abcdef", 3, "abc"},
      {Profile::kAscii, "\x1b[31mabc", 2, "\x1b[31mab\x1b[0m"},
      {Profile::kAscii, "ab\x1b[31mcd", 1, "a"},
  };
  for (const Case& c : cases) {
    style::SetColorProfile(c.profile);
    EXPECT_EQ(safeTruncStyled(c.s, c.n), c.want) << c.s << " " << c.n;
  }
  // Long runs of plain characters are cut at every width alike, controls
  // and DEL taking no cell.
  style::SetColorProfile(Profile::kTrueColor);
  // The run has 47 visible cells: 8 + 8 + 10 + 10 letters and digits, one é, and 10 capitals. The
  // DEL and 0x01 bytes take no cell.
  const std::string run = "abcdefgh\x7fijklmnop\x01qrstuvwxyz0123456789\u00e9ABCDEFGHIJ";
  for (int n = 0; n <= 50; ++n) {
    std::string want;
    int used = 0;
    for (size_t i = 0; i < run.size(); ++i) {
      const auto b = static_cast<unsigned char>(run[i]);
      // 0xc3 is the lead byte of é, so that character is copied as two bytes and the index skips
      // its second byte.
      const size_t len = b == 0xc3 ? 2 : 1;
      const int w = (b < 0x20 || b == 0x7f) ? 0 : 1;
      // A zero-width control right after the cut point still passes this test. For example, n = 8
      // keeps "abcdefgh" plus the DEL byte.
      if (used + w > n) break;
      used += w;
      want += run.substr(i, len);
      i += len - 1;
    }
    EXPECT_EQ(safeTruncStyled(run, n), want + "\x1b[0m") << n;
    // Past 47 nothing more can be taken, so the width stops growing.
    EXPECT_EQ(width(safeTruncStyled(run, n)), std::min(n, 47)) << n;
  }
}

TEST_F(Draw, PadStyled) {
  EXPECT_EQ(padStyled("ab", 4), "ab  ");
  EXPECT_EQ(padStyled("\x1b[1mab\x1b[0m", 4), "\x1b[1mab\x1b[0m  ");
  EXPECT_EQ(padStyled("abcd", 4), "abcd");
  // padStyled cuts without an ellipsis and ends the cut with a reset.
  EXPECT_EQ(padStyled("abcdef", 4), "abcd\x1b[0m");  // cut without an ellipsis
  // "日本" fills 4 of the 5 cells. The reset follows the cut, and the one blank comes after it.
  EXPECT_EQ(padStyled("\u65e5\u672c\u8a9e", 5), "\u65e5\u672c\x1b[0m ");
  EXPECT_EQ(padStyled("x", 0), "");
  EXPECT_EQ(padStyled("x", -1), "");
  // The unfinished sequence is dropped before padding, so the blanks stay visible.
  EXPECT_EQ(padStyled("ab\x1b[3", 4), "ab  ");  // an unfinished sequence would take in the blanks
  EXPECT_EQ(padStyled("ab\x1b]0;t\x1b", 4), "ab  ");
  EXPECT_EQ(padStyled("ab\x1b[1m", 4), "ab\x1b[1m  ");
  style::SetColorProfile(Profile::kAscii);
  EXPECT_EQ(padStyled("abcdef", 4), "abcd");
}

TEST_F(Draw, RenderSegments) {
  // The terminal colours are used only by reversed runs that have no colours of their own: 0b0c10
  // becomes 11;12;16 as the foreground and dedee2 becomes 222;222;226 as the background.
  style::SetTerminalColors("#0b0c10", "#dedee2");
  using style::Segment;
  using style::RunStyle;
  RunStyle red;
  red.Fg = "#ff0000";
  RunStyle bold;
  bold.Bold = true;
  RunStyle rev;
  rev.Reverse = true;
  const std::vector<Segment> line = {{"ab", red}, {"cdef", {}}};
  // "ab" fills 2 of the 4 cells in red. The unstyled run takes the fallback colour and is cut to
  // "c…".
  EXPECT_EQ(renderSegments(line, 4, "#00ff00"), "\x1b[38;2;255;0;0mab\x1b[0m\x1b[38;2;0;255;0mc\u2026\x1b[0m");
  EXPECT_EQ(renderSegments(line, 2, "#00ff00"), "\x1b[38;2;255;0;0mab\x1b[0m");  // nothing once full
  EXPECT_EQ(renderSegments(line, 9, ""), "\x1b[38;2;255;0;0mab\x1b[0mcdef");     // no padding
  EXPECT_EQ(renderSegments(line, 0, ""), "");
  EXPECT_EQ(renderSegments({{"ab", bold}}, 5, ""), "\x1b[1mab\x1b[0m");
  // A reversed run without colours: terminal background on terminal foreground.
  EXPECT_EQ(renderSegments({{"ab", rev}}, 5, "#00ff00"), "\x1b[38;2;11;12;16;48;2;222;222;226mab\x1b[0m");
  // A C1 control in its UTF-8 form (here CSI) never reaches the terminal.
  EXPECT_EQ(renderSegments({{"a\xc2\x9b" "31mb", {}}}, 9, ""), "a31mb");
  // Tabs are blanks to the next stop of 8, counted across runs.
  EXPECT_EQ(renderSegments({{"ab\tc", {}}, {"\u65e5\td\t", {}}}, 40, ""), "ab      c\u65e5     d       ");
  // The tab expands to 6 blanks, which is cut to fit 4 cells: one blank, then the ellipsis.
  EXPECT_EQ(renderSegments({{"ab\tc", {}}}, 4, ""), "ab \u2026");
  // A plain line keeps no runs: it draws as its text in one default run,
  // an empty one as nothing, and a styled one by its runs alone.
  style::Line plain;
  plain.Raw = "cdef\tx";
  EXPECT_EQ(renderLineRuns(plain, 5, "#00ff00"), renderSegments({{"cdef\tx", {}}}, 5, "#00ff00"));
  EXPECT_EQ(renderLineRuns(plain, 5, "#00ff00"), "\x1b[38;2;0;255;0mcdef\u2026\x1b[0m");
  EXPECT_EQ(renderLineRuns(style::Line{}, 5, "#00ff00"), "");
  style::Line styled;
  styled.Raw = "abcdef";
  styled.Segs = line;
  EXPECT_EQ(renderLineRuns(styled, 4, "#00ff00"), renderSegments(line, 4, "#00ff00"));
  style::SetColorProfile(Profile::kAscii);
  // Under the ascii profile no escapes are written, so the red and the fallback colour both
  // vanish.
  EXPECT_EQ(renderSegments(line, 4, "#00ff00"), "abc\u2026");
}

TEST_F(Draw, Wrap) {
  struct Case {
    std::string text;
    int n;
    std::vector<std::string> want;
  };
  // Runs of blanks collapse to one, trailing empty lines are dropped, and blank lines between
  // paragraphs stay. Below 5 cells the text is only split into lines, which BoxGeometry relies on.
  const std::vector<Case> cases = {
      {"", 10, {""}},
      {"\n\n", 10, {""}},
      {"a b", 4, {"a b"}},  // below 5 cells: as it is
      {"one two\nthree\n\n", 4, {"one two", "three"}},
      {"abcd efghi", 10, {"abcd efghi"}},  // exactly n
      {"abcd efghij", 10, {"abcd", "efghij"}},
      {"  a \t  b  ", 10, {"a b"}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"supercalifragilistic x", 5, {"supercalifragilistic", "x"}},  // a long word stands alone, uncut
      {"\x1b[1mabcd\x1b[0m efghi", 10, {"\x1b[1mabcd\x1b[0m efghi"}},
      {"\u65e5\u672c \u8a9e", 5, {"\u65e5\u672c", "\u8a9e"}},
      {"a b c d e f", 5, {"a b c", "d e f"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wrap(c.text, c.n), c.want) << c.text << " " << c.n;
}

TEST_F(Draw, CenterBlock) {
  struct Case {
    std::string s;
    int w, h;
    std::string want;
  };
  // The top margin is (h - lines) / 2 empty rows and the left margin is (w - width) / 2 blanks.
  // For example, "ab" in 6x3 gets 1 row and 2 blanks, and in 7x4 also 1 row and 2 blanks. No rows
  // or blanks are added below or after.
  const std::vector<Case> cases = {
      {"ab", 6, 3, "\n  ab"},
      {"ab", 7, 4, "\n  ab"},
      {"ab\ncdef", 8, 2, "  ab\n  cdef"},
      {"abcdefgh", 4, 1, "abcdefgh"},  // wider than the area: no blanks
      {"a", 2, 0, "a"},
      {"\x1b[1mab\x1b[0m", 6, 1, "  \x1b[1mab\x1b[0m"},
      {"a\nb\nc", 1, 7, "\n\na\nb\nc"},
  };
  for (const Case& c : cases) EXPECT_EQ(centerBlock(c.s, c.w, c.h), c.want) << c.s;
}

TEST_F(Draw, BoxPlain) {
  style::SetColorProfile(Profile::kAscii);
  ThemePtr th = newTheme("nord");
  // Width and height are inner sizes of at least 4 and 2. Anything smaller draws nothing, and each
  // row is w + 2 cells wide.
  EXPECT_EQ(th->box("T", "", "body", 3, 5, Focus::Off), "");
  EXPECT_EQ(th->box("T", "", "body", 10, 1, Focus::Off), "");
  EXPECT_EQ(th->box("", "", "body", 4, 2, Focus::Off), "\u256d\u2500\u2500\u2500\u2500\u256e\n\u2570\u2500\u2500\u2500\u2500\u256f");
  EXPECT_EQ(th->box("T", "", "body\nlonger than width\nthird", 10, 4, Focus::Off),
            "\u256d T \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256e\n"
            "\u2502body      \u2502\n"
            "\u2502longer tha\u2502\n"  // cut by fill, no ellipsis; the third line is dropped
            "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256f");
  // The title and subtitle share the top border, so "Title sub" is cut to "Title s" to leave room
  // for the dashes.
  EXPECT_EQ(th->box("Title", "sub", "", 12, 3, Focus::On),
            "\u256d Title s \u2500\u2500\u2500\u256e\n"
            "\u2502            \u2502\n"
            "\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256f");
  (void)style::SetGlyphs("ascii");
  // Colour and glyphs are separate: the ascii profile still drew rounded corners, and only the
  // ascii glyph set gives "+" and "|".
  EXPECT_EQ(th->box("", "", "x", 4, 3, Focus::Off), "+----+\n|x   |\n+----+");
  EXPECT_EQ(th->box("Devices", "", "", 5, 2, Focus::Off), "+  ---+\n+-----+");
}

TEST_F(Draw, BoxColoured) {
  ThemePtr nord = newTheme("nord");
  const std::string on = "\x1b[38;2;136;192;208;48;2;52;59;72m";   // BorderOn on Panel
  const std::string off = "\x1b[38;2;63;72;89;48;2;52;59;72m";     // BorderDim on Panel
  const std::string panel = "\x1b[48;2;52;59;72m";
  // Each border piece carries its own style and reset. The body row is padded to 4 cells on the
  // panel background.
  EXPECT_EQ(nord->box("", "", "ab", 4, 3, Focus::On),
            on + "\u256d\x1b[0m" + on + "\u2500\u2500\u2500\u2500\u256e\x1b[0m\n" + on + "\u2502\x1b[0m" + panel +
                "ab  \x1b[0m" + on + "\u2502\x1b[0m\n" + on + "\u2570\u2500\u2500\u2500\u2500\u256f\x1b[0m");
  const std::string top = nord->box("Hi", "", "", 8, 2, Focus::Off);
  EXPECT_EQ(top.substr(0, off.size()), off);
  EXPECT_NE(top.find(" " + nord->strong("Hi") + " "), std::string::npos);  // the title's blanks carry no style
  ThemePtr dark = newTheme("dark");  // no panels: edges without a background
  const std::string corner = "\x1b[38;2;111;111;125m\u256d";
  EXPECT_EQ(dark->box("", "", "", 4, 2, Focus::On).substr(0, corner.size()), corner);
}

// Every row of a box is w + 2 cells and there are h rows, for every size,
// glyph set and profile, whatever the body holds.
TEST_F(Draw, BoxGeometry) {
  const std::string body =
      "plain\n\x1b[31mred text that is far too long for the narrow boxes\x1b[0m\n\u65e5\u672c\u8a9e\u65e5\u672c\ne\u0301\n";
  for (const char* glyphs : {"unicode", "ascii"}) {
    (void)style::SetGlyphs(glyphs);
    for (Profile pr : {Profile::kTrueColor, Profile::kANSI, Profile::kAscii}) {
      style::SetColorProfile(pr);
      for (const char* name : {"dark", "nord", "mono", "paper"}) {
        ThemePtr th = newTheme(name);
        for (int w : {4, 5, 7, 11, 40}) {
          for (int h : {2, 3, 6}) {
            // focusWhen alternates focus with the width, so both border styles go through every
            // size.
            const std::string box = th->box("A long title here", "and a subtitle", body, w, h, focusWhen(w % 2 == 0));
            const auto rows = wrap(box, 1);  // split only
            ASSERT_EQ(static_cast<int>(rows.size()), h) << glyphs << name << w << "x" << h;
            for (const std::string& row : rows) EXPECT_EQ(width(row), w + 2) << glyphs << name << w << "x" << h << row;
          }
        }
      }
    }
  }
}

TEST_F(Draw, KvAndMeter) {
  style::SetColorProfile(Profile::kAscii);
  ThemePtr th = newTheme("nord");
  // Rows are a two-blank indent, the label padded to 5 cells, one blank, then the value padded to
  // 4 with an ellipsis: "123…".
  EXPECT_EQ(th->kv("cpu", "12345678", 5, 4), "  cpu   123\u2026");
  EXPECT_EQ(th->kv("a long label", "v", 4, 3), "  a l\u2026 v  ");
  // Rows are the indent, "cpu " padded to 4, the bar filled to 0.5 × 4 = 2 cells, two blanks, then
  // "50% " padded on the right.
  EXPECT_EQ(th->meter("cpu", 0.5, "50%", Level::OK, 4, 4, 4), "  cpu  \u2588\u2588--  50% ");
  style::SetColorProfile(Profile::kTrueColor);
  EXPECT_EQ(th->kv("k", "v", 2, 2), "  " + th->muted("k ") + " " + th->text("v "));
  const std::vector<std::pair<Level, StyleFn>> levels = {
      {Level::OK, th->goodFn()},
      {Level::Warn, th->warnFn()},
      {Level::Crit, th->dangerFn()},
  };
  for (const auto& [level, state] : levels) {
    // Under colour the label is muted, and the bar and value take the style of the level.
    EXPECT_EQ(th->meter("m", 0.5, "x", level, 1, 2, 1), "  " + th->muted("m") + " " + state("\u2588-") + "  " + state("x"))
        << static_cast<int>(level);
  }
}

TEST_F(Draw, JoinSideBySideAndOneAboveTheOther) {
  EXPECT_EQ(joinHorizontal({}), "");
  EXPECT_EQ(joinHorizontal({"a\nbb"}), "a\nbb");  // one block as it is
  // Each block is padded to its widest row so the next column lines up, and missing rows become
  // blanks of that width.
  EXPECT_EQ(joinHorizontal({"a\nbb", "\x1b[1mX\x1b[0m\nY\nZ"}), "a \x1b[1mX\x1b[0m\nbbY\n  Z");
  EXPECT_EQ(joinHorizontal({"\u65e5\nx", "|\n|"}), "\u65e5|\nx |");
  EXPECT_EQ(joinVertical({}), "");
  EXPECT_EQ(joinVertical({"ab"}), "ab");
  // joinVertical pads every line to the widest line of all the blocks, 3 cells here.
  EXPECT_EQ(joinVertical({"ab\nc", "\x1b[2mdef\x1b[0m"}), "ab \nc  \n\x1b[2mdef\x1b[0m");
  // Boxes beside each other keep their rows whole.
  style::SetColorProfile(Profile::kAscii);
  ThemePtr th = newTheme("dark");
  // The shorter second box has no third row, so that row becomes 8 blanks, the box's full width.
  const std::string two = joinHorizontal({th->box("", "", "", 4, 3, Focus::Off), th->box("", "", "", 6, 2, Focus::Off)});
  EXPECT_EQ(two, "\u256d\u2500\u2500\u2500\u2500\u256e\u256d\u2500\u2500\u2500\u2500\u2500\u2500\u256e\n"
                 "\u2502    \u2502\u2570\u2500\u2500\u2500\u2500\u2500\u2500\u256f\n"
                 "\u2570\u2500\u2500\u2500\u2500\u256f        ");
}

TEST_F(Draw, Bar) {
  struct Case {
    const char* glyphs;
    double fraction;
    int n;
    std::string want;
  };
  const std::string F = "\u2588";
  // The bar fills fraction × n cells, with the last partial cell in eighths. For example, 0.07 ×
  // 10 = 0.7 cells, and 0.7 × 8 = 5.6, which gives step 5. Values above 1 clamp to full, and
  // negative or non-finite values draw empty.
  const std::vector<Case> cases = {
      {"unicode", 0.5, 10, F + F + F + F + F + "-----"},
      {"unicode", 1.2, 4, F + F + F + F},
      {"unicode", 1.0, 3, F + F + F},
      {"unicode", 0.07, 10, "\u258b---------"},  // step 5
      {"unicode", 0.99, 3, F + F + "\u2589"},
      {"unicode", 0, 3, "---"},
      {"unicode", -1, 3, "---"},
      {"unicode", kNaN, 3, "---"},
      {"unicode", kInf, 3, "---"},
      {"unicode", -kInf, 3, "---"},
      {"unicode", 0.5, 0, ""},
      {"unicode", 0.5, -4, ""},
      {"ascii", 0.07, 10, "+---------"},
      {"ascii", 0.5, 4, "##--"},
  };
  for (const Case& c : cases) {
    (void)style::SetGlyphs(c.glyphs);
    const std::string b = bar(c.fraction, c.n);
    EXPECT_EQ(b, c.want) << c.glyphs << " " << c.fraction << " " << c.n;
    // Every bar is exactly n cells wide, and zero wide when n is not positive.
    EXPECT_EQ(width(b), std::max(c.n, 0)) << c.fraction << " " << c.n;
  }
  (void)style::SetGlyphs("unicode");
  EXPECT_EQ(newTheme("dark")->bar(0.5, 2), F + "-");
}

TEST_F(Draw, SparkGraph) {
  struct Case {
    std::vector<double> values;
    double lo, hi;
    int n;
    std::string want;
  };
  // Values are scaled between lo and hi, clamped to the lowest and highest block, and only the
  // last n are drawn. Non-finite values or bounds fall to the lowest block.
  const std::vector<Case> cases = {
      {{5, 6}, 5, 5, 10, "\u2581\u2588"},  // lo = hi: the top is lo + 1
      {{}, 0, 1, 5, ""},
      {{1}, 0, 1, 0, ""},
      {{0, 0.5, 1, 2, -1}, 0, 1, 10, "\u2581\u2584\u2588\u2588\u2581"},
      {{0, 1, 0, 1}, 0, 1, 2, "\u2581\u2588"},  // the last n values
      {{kNaN, kInf, -kInf}, 0, 1, 5, "\u2581\u2581\u2581"},
      {{1}, kNaN, 5, 3, "\u2581"},
      {{1}, -kInf, kInf, 3, "\u2581"},
  };
  for (const Case& c : cases) EXPECT_EQ(sparkGraph(c.values, c.lo, c.hi, c.n), c.want) << c.n;
  (void)style::SetGlyphs("ascii");
  EXPECT_EQ(sparkGraph(std::vector<double>{0, 0.5, 1}, 0, 1, 3), ".=@");
}

TEST_F(Draw, HostTextAndWrapIndex) {
  // hostText removes CSI and OSC sequences, whether ended by BEL or by ESC backslash, along with
  // CR, BEL and the C1 introducer, but keeps tabs and multibyte text.
  EXPECT_EQ(hostText("a\x1b[31mred\x1b[0m\r\x07\xc2\x9bz\ttab"), "aredz\ttab");
  EXPECT_EQ(hostText("\x1b]0;title\x07x\x1b]2;t\x1b\\y"), "xy");
  EXPECT_EQ(hostText("caf\u00e9 \u65e5"), "caf\u00e9 \u65e5");
  // A one-line field: line breaks and tabs are blanks, controls go.
  EXPECT_EQ(oneLine("line1\nline2\x1b[2Jz"), "line1 line2z");
  // oneLine also turns CR and tab into blanks, so "\r\tx" becomes two blanks and "x".
  EXPECT_EQ(oneLine("core\x1b[?1049l\x1b[?1000l\r\tx"), "core  x");
  EXPECT_EQ(oneLine("c1\xc2\x9b" "2J\x7f\x07"), "c12J");
  EXPECT_EQ(oneLine("caf\u00e9 \u65e5"), "caf\u00e9 \u65e5");
  // wrapIndex gives a non-negative remainder: -6 mod 5 = 4 and 7 mod 5 = 2, and a modulus of 0
  // gives 0.
  const std::vector<std::tuple<int, int, int>> cases = {
      {-1, 5, 4}, {5, 5, 0}, {-6, 5, 4}, {7, 5, 2}, {3, 0, 0}, {-1, 1, 0},
  };
  for (const auto& [x, m, want] : cases) EXPECT_EQ(wrapIndex(x, m), want) << x << " mod " << m;
}

}  // namespace
}  // namespace trel::ui
