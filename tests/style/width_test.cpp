#include "style/width.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::style {
namespace {

TEST(DisplayWidth, Cells) {
  struct Case {
    std::string text;
    size_t cells;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"Gi1/0/1 up", 10},
      {"\u2500\u2502\u256d\u2026", 4},       // box drawing and ellipsis are narrow
      {"\u65e5\u672c\u8a9e", 6},             // CJK is wide
      {"\uff21", 2},                         // full-width A
      {"\U0001F642", 2},                     // emoji
      {"e\u0301", 1},                        // combining accent
      {"a\u200bb", 2},                       // zero-width space
      {"a\u200db", 2},                       // zero-width joiner
      {"\u00e9t\u00e9", 3},
      {"a\xff" "b", 3},                      // an undecodable byte as one replacement
      {"a\x01\x7f" "b", 2},                  // control bytes take no cell
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cells) << c.text;
}

TEST(StyledWidth, EscapeSequencesTakeNoCells) {
  struct Case {
    std::string text;
    size_t cells;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"\x1b[31mab\x1b[0m", 2},
      {"\x1b[1;38;2;1;2;3m\u65e5\x1b[0m", 2},
      {"\x1b]0;title\x07" "ab", 2},  // OSC ended by BEL
      {"\x1b]0;title\x1b\\ab", 2},    // OSC ended by ESC backslash
      {"\x1b[31", 0},                   // unterminated: to the end
      {"a\x1b", 1},                     // a lone ESC at the end
      {"\x1b" "Mab", 2},                // ESC and one other byte
      {"\x1b[?25lab", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(StyledWidth(c.text), c.cells) << c.text;
  // The plain measure is unchanged: it has no notion of escapes.
  EXPECT_EQ(DisplayWidth("\x1b[31mab"), 6u);
}

// Plain ASCII is measured eight bytes a step: any other byte, at any offset
// of such a step, is still measured as itself, and an escape still skipped.
TEST(StyledWidth, EveryByteAtEveryOffsetOfAPlainRun) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    for (size_t at = 0; at < 17; ++at) {
      std::string text(17, 'x');
      text[at] = static_cast<char>(b);
      EXPECT_EQ(DisplayWidth(text), 16 + DisplayWidth(one)) << "byte " << b << " at " << at;
    }
  }
  for (size_t at = 0; at < 17; ++at) {
    std::string text(24, 'x');
    text.replace(at, 5, "\x1b[31m");
    EXPECT_EQ(StyledWidth(text), 19u) << "escape at " << at;
    std::string wide(24, 'x');
    wide.replace(at, 3, "\u65e5");  // three bytes, two cells
    EXPECT_EQ(DisplayWidth(wide), 23u) << "wide character at " << at;
  }
}

TEST(StyledWidth, EscapeLenAndOpen) {
  struct Case {
    std::string text;
    size_t at, len;
    bool open;
  };
  const std::vector<Case> cases = {
      {"\x1b[0m", 0, 4, false},
      {"a\x1b[1;31mb", 1, 7, false},
      {"\x1b[", 0, 2, true},
      {"\x1b[31", 0, 4, true},
      {"\x1b", 0, 1, true},
      {"\x1b[3\x01m", 0, 3, false},  // a control ends it unconsumed
      {"\x1b[3\u2026", 0, 3, false},  // so does a non-ASCII character, which stays whole
      {"\x1b]x\x07y", 0, 4, false},
      {"\x1b]x\x1b\\", 0, 3, false},
      {"\x1b]0;title", 0, 9, true},
      {"\x1b(B", 0, 2, false},
      {"\x1b\u2026", 0, 1, false},
      {"\x1b\n", 0, 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeLen(c.text, c.at), c.len) << c.text;
    EXPECT_EQ(EscapeOpen(c.text, c.at), c.open) << c.text;
  }
  // Escapes never split a character: the escape-aware width is never more
  // than the plain one.
  EXPECT_EQ(StyledWidth("\x1b\u2026\u2026"), 2u);
}

}  // namespace
}  // namespace trel::style
