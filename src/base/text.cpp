/*
 * Decodes and encodes UTF-8 by hand and builds the other helpers on DecodeRune, which reads one
 * rune and reports how many bytes it took. ValidUTF8, CodePoints, Fields, ToLower and EqualFold
 * walk a string rune by rune. They step over ASCII bytes directly and call DecodeRune only at a
 * byte of 0x80 or above, so an invalid byte inside a non-empty view advances them by exactly one.
 * White space is judged by IsSpaceRune through two local helpers, which measure a space rune at
 * the start or the end of a view; TrimSpace and Fields use them. Unicode lower-casing and case
 * folding rely on utf8proc, while the ASCII variants do not.
 */
#include "base/text.hpp"

#include <utf8proc.h>

namespace trel::base {

// Worked example: "é" is C3 A9. 0xC3 falls in C2..DF, so need is 1 and r starts as 0x03. 0xA9
// passes the 80..BF check, and (0x03 << 6) | 0x29 gives U+00E9 with size 2.
DecodedRune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  // The accepted range of the second byte depends on the first, which rules
  // out overlong forms, surrogates and values above U+10FFFF.
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t r = 0;
  // 0xC0 and 0xC1 fall through to the else branch because they could only start overlong two-byte
  // forms. Bytes 0x80..0xBF, which are continuation bytes, and 0xF5..0xFF are rejected the same
  // way.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    // These limits narrow the second byte. E0 needs A0..BF, so no three-byte overlong form gets
    // through. ED allows only 80..9F, which keeps out U+D800..U+DFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    // F0 needs 90..BF, so no four-byte overlong form gets through. F4 allows only 80..8F, so the
    // largest rune is U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kRuneError, 1};
  }
  // A truncated sequence reports size 1, even when the bytes that are present are valid
  // continuations, so callers resume at the very next byte.
  if (s.size() < static_cast<size_t>(need) + 1) return {kRuneError, 1};
  for (int i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (i == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return {kRuneError, 1};
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
  // An out-of-range rune becomes U+FFFD and is then written by the three-byte branch below.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // Worked example: U+00E9 gives 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 | 0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    // Only the size-1 error marks invalid input. The correctly encoded U+FFFD (EF BF BD) decodes
    // to kRuneError with size 3 and is still accepted.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += static_cast<size_t>(d.size);
  }
  return true;
}

size_t CodePoints(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      // DecodeRune never returns size 0 here, because the substring is non-empty, so the loop
      // always moves forward.
      i += static_cast<size_t>(DecodeRune(s.substr(i)).size);
    }
    ++n;
  }
  return n;
}

