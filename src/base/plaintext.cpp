#include "base/plaintext.hpp"

namespace trel::base {
namespace {

// Length of the control character at s[i], or 0 when there is none.
size_t controlAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if ((c < 0x20 && c != '\t') || c == 0x7f) return 1;
  if (c == 0xc2) {
    if (i + 1 == s.size()) return 1;
    const auto d = static_cast<unsigned char>(s[i + 1]);
    if (d >= 0x80 && d <= 0x9f) return 2;
    // A lead byte without its continuation would pair with the next byte
    // kept once what stands between them is removed ("\xc2\x01\x9b" must
    // not become a CSI), so it goes too.
    if (d < 0x80 || d > 0xbf) return 1;
  }
  return 0;
}

}  // namespace

std::string PlainText(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && controlAt(s, i) == 0) ++i;
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size());
  while (i < s.size()) {
    if (const size_t n = controlAt(s, i)) {
      i += n;
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

}  // namespace trel::base
