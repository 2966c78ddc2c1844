/*
 * Tests textView, a line buffer that keeps at most the newest 20000 lines and strips trailing
 * blanks and control bytes from each appended line. A case-insensitive query of at least two bytes
 * keeps a list of hit line indices, and the list is shifted when old lines drop off the front. The
 * scroll offset and the follow flag move together: scrolling back to the bottom turns following
 * on, and jumping to a hit turns it off. The last test checks findFold, which reports each match
 * as a byte range of the unfolded line.
 */
#include "tui/textview.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::tui {
namespace {

using Lines = std::vector<std::string>;

TEST(TextView, KeepsTheNewest20000Lines) {
  textView v;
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
  // ESC, BEL and the two-byte C1 introducer are removed, but the bytes of the sequence after them
  // stay as text. For example, "\x1b[31mred" keeps "[31mred".
  const std::vector<Case> cases = {
      {"text \r\t", "text"},
      {"   ", ""},
      {"\t a b \t", "\t a b"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"\x1b]0;title\x07rest", "]0;titlerest"},
      {"bell\x07 \r", "bell"},
      {"c1 \xc2\x9b" "2J", "c1 2J"},
      {"wide 日本 é", "wide 日本 é"},
  };
  for (const auto& c : cases) {
    textView v;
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
  textView v;
  v.scrollBy(-5);  // empty: nothing changes
  EXPECT_EQ(v.scroll, 0);
  EXPECT_FALSE(v.follow);
  v.append(Lines{"a", "b", "c", "d"});
  // A negative step moves away from the bottom, so four lines scrolled by -2 give offset 2 with
  // follow still off.
  v.scrollBy(-2);
  EXPECT_EQ(v.scroll, 2);
  EXPECT_FALSE(v.follow);
  v.append(Lines{"e"});
  EXPECT_EQ(v.scroll, 2);  // not following: stays put
  v.scrollBy(5);
  EXPECT_EQ(v.scroll, 0);
  EXPECT_TRUE(v.follow);
  v.scrollBy(-3);
  v.follow = true;
  v.append(Lines{"f"});
  EXPECT_EQ(v.scroll, 0);
  // There are six lines now: a height of 4 leaves 6 - 4 = 2 lines to scroll, and a height of 40
  // shows everything, so the result is 0.
  EXPECT_EQ(v.maxScroll(4), 2);
  EXPECT_EQ(v.maxScroll(40), 0);
}

TEST(TextView, SearchFromTwoBytesIgnoringCase) {
  textView v;
  v.append(Lines{"Alpha beta", "gamma", "BETA max", "delta"});
  // A one-byte query yields no hits. Searching starts only at two bytes.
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
  textView v;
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
  EXPECT_EQ(v.scroll, 95);
  // With a height of 7 the half is 3 by integer division, so hit 25 gives 100 - 25 - 3 = 72.
  v.jumpToHit(1, 7);
  EXPECT_EQ(v.scroll, 100 - 25 - 3);

  // Without hits nothing changes, following included.
  textView w;
  w.follow = true;
  w.append(Lines{"a", "b"});
  w.setQuery("zz");
  w.jumpToHit(1, 10);
  EXPECT_TRUE(w.follow);
  EXPECT_EQ(w.scroll, 0);
}

TEST(TextView, ClearDropsHitsAndResumesFollowing) {
  textView v;
  v.append(Lines{"abc", "abd"});
  v.setQuery("ab");
  v.jumpToHit(1, 2);
  v.clear();
  EXPECT_TRUE(v.lines.empty());
  EXPECT_TRUE(v.hits.empty());
  EXPECT_TRUE(v.query.empty());
  EXPECT_TRUE(v.follow);
  EXPECT_EQ(v.scroll, 0);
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
    // The query is folded first, but m.pos and m.len index the original line, so substr returns
    // its own bytes even when folding changes their length.
    const FoldMatch m = findFold(c.line, foldLower(c.query));
    EXPECT_EQ(m.found, c.found) << c.line;
    if (m.found) {
      EXPECT_EQ(c.line.substr(m.pos, m.len), c.span) << c.line;
    }
  }
}

}  // namespace
}  // namespace trel::tui
