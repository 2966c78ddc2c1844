#include "term/render.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"
#include "style/width.hpp"

namespace trel::term {
namespace {

// The text without CSI sequences, for measuring what a row draws.
std::string withoutEscapes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      i += 2;
      while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

TEST(ClipRow, CutsByDisplayWidthKeepingEscapes) {
  struct Case {
    std::string row;
    int width;
    std::string want;
    int cells;
  };
  const std::vector<Case> cases = {
      {"hello", 10, "hello", 5},
      {"hello", 3, "hel", 3},
      {"hello", 0, "", 0},
      {"\x1b[1mbold\x1b[0m rest", 6, "\x1b[1mbold\x1b[0m r", 6},
      {"\x1b[38;2;1;2;3mab", 1, "\x1b[38;2;1;2;3ma", 1},
      {"日本語", 5, "日本", 4},  // the third wide character would not fit whole
      {"日本語", 6, "日本語", 6},
      {"e\xcc\x81x", 1, "e\xcc\x81", 1},  // a combining mark stays with its letter
      {"a\tb\rc\x07", 10, "abc", 3},      // controls would move the cursor
      {"a\xffz", 5, "a\xef\xbf\xbdz", 3},
      {"a\xc2\x9b" "b", 5, "ab", 2},       // C1 control dropped
      {"ab\x1b[", 5, "ab", 2},             // unfinished escape dropped
      {"ab\x1b", 5, "ab", 2},
      {"a\x1b\xc3\xa9\x1b\rb", 5, "a\xc3\xa9" "b", 3},  // an ESC that starts nothing is dropped alone
      {"x\x1b]0;title\x07y", 5, "xy", 2},
      {"x\x1b]8;;http://h\x1b\\y\x1b(B", 5, "xy", 2},
  };
  for (const auto& c : cases) {
    int cells = -1;
    EXPECT_EQ(ClipRow(c.row, c.width, &cells), c.want) << c.row;
    EXPECT_EQ(cells, c.cells) << c.row;
  }
}

TEST(Renderer, FirstFrameDrawsEveryRowThenOnlyChanges) {
  Renderer r;
  EXPECT_EQ(r.Render("ab\ncd", 5, 3), "\x1b[0m\x1b[1;1Hab\x1b[K\x1b[2;1Hcd\x1b[K\x1b[3;1H\x1b[K");
  EXPECT_EQ(r.Render("ab\ncd", 5, 3), "") << "nothing changed, nothing written";
  EXPECT_EQ(r.Render("ab\nxy", 5, 3), "\x1b[0m\x1b[2;1Hxy\x1b[K");
  EXPECT_EQ(r.Render("ab\nxy\n\x1b[1mz", 5, 3), "\x1b[0m\x1b[3;1H\x1b[1mz\x1b[0m\x1b[K");
  // A change past the window's width is no change on the screen.
  EXPECT_EQ(r.Render("ab\nxy\n\x1b[1mz", 5, 3), "");
  EXPECT_EQ(r.Render("ab\nxy\n\x1b[1mz\nrow beyond the height", 5, 3), "");
  r.Invalidate();
  EXPECT_EQ(r.Render("ab", 5, 1), "\x1b[0m\x1b[1;1Hab\x1b[K");
  EXPECT_EQ(r.Render("ab", 6, 1), "\x1b[0m\x1b[1;1Hab\x1b[K") << "a new size redraws";
}

TEST(Renderer, FullWidthRowIsNotClearedAfter) {
  Renderer r;
  // Clearing from the pending-wrap position would erase the last cell.
  EXPECT_EQ(r.Render("abcdef", 4, 1), "\x1b[0m\x1b[1;1Habcd");
}

TEST(Renderer, WideFramesNeverWrap) {
  std::string tabs;
  for (int i = 0; i < 24; ++i) tabs += "\x1b[7m 日本 tab \x1b[0m│";
  std::string view;
  for (int i = 0; i < 50; ++i) view += tabs + "\n";
  for (int width : {1, 20, 40, 83, 84, 120}) {
    for (int height : {1, 24, 40}) {
      Renderer r;
      std::string out = r.Render(view, width, height);
      // Each row starts with its cursor positioning; rows come in order.
      for (int row = 1; row <= height; ++row) {
        std::string mark = "\x1b[" + std::to_string(row) + ";1H";
        size_t at = out.find(mark);
        ASSERT_NE(at, std::string::npos) << "row " << row << " not drawn at " << width << "x" << height;
        at += mark.size();
        size_t end = row == height ? out.size() : out.find("\x1b[" + std::to_string(row + 1) + ";1H", at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(style::DisplayWidth(withoutEscapes(out.substr(at, end - at))), static_cast<size_t>(width));
      }
      EXPECT_TRUE(base::ValidUTF8(out));
    }
  }
}

}  // namespace
}  // namespace trel::term
