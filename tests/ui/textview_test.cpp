/*
 * Checks `TextView`, a scroll-back pane of plain text lines. append trims trailing blanks, expands
 * tabs, drops escape and control sequences and keeps the newest 20000 lines, and search hits stay
 * on line indexes that shift as old lines leave. scroll counts lines up from the newest line and
 * follow pins the view to the bottom; setQuery, jumpToHit and clear change hits, scroll and follow
 * together. findFold and foldLower match without regard to case and map the span back onto the
 * line's original bytes. The render tests turn colour off so rows compare as plain text.
 */
#include "ui/textview.hpp"

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::ui {
namespace {

using Lines = std::vector<std::string>;

TEST(TextView, KeepsTheNewest20000Lines) {
  TextView v;
  Lines many;
  for (int i = 1; i <= 20001; ++i) many.push_back("line " + std::to_string(i));
  v.setQuery("line 2");
  v.append(many);
  ASSERT_EQ(v.lines.size(), 20000u);
  EXPECT_EQ(v.lines.front(), "line 2");
  EXPECT_EQ(v.lines.back(), "line 20001");
  // Hits refer to the lines that remain.
  ASSERT_FALSE(v.hits.empty());
  EXPECT_EQ(v.hits.front(), 0);
  for (int h : v.hits) EXPECT_NE(v.lines[static_cast<size_t>(h)].find("line 2"), std::string::npos);
  // One more line, one at a time: the oldest goes and the hits follow.
  v.append(std::string("line 2 again"));
  EXPECT_EQ(v.lines.front(), "line 3");
  EXPECT_EQ(v.hits.back(), 19999);
  for (int h : v.hits) EXPECT_NE(v.lines[static_cast<size_t>(h)].find("line 2"), std::string::npos);
}

TEST(TextView, AppendCutsTrailingBlanksAndMakesOutsideTextPlain) {
  struct Case {
    std::string in, want;
  };
  // Tabs stop every 8 cells. "ab\tc" puts c at column 8, and 日本 takes 4 cells from 16 to 19, so
  // the tab after it adds 4 blanks. A leading tab then " a b" gives 9 blanks before "a".
  const std::vector<Case> cases = {
      {"text \r\t", "text"},
      {"   ", ""},
      {"\t a b \t", "         a b"},
      {"ab\tc\t日本\td", "ab      c       日本    d"},
      {"\x1b[31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07rest", "rest"},
      {"bell\x07 \r", "bell"},
      {"c1 \xc2\x9b" "2J", "c1 2J"},
      {"wide 日本 é", "wide 日本 é"},
  };
  for (const auto& c : cases) {
    TextView v;
    v.append(Lines{c.in});
    ASSERT_EQ(v.lines.size(), 1u) << c.in;
    EXPECT_EQ(v.lines[0], c.want) << c.in;
    for (char ch : v.lines[0]) {
      EXPECT_NE(ch, '\x1b');
      EXPECT_NE(ch, '\r');
      EXPECT_NE(ch, '\x07');
    }
  }
}

TEST(TextView, FollowAndScrolling) {
  TextView v;
  // A fresh view has follow off, and scrolling an empty view changes neither scroll nor follow.
  v.scrollBy(-5, 1);  // empty: nothing changes
  EXPECT_EQ(v.scroll, 0);
  EXPECT_FALSE(v.follow);
  v.append(Lines{"a", "b", "c", "d"});
  // A negative step moves away from the newest line. A positive step past the bottom clamps to 0
  // and turns follow back on.
  v.scrollBy(-2, 1);
  EXPECT_EQ(v.scroll, 2);
  EXPECT_FALSE(v.follow);
  v.append(Lines{"e"});
  EXPECT_EQ(v.scroll, 2);  // not following: stays put
  v.scrollBy(5, 1);
  EXPECT_EQ(v.scroll, 0);
  EXPECT_TRUE(v.follow);
  v.scrollBy(-3, 1);
  v.follow = true;
  v.append(Lines{"f"});
  EXPECT_EQ(v.scroll, 0);
  // Six lines in a 4-row view can scroll back at most 2; 40 rows hold them all, so nothing can
  // scroll.
  EXPECT_EQ(v.maxScroll(4), 2);
  EXPECT_EQ(v.maxScroll(40), 0);
}

TEST(TextView, SearchFromTwoBytesIgnoringCase) {
  TextView v;
  v.append(Lines{"Alpha beta", "gamma", "BETA max", "delta"});
  // A one-byte query finds nothing; matching starts at two bytes.
  v.setQuery("b");
  EXPECT_TRUE(v.hits.empty());
  v.setQuery("be");
  EXPECT_EQ(v.hits, (std::vector<int>{0, 2}));
  v.setQuery("BE");
  EXPECT_EQ(v.hits, (std::vector<int>{0, 2}));
  // Non-ASCII letters fold too.
  v.append(Lines{"ÄRGER im Büro"});
  v.setQuery("är");
  EXPECT_EQ(v.hits, (std::vector<int>{4}));
}

TEST(TextView, JumpToHitWrapsBothWays) {
  TextView v;
  Lines ls;
  for (int i = 0; i < 100; ++i) ls.push_back(i % 25 == 0 ? "hit " + std::to_string(i) : "x");
  v.follow = true;
  v.append(ls);
  v.setQuery("hit");
  ASSERT_EQ(v.hits, (std::vector<int>{0, 25, 50, 75}));
  EXPECT_EQ(v.hitIdx, 0);
  v.jumpToHit(-1, 10);
  EXPECT_EQ(v.hitIdx, 3);
  EXPECT_EQ(v.scroll, 100 - 75 - 5);
  EXPECT_FALSE(v.follow);
  v.jumpToHit(1, 10);
  EXPECT_EQ(v.hitIdx, 0);
  // Hit 0 would give 100−0−5 = 95, but that is clamped to 90 (100 lines minus 10 rows).
  EXPECT_EQ(v.scroll, 90);  // the first line is at the top: no further back than the view draws
  v.jumpToHit(1, 7);
  EXPECT_EQ(v.scroll, 100 - 25 - 3);

  // Without hits nothing changes, following included.
  TextView w;
  w.follow = true;
  w.append(Lines{"a", "b"});
  w.setQuery("zz");
  w.jumpToHit(1, 10);
  EXPECT_TRUE(w.follow);
  EXPECT_EQ(w.scroll, 0);
}

TEST(TextView, ClearDropsHitsAndResumesFollowing) {
  TextView v;
  v.append(Lines{"abc", "abd"});
  v.setQuery("ab");
  v.jumpToHit(1, 2);
  v.clear();
  EXPECT_TRUE(v.lines.empty());
  EXPECT_TRUE(v.hits.empty());
  EXPECT_TRUE(v.query.empty());
  EXPECT_TRUE(v.follow);
  EXPECT_EQ(v.scroll, 0);
  // After clear no hits remain, so jumpToHit leaves scroll at 0.
  v.jumpToHit(1, 2);  // no stale hit is used
  EXPECT_EQ(v.scroll, 0);
  v.set(Lines{"one"});
  EXPECT_EQ(v.lines, (std::deque<std::string>{"one"}));
}

TEST(FindFold, SpansAreInTheLinesOwnText) {
  struct Case {
    std::string line, query;
    bool found;
    std::string span;
  };
  const std::vector<Case> cases = {
      {"Hello World", "world", true, "World"},
      {"abc", "zz", false, ""},
      // U+0130 lower-cases to one byte shorter, U+023A to one byte longer:
      // the span must still be the original characters.
      {"x\xc4\xb0stanbul", "istan", true, "\xc4\xb0stan"},
      {"\xc8\xba\xc8\xba tail", "tail", true, "tail"},
      {"über ÜBER", "über", true, "über"},
      {"bad \xff byte AB", "ab", true, "AB"},
  };
  for (const auto& c : cases) {
    // The caller folds the query once. findFold returns pos and len in the line's own bytes, so
    // the span covers whole original characters even when folding changes byte length. An invalid
    // byte does not stop the search.
    const FoldMatch m = findFold(c.line, foldLower(c.query));
    EXPECT_EQ(m.found, c.found) << c.line;
    if (m.found) {
      EXPECT_EQ(c.line.substr(m.pos, m.len), c.span) << c.line;
    }
  }
}

// Renders with colour off and the unicode glyphs: rows are plain text.
class TextViewRender : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    style::SetGlyphs("unicode");
    th = newTheme("dark");
  }
  void TearDown() override { style::SetColorProfile(style::Profile::kTrueColor); }
  // Splits the rendered string on newlines; text after the last newline, even if empty, becomes
  // the final row.
  std::vector<std::string> rows(TextView& v, int w, int h) {
    std::vector<std::string> out;
    const std::string s = v.render(*th, w, h);
    size_t at = 0;
    while (true) {
      const size_t nl = s.find('\n', at);
      out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  ThemePtr th;
};

TEST_F(TextViewRender, ShortViewsAndTheEmptyView) {
  TextView v;
  EXPECT_EQ(v.render(*th, 0, 5), "");
  EXPECT_EQ(v.render(*th, 5, 0), "");
  // An empty view draws a blank row and then the indented "nothing yet" note, not a full-height
  // block.
  EXPECT_EQ(rows(v, 20, 10), (Lines{"", "  nothing yet"}));
  v.append(Lines{"one", "two", "three"});
  const Lines got = rows(v, 10, 10);
  ASSERT_EQ(got.size(), 10u);
  // Rows have a two-cell left margin and are padded to the full width; rows below the last line
  // are empty strings.
  EXPECT_EQ(got[0], "  one     ");
  EXPECT_EQ(got[2], "  three   ");
  for (size_t i = 3; i < got.size(); ++i) EXPECT_EQ(got[i], "") << i;
}

TEST_F(TextViewRender, WindowScrollAndClamp) {
  TextView v;
  Lines ls;
  for (int i = 0; i < 10; ++i) ls.push_back("l" + std::to_string(i));
  v.append(ls);
  EXPECT_EQ(rows(v, 6, 3), (Lines{"  l7  ", "  l8  ", "  l9  "}));
  v.scrollBy(-2, 3);
  EXPECT_EQ(rows(v, 6, 3), (Lines{"  l5  ", "  l6  ", "  l7  "}));
  // Scrolled far past the top: the offset stops at the oldest line, so one
  // step toward the newest line moves at once.
  v.scrollBy(-100, 3);
  EXPECT_EQ(rows(v, 6, 3), (Lines{"  l0  ", "  l1  ", "  l2  "}));
  // Ten lines in three rows: the furthest scroll is 10−3 = 7.
  EXPECT_EQ(v.scroll, 7);
  v.scrollBy(1, 3);
  EXPECT_EQ(rows(v, 6, 3), (Lines{"  l1  ", "  l2  ", "  l3  "}));
}

TEST_F(TextViewRender, CutsByCellsAndHighlightsTheMatch) {
  TextView v;
  v.append(Lines{"abcdefghijkl", "日本語のテキスト", "find The needle here"});
  const Lines plain = rows(v, 10, 3);
  EXPECT_EQ(plain[0], "  abcdefg…");
  // Width 10 minus the margin leaves 8 cells. 日本語 takes 6 and the ellipsis 1; the next wide
  // character would need 2 more, so a blank fills the last cell.
  EXPECT_EQ(plain[1], "  日本語… ");  // a wide character that would overflow is left out
  for (const auto& r : plain) EXPECT_EQ(width(r), 10) << r;

  style::SetColorProfile(style::Profile::kTrueColor);
  th = newTheme("dark");
  v.setQuery("tHE");
  const Lines lit = rows(v, 40, 3);
  // The highlight wraps the line's own "The", not the query's "tHE".
  const std::string want = th->inverse("The");
  EXPECT_NE(lit[2].find("find " + want + " needle here"), std::string::npos) << lit[2];
  EXPECT_EQ(lit[0].find(want), std::string::npos);
  for (const auto& r : lit) EXPECT_EQ(width(r), 40) << r;
  // A one-letter query highlights nothing.
  v.setQuery("t");
  // One letter is below the two-byte minimum, so setQuery finds no hits and nothing is inverted.
  EXPECT_EQ(rows(v, 40, 3)[2].find(want), std::string::npos);
}

}  // namespace
}  // namespace trel::ui
