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

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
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

}  // namespace trel::style
