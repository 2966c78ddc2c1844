// ParseANSI and StripANSI on arbitrary device bytes: no crash, no read past
// the input, and nothing but plain text comes out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "style/ansi.hpp"

namespace {

// ESC, other C0 controls, DEL and UTF-8 C1 controls must never survive.
void checkPlain(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && b != '\t') || b == 0x7f) std::abort();
    if (b == 0xc2 && i + 1 < s.size()) {
      const auto c = static_cast<unsigned char>(s[i + 1]);
      if (c >= 0x80 && c <= 0x9f) std::abort();
    }
  }
}

bool validColour(const std::string& c) {
  if (c.empty()) return true;
  if (c.size() != 7 || c[0] != '#') return false;
  for (size_t i = 1; i < 7; ++i) {
    const char h = c[i];
    if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string stripped = trel::style::StripANSI(in);
  checkPlain(stripped);
  if (stripped.size() > in.size()) std::abort();

  std::string joined;
  for (const auto& seg : trel::style::ParseANSI(in)) {
    if (seg.Text.empty()) std::abort();  // runs always carry text
    checkPlain(seg.Text);
    if (!validColour(seg.SGR.Fg) || !validColour(seg.SGR.Bg)) std::abort();
    joined += seg.Text;
  }
  // Both walks drop the same bytes.
  if (joined != stripped) std::abort();
  return 0;
}
