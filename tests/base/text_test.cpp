/*
 * Tests the UTF-8 text helpers against fixed tables: decoding one rune with its byte size,
 * encoding with replacement, counting code points, padding, trimming, splitting, and ASCII-only
 * versus full case folding. The recurring rule is that an invalid byte decodes as the replacement
 * rune with size 1 and never swallows the bytes after it. Trimming and splitting leave such a byte
 * in place rather than drop it.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::base {
namespace {

TEST(DecodeRune, GoRules) {
  struct Case {
    std::string in;
    char32_t rune;
    int size;
  };
  // Empty input gives the error rune with size 0, unlike a bad byte, which gives size 1. Overlong
  // forms, surrogates, values above U+10FFFF, leads above F4 and truncated sequences all fail at
  // their first byte.
  const Case cases[] = {
      {"", kRuneError, 0},
      {"a", U'a', 1},
      {"\xc3\xa9", 0xE9, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xef\xbf\xbd", 0xFFFD, 3},
      {"\x80", kRuneError, 1},
      {"\xc0\x80", kRuneError, 1},
      {"\xc3", kRuneError, 1},
      {"\xe0\x80\x80", kRuneError, 1},
      {"\xed\xa0\x80", kRuneError, 1},
      {"\xf4\x90\x80\x80", kRuneError, 1},
      {"\xf5\x80\x80\x80", kRuneError, 1},
      {"\xe2\x82", kRuneError, 1},
  };
  for (const Case& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
}

TEST(AppendRune, EncodesAndReplacesInvalid) {
  struct Case {
    char32_t r;
    std::string want;
  };
  // Surrogates and values past U+10FFFF cannot be encoded, so the three-byte replacement character
  // is written instead.
  const Case cases[] = {
      {U'a', "a"}, {0xE9, "\u00e9"}, {0x20AC, "\u20ac"}, {0x1F600, "\U0001F600"},
      {0xD800, "\uFFFD"}, {0x110000, "\uFFFD"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRune(out, c.r);
    EXPECT_EQ(out, c.want);
  }
}

TEST(CodePoints, CountsRunesAndInvalidBytes) {
  struct Case {
    std::string in;
    size_t want;
  };
  const Case cases[] = {
      {"", 0}, {"abc", 3}, {"\u00e9t\u00e9", 3}, {"\u65e5\u672c\u8a9e", 3}, {"\U0001F600!", 2},
      {"\xff\xfe", 2}, {"a\xe2\x82", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(CodePoints(c.in), c.want) << c.in;
  EXPECT_TRUE(ValidUTF8("caf\u00e9"));
  EXPECT_FALSE(ValidUTF8("caf\xe9"));
}

TEST(Pad, WidthInCodePointsNeverCuts) {
  struct Case {
    std::string in;
    size_t width;
    std::string right, left;
  };
  // Width counts code points, not bytes or display columns: two CJK characters count as 2 and get
  // two spaces to reach 4. Input already at or over the width comes back unchanged, never cut.
  const Case cases[] = {
      {"ab", 5, "ab   ", "   ab"},
      {"", 2, "  ", "  "},
      {"\u65e5\u672c", 4, "\u65e5\u672c  ", "  \u65e5\u672c"},
      {"caf\u00e9", 5, "caf\u00e9 ", " caf\u00e9"},
      {"abcdef", 3, "abcdef", "abcdef"},
      {"abc", 3, "abc", "abc"},
      {"abc", 0, "abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PadRight(c.in, c.width), c.right) << c.in;
    EXPECT_EQ(PadLeft(c.in, c.width), c.left) << c.in;
  }
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Only decoded Unicode white space is trimmed. A lone 0x85 byte is not NEL, a zero-width space
  // is not space, and a dangling lead byte stays.
  const Case cases[] = {
      {"", ""},
      {"  \t\n", ""},
      {"\t a b \n", "a b"},
      {"\v\f\rx\r\n", "x"},
      {"\u00a0x\u3000", "x"},
      {"\u0085x\u2029", "x"},
      {"\u200bx", "\u200bx"},
      {"\x85x", "\x85x"},
      {"x\xc2", "x\xc2"},
      {" \u65e5 ", "\u65e5"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Fields, SplitsOnRunsOfSpace) {
  struct Case {
    std::string in;
    std::vector<std::string_view> want;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {" a  b\tc \n", {"a", "b", "c"}},
      {"x\u00a0y\u2003z", {"x", "y", "z"}},
      {"\xff \xfe", {"\xff", "\xfe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Fields(c.in), c.want) << c.in;
}

TEST(Split, KeepsEveryPartEmptyOnesToo) {
  struct Case {
    std::string in;
    std::vector<std::string_view> want;
  };
  // Split returns one more part than there are separators, so empty input gives one empty part and
  // a trailing newline gives a trailing empty part; a carriage return stays with its line.
  const Case cases[] = {
      {"", {""}},
      {"a", {"a"}},
      {"a\n", {"a", ""}},
      {"\n\nb", {"", "", "b"}},
      {"a\r\nb", {"a\r", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.in, '\n'), c.want) << c.in;
}

// The ASCII helpers leave non-ASCII bytes alone, so accented capitals are neither lowered nor
// matched.
TEST(Case, ASCIIHelpers) {
  EXPECT_EQ(ToLowerASCII("Core-1 \u00c9"), "core-1 \u00c9");
  EXPECT_TRUE(EqualFoldASCII("Core-1", "cORE-1"));
  EXPECT_FALSE(EqualFoldASCII("core", "cores"));
  EXPECT_FALSE(EqualFoldASCII("\u00e9", "\u00c9"));
  EXPECT_TRUE(HasPrefix("template:x", "template:"));
  EXPECT_FALSE(HasPrefix("temp", "template:"));
  EXPECT_TRUE(HasSuffix("data.json", ".json"));
  EXPECT_FALSE(HasSuffix("json", "data.json"));
}

TEST(EqualFold, AsGoStringsEqualFold) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // Kelvin sign, long s and final sigma fold to their letters. Sharp s does not expand to SS, and
  // dotted and dotless i do not match plain i. Two different invalid bytes compare equal because
  // both decode as the replacement rune.
  const Case cases[] = {
      {"Go", "GO", true},
      {"core-1", "Core-1", true},
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"", "", true},
      {"\u00e9", "\u00c9", true},
      {"Stra\u00dfe", "STRASSE", false},
      {"\u00df", "\u1e9e", true},
      {"k", "\u212a", true},
      {"K", "\u212a", true},
      {"s", "\u017f", true},
      {"\u03c3", "\u03c2", true},
      {"\u03a3", "\u03c2", true},
      {"i", "\u0130", false},
      {"I", "\u0131", false},
      {"\u01c5", "\u01c6", true},
      {"\u01c4", "\u01c5", true},
      {"\u1f88", "\u1f80", true},
      {"\xff", "\xfe", true},
      {"\xff", "\uFFFD", true},
      {"\u65e5", "\u65e5", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace trel::base
