#include "style/width.hpp"

#include <utf8proc.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"

namespace trel::style {

int RuneWidth(char32_t r) {
  if (r < 0x20 || (r >= 0x7f && r < 0xa0)) return 0;
  if (r < 0x7f) return 1;
  if (!utf8proc_codepoint_valid(static_cast<utf8proc_int32_t>(r))) return 1;
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(r));
  return w < 0 ? 0 : w;
}

namespace {

// How many of the eight bytes at p, from the first, are printable ASCII
// (0x20..0x7e: one cell each; no escape, control byte, DEL or start of a
// longer character). The lowest flagged byte is exact: a borrow only
// reaches the bytes after it.
size_t printablePrefix(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  const std::uint64_t below20 = (w - ones * 0x20) & ~w & highs;
  const std::uint64_t del = w ^ (ones * 0x7f);
  const std::uint64_t isDel = (del - ones) & ~del & highs;
  const std::uint64_t flagged = (w & highs) | below20 | isDel;
  return flagged == 0 ? 8 : static_cast<size_t>(std::countr_zero(flagged)) / 8;
}

// Shared walk of both widths; escapes true skips escape sequences. Runs of
// plain ASCII, most of any text, are taken up to eight bytes a step.
template <bool escapes>
size_t widthOf(std::string_view text) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if constexpr (escapes) {
      if (b == 0x1b) {
        i += EscapeLen(text, i);
        continue;
      }
    }
    if (b < 0x80) {  // ASCII without a decode
      size_t run = (b >= 0x20 && b < 0x7f) ? 1 : 0;
      if (run == 1 && std::endian::native == std::endian::little && text.size() - i >= 8) {
        run = printablePrefix(text.data() + i);
      }
      width += run;
      i += run == 0 ? 1 : run;
      continue;
    }
    base::DecodedRune d = base::DecodeRune(text.substr(i));
    width += static_cast<size_t>(RuneWidth(d.rune));
    i += static_cast<size_t>(d.size < 1 ? 1 : d.size);
  }
  return width;
}

}  // namespace

size_t DisplayWidth(std::string_view text) { return widthOf<false>(text); }

size_t StyledWidth(std::string_view text) { return widthOf<true>(text); }

namespace {

struct Escape {
  size_t len;
  bool open;  // runs to the end of the text still waiting for bytes
};

// Escape sequences consume only ASCII bytes (an OSC's text aside), so the
// characters around them decode the same with or without them.
Escape scanEscape(std::string_view text, size_t i) {
  const size_t n = text.size();
  if (i + 1 >= n) return {n - i, true};  // a lone ESC at the end
  const auto kind = static_cast<unsigned char>(text[i + 1]);
  size_t j = i + 2;
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  if (kind == '[') {
    while (j < n && at(j) >= 0x20 && at(j) <= 0x3f) ++j;
    if (j < n && at(j) >= 0x40 && at(j) <= 0x7e) return {j + 1 - i, false};
    return {j - i, j == n};  // any other byte ends it unconsumed
  }
  if (kind == ']') {
    while (j < n && at(j) != 0x07 && at(j) != 0x1b) ++j;
    if (j < n && at(j) == 0x07) return {j + 1 - i, false};
    return {j - i, j == n};  // an ESC ends it and starts the next sequence
  }
  if (kind >= 0x20 && kind <= 0x7e) return {2, false};
  return {1, false};  // ESC before a control or a non-ASCII byte stands alone
}

}  // namespace

size_t EscapeLen(std::string_view text, size_t i) { return scanEscape(text, i).len; }

bool EscapeOpen(std::string_view text, size_t i) { return scanEscape(text, i).open; }

}  // namespace trel::style
