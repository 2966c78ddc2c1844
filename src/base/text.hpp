// Small text helpers: widths counted in code points, white space as
// Unicode defines it, invalid UTF-8 bytes read one at a time as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trel::base {

inline constexpr char32_t kRuneError = 0xFFFD;

// One decoded rune and the bytes it took. An invalid or truncated sequence
// (overlong forms, surrogates and values above U+10FFFF included) gives
// {kRuneError, 1}; an empty input gives {kRuneError, 0}.
struct DecodedRune {
  char32_t rune;
  int size;
};
DecodedRune DecodeRune(std::string_view s);

// Appends r as UTF-8; an invalid rune (surrogate, above U+10FFFF) as U+FFFD.
void AppendRune(std::string& out, char32_t r);

// True when s is valid UTF-8.
bool ValidUTF8(std::string_view s);

// Number of code points, each invalid byte counting as one.
size_t CodePoints(std::string_view s);

// s followed (PadRight, "%-18s") or preceded (PadLeft, "%18s") by blanks up
// to `width` code points; a longer text is returned whole, never cut.
std::string PadRight(std::string_view s, size_t width);
std::string PadLeft(std::string_view s, size_t width);

// True for white space: \t \n \v \f \r, blank, U+0085, U+00A0 and
// the Unicode space separators (U+1680, U+2000-U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000).
bool IsSpaceRune(char32_t r);

// s without leading and trailing white space (IsSpaceRune); a view into s.
std::string_view TrimSpace(std::string_view s);

// s split around runs of white space (IsSpaceRune); no empty items. The
// items are views into s.
std::vector<std::string_view> Fields(std::string_view s);

// The lines of s, split at "\n"; a final line feed ends the last line
// rather than starting an empty one, and an empty s has no lines. The items
// are views into s.
std::vector<std::string_view> SplitLines(std::string_view s);
// s split at every sep, each part kept: an empty s is one empty part, and a
// sep at the end leaves an empty last part. The items are views into s.
std::vector<std::string_view> Split(std::string_view s, char sep);
// The lines joined with "\n" between them (none after the last).
std::string JoinLines(const std::vector<std::string>& lines);

// ASCII letters lower-cased, every other byte unchanged.
std::string ToLowerASCII(std::string_view s);

// s lower-cased rune by rune (Unicode simple lower case, never a change of
// length in runes); an invalid byte becomes U+FFFD.
std::string ToLower(std::string_view s);

// Equal when ASCII letters are compared ignoring case (other bytes exactly).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Equal under Unicode simple case folding, rune by rune ("Straße" vs
// "STRASSE" is false: one rune never folds to two).
bool EqualFold(std::string_view a, std::string_view b);

inline bool HasPrefix(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}
inline bool HasSuffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace trel::base
