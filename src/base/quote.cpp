/*
 * Quotes text rune by rune. ASCII bytes are taken as they stand and other bytes go through
 * DecodeRune; each rune is then backslashed, copied or escaped by number, with IsPrintRune
 * deciding which. HasControl is a lighter scan that QuoteIfControl uses to decide whether quoting
 * is needed at all.
 */
#include "base/quote.hpp"

#include <utf8proc.h>

#include "base/text.hpp"

namespace trel::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` lower-case hex digits, most significant first; for example, v=0x7 with 2
// digits gives "07", and with 4 gives "0007".
void appendHex(std::string& out, char32_t v, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
}

}  // namespace

bool IsPrintRune(char32_t r) {
  // ASCII is settled without utf8proc: only the space and 0x21-0x7E print, so the tab, other C0
  // bytes and DEL do not.
  if (r == ' ') return true;
  if (r < 0x80) return r > 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  // Any category not listed (other spaces, line and paragraph separators, controls, formats,
  // surrogates, private use, unassigned) falls to default and counts as not printable.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(r))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN: case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC: case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE: case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    default:
      return false;
  }
}

void AppendQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    const auto b = static_cast<unsigned char>(s[0]);
    char32_t r = b;
    size_t width = 1;
    if (b >= 0x80) {
      // A valid rune whose lead byte is 0x80 or above always spans more than one byte, so a width
      // of 1 can only mean an undecodable byte.
      DecodedRune d = DecodeRune(s);
      r = d.rune;
      width = static_cast<size_t>(d.size);
      if (width == 1) {  // an invalid byte keeps its value
        out += "\\x";
        appendHex(out, b, 2);
        s.remove_prefix(1);
        continue;
      }
    }
    s.remove_prefix(width);
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrintRune(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < ' ' || r == 0x7F) {
          out += "\\x";
          appendHex(out, r, 2);
        } else if (r < 0x10000) {
          out += "\\u";
          appendHex(out, r, 4);
        } else {
          out += "\\U";
          appendHex(out, r, 8);
        }
    }
  }
  out.push_back('"');
}

bool HasControl(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    // A size of 1 marks a byte that is not UTF-8; C1 controls decode to U+0080-U+009F, as the
    // bytes c2 9b decode to U+009B.
    if (d.size == 1 || (d.rune >= 0x80 && d.rune <= 0x9F)) return true;
    i += static_cast<size_t>(d.size);
  }
  return false;
}

std::string QuoteIfControl(std::string_view s) { return HasControl(s) ? Quote(s) : std::string(s); }

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

}  // namespace trel::base