std::string PadRight(std::string_view s, size_t width) {
  std::string out(s);
  // The padding counts code points, not bytes. Example: "é" (2 bytes, 1 code point) padded to
  // width 3 gains 2 blanks and is 4 bytes long.
  const size_t n = CodePoints(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string PadLeft(std::string_view s, size_t width) {
  const size_t n = CodePoints(s);
  std::string out;
  if (n < width) out.assign(width - n, ' ');
  out.append(s);
  return out;
}

bool IsSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The remaining separators, U+2000 to U+200A, form one contiguous range.
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// The size of the white-space rune at the start of s, or 0.
size_t spaceAt(std::string_view s) {
  // An empty view gives size 0. An invalid byte is never white space, so both cases return 0.
  DecodedRune d = DecodeRune(s);
  if (d.size == 0 || (d.rune == kRuneError && d.size == 1)) return 0;
  return IsSpaceRune(d.rune) ? static_cast<size_t>(d.size) : 0;
}

// The size of the white-space rune ending at s's end, or 0.
size_t spaceBefore(std::string_view s) {
  // A rune is at most four bytes: find its first byte.
  size_t start = s.size();
  // The scan walks back over at most four bytes looking for one that is not a continuation byte
  // (10xxxxxx). If all of them are continuation bytes, there is no rune start and the result is 0.
  // Example: U+3000 is E3 80 80. The scan skips the two 0x80 bytes and stops at E3, giving a start
  // of size-3.
  for (size_t k = 1; k <= 4 && k <= s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[s.size() - k]);
    if ((b & 0xC0) != 0x80) {
      start = s.size() - k;
      break;
    }
  }
  if (start == s.size()) return 0;
  DecodedRune d = DecodeRune(s.substr(start));
  // The decoded rune must end exactly at the end of the view. Otherwise the trailing bytes belong
  // to a broken sequence, and nothing is trimmed.
  if (start + static_cast<size_t>(d.size) != s.size()) return 0;
  if (d.rune == kRuneError && d.size == 1) return 0;
  return IsSpaceRune(d.rune) ? static_cast<size_t>(d.size) : 0;
}

// The simple case fold of r: the rune every member of its case orbit maps
// to. Runes whose full fold is several runes keep their simple lower case
// (U+1E9E -> U+00DF), and the Turkish dotted and dotless i fold to
// themselves, as they have no simple folding.
char32_t foldRune(char32_t r) {
  // ASCII folds by plain arithmetic, with no call into utf8proc.
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
  if (r == 0x130 || r == 0x131) return r;
  utf8proc_int32_t buf[4];
  int last = 0;
  // Any result other than a single code point (a fold into several runes, or an error) falls back
  // to the simple lower case below.
  utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(r), buf, 4,
                                               UTF8PROC_CASEFOLD, &last);
  if (n == 1) return static_cast<char32_t>(buf[0]);
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(r)));
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    // Trimming stops at the first rune that is not a space. That includes an invalid byte, so
    // TrimSpace never removes malformed bytes.
    size_t n = spaceAt(s);
    if (n == 0) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    size_t n = spaceBefore(s);
    if (n == 0) break;
    s.remove_suffix(n);
  }
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  // start holds the first byte of the field being read, or npos between fields.
  size_t start = std::string_view::npos;
  while (i < s.size()) {
    size_t sp = spaceAt(s.substr(i));
    // Worked example: for "  a b", the two blanks are skipped. "a" opens a field at 2, the blank
    // at 3 closes it as "a", and "b" opens a field at 4 that is pushed after the loop.
    if (sp > 0) {
      if (start != std::string_view::npos) {
        out.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
      i += sp;
      continue;
    }
    if (start == std::string_view::npos) start = i;
    const auto b = static_cast<unsigned char>(s[i]);
    // An invalid byte advances by one and stays part of the current field.
    i += b < 0x80 ? 1 : static_cast<size_t>(DecodeRune(s.substr(i)).size);
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

std::string ToLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  // The reserve size is exact: one separator between each pair of lines plus every line's length.
  // Example: {"ab", "c"} reserves 1 + 2 + 1 = 4 bytes for "ab\nc".
  size_t n = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string& l : lines) n += l.size();
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out;
  // This is only a starting capacity. Each invalid byte becomes the three bytes of U+FFFD, so the
  // result can be longer than s.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + ('a' - 'A')) : static_cast<char>(b));
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    AppendRune(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.rune))));
    i += static_cast<size_t>(d.size);
  }
  return out;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  // Folding only changes ASCII letters, which keeps the length the same, so different sizes can
  // never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + ('a' - 'A'));
    if (x != y) return false;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const auto ca = static_cast<unsigned char>(a[0]);
    const auto cb = static_cast<unsigned char>(b[0]);
    char32_t ra, rb;
    // The ASCII shortcut applies only when both bytes are ASCII. If either side starts a
    // multi-byte rune, both sides are decoded, so a plain 'K' can still meet U+212A KELVIN SIGN,
    // which folds to 'k'.
    if ((ca | cb) < 0x80) {
      ra = ca;
      rb = cb;
      a.remove_prefix(1);
      b.remove_prefix(1);
    } else {
      DecodedRune da = DecodeRune(a), db = DecodeRune(b);
      ra = da.rune;
      rb = db.rune;
      a.remove_prefix(static_cast<size_t>(da.size));
      b.remove_prefix(static_cast<size_t>(db.size));
    }
    // Identical runes skip the folding lookups.
    if (ra == rb) continue;
    if (foldRune(ra) != foldRune(rb)) return false;
  }
  // Both strings must run out together, so "ab" against "a" is false.
  return a.empty() && b.empty();
}

std::vector<std::string_view> SplitLines(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    // Worked example: "a\nb\n" yields "a" and then "b". After the last line feed, s is empty and
    // the loop ends, so no empty line is added.
    const size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t at = s.find(sep);
    // With no separator left, find gives npos and substr takes the rest. Example: "a," gives "a"
    // and "".
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

}  // namespace trel::base
