#include "style/width.hpp"

#include <utf8proc.h>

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

// Shared walk of both widths; escapes true skips escape sequences.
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
      width += (b >= 0x20 && b < 0x7f) ? 1 : 0;
      ++i;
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

size_t EscapeLen(std::string_view text, size_t i) {
  const size_t n = text.size();
  if (i + 1 >= n) return n - i;  // a lone ESC at the end
  const char kind = text[i + 1];
  size_t j = i + 2;
  if (kind == '[') {
    while (j < n && static_cast<unsigned char>(text[j]) >= 0x20 && static_cast<unsigned char>(text[j]) <= 0x3f) ++j;
    return (j < n ? j + 1 : j) - i;  // the first byte past the parameters is the final one
  }
  if (kind == ']') {
    while (j < n && text[j] != '\x07' && text[j] != '\x1b') ++j;
    if (j < n && text[j] == '\x07') ++j;  // an ESC ends it but starts the next pair
    return j - i;
  }
  return 2;
}

}  // namespace trel::style
