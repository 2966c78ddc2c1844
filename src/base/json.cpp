#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.hpp"

namespace trel::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes written as they are: printable ASCII and DEL, except the
// quote, the backslash and the three HTML-sensitive bytes < > &.
constexpr std::array<bool, 128> kSafe = [] {
  std::array<bool, 128> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

void appendChars(std::string& out, double v, std::chars_format fmt) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, fmt);
  if (res.ec != std::errc()) {
    out.push_back('0');
    return;
  }
  out.append(buf, res.ptr);
}

void appendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.push_back('0');
    return;
  }
  const double a = std::fabs(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    const size_t start = out.size();
    appendChars(out, v, std::chars_format::scientific);
    // Exponents of one digit lose their padding zero: 1e-07 becomes 1e-7.
    const size_t n = out.size() - start;
    if (n >= 4 && out[out.size() - 4] == 'e' && out[out.size() - 3] == '-' &&
        out[out.size() - 2] == '0') {
      out[out.size() - 2] = out[out.size() - 1];
      out.pop_back();
    }
    return;
  }
  // The shortest digits, then placed as plain decimal: std::to_chars with
  // chars_format::fixed would print every digit of a large value's exact
  // binary expansion (123456789012345683968 rather than ...680000).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc()) {
    out.push_back('0');
    return;
  }
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string_view mant = sci.substr(0, e);
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (!mant.empty() && mant[0] == '-') {
    out.push_back('-');
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    out.append(static_cast<size_t>(exp + 1 - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp + 1));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(exp + 1));
  }
}

// The high bit of each of the 8 bytes of x that needs a closer look: below
// 0x20, non-ASCII, or one of " \\ < > &. The lowest one set is exact (the
// borrows that can mark a later byte wrongly only run upwards).
inline uint64_t bytesNeedingWork(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  auto byte = [&](unsigned char c) { return zero(x ^ (kOnes * c)); };
  return ((x | ((x - kOnes * 0x20) & ~x)) & kHigh) | byte('"') | byte('\\') | byte('<') | byte('>') | byte('&');
}

template <typename T>
void appendInteger(std::string& out, T v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// The bytes readWritten looks at, a block at a time: '"', '\\', bytes
// below 0x20, < > &, and 0xE2, which starts U+2028 and U+2029. A mask has
// a bit for each byte looked at; where the block is read as one 64-bit
// word, every non-ASCII byte is looked at, and a byte above one that is
// may be too: the caller looks again at each.
using ScanMask = uint64_t;
#if defined(__SSE2__)
constexpr size_t kScan = 64;
constexpr size_t kScanBitsPerByte = 1;

inline uint64_t writtenSpecials16(__m128i x) {
  const __m128i control = _mm_set1_epi8(0x1f);
  __m128i m = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
  // '<' and '>' at once: they differ in bit 1 only.
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(x, _mm_set1_epi8(2)), _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('&')),
                                   _mm_cmpeq_epi8(x, _mm_set1_epi8(static_cast<char>(0xE2)))));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
  return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

uint64_t writtenSpecialsSSE2(const char* p) {
  uint64_t m = 0;
  for (int k = 0; k < 4; ++k) {
    m |= writtenSpecials16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k))) << (16 * k);
  }
  return m;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TREL_JSON_AVX2 1
// The same 32 bytes at a time, on processors that have AVX2.
__attribute__((target("avx2"))) inline uint64_t writtenSpecials32(const char* p) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i control = _mm256_set1_epi8(0x1f);
  __m256i m =
      _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')));
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(_mm256_or_si256(x, _mm256_set1_epi8(2)), _mm256_set1_epi8('>')));
  m = _mm256_or_si256(m, _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('&')),
                                         _mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(0xE2)))));
  m = _mm256_or_si256(m, _mm256_cmpeq_epi8(_mm256_max_epu8(x, control), control));
  return static_cast<uint32_t>(_mm256_movemask_epi8(m));
}

__attribute__((target("avx2"))) uint64_t writtenSpecialsAVX2(const char* p) {
  return writtenSpecials32(p) | (writtenSpecials32(p + 32) << 32);
}
#endif

// The block looker for this processor, chosen once.
using SpecialsFn = uint64_t (*)(const char*);
SpecialsFn writtenSpecials() {
  static const SpecialsFn chosen = [] {
#if defined(TREL_JSON_AVX2)
    if (__builtin_cpu_supports("avx2")) return &writtenSpecialsAVX2;
#endif
    return &writtenSpecialsSSE2;
  }();
  return chosen;
}
#else
constexpr size_t kScan = 8;
constexpr size_t kScanBitsPerByte = 8;

uint64_t writtenSpecials8(const char* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t block;
    std::memcpy(&block, p, 8);
    return bytesNeedingWork(block);
  }
  ScanMask m = 0;
  for (size_t k = 0; k < 8; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (b >= 0x80 || !kSafe[b]) m |= ScanMask{0x80} << (8 * k);
  }
  return m;
}

using SpecialsFn = uint64_t (*)(const char*);
SpecialsFn writtenSpecials() { return &writtenSpecials8; }
#endif

// The bit of byte k of a block, and the mask without the bytes before k.
inline ScanMask scanBit(size_t k) {
  return ScanMask{1} << (k * kScanBitsPerByte + kScanBitsPerByte - 1);
}
inline ScanMask scanFrom(ScanMask m, size_t k) {
  return k >= kScan ? 0 : m & (~ScanMask{0} << (k * kScanBitsPerByte));
}
inline size_t scanFirst(ScanMask m) { return static_cast<size_t>(std::countr_zero(m)) / kScanBitsPerByte; }

// The same for the last n (< kScan) bytes of a text, one at a time.
ScanMask writtenSpecialsTail(const char* p, size_t n) {
  ScanMask m = 0;
  for (size_t k = 0; k < n; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (b >= 0x80 || !kSafe[b]) m |= scanBit(k);
  }
  return m;
}

// A \u escape the writer makes: control bytes without a short escape,
// the HTML-sensitive bytes and the two line separators.
bool writtenAsU(int r) {
  if (r < 0x20) return r != '\b' && r != '\t' && r != '\n' && r != '\f' && r != '\r';
  return r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029;
}

// Four hexadecimal digits in the writer's lower case, or -1.
int lowerHex4(const char* p) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

constexpr size_t kPrefetchAhead = 2048;

// ReadWrittenJsonString's one pass: the check alone, or the check and the
// string appended to out. Plain bytes are passed over a block at a time;
// each byte the block's mask marks is looked at where it lies.
template <bool kDecode>
size_t readWritten(std::string_view text, std::string* out) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n == 0 || p[0] != '"') return 0;
  size_t i = 1;      // the next block
  size_t start = 1;  // first byte not yet appended
  const SpecialsFn specials = writtenSpecials();
  for (;;) {
    ScanMask m = 0;
    if (i + kScan <= n) {
      // A long text comes from memory, not the cache: asked for well ahead,
      // its blocks are there when the look, held up by every escape, gets
      // to them.
      if (i + kPrefetchAhead < n) __builtin_prefetch(p + i + kPrefetchAhead);
      m = specials(p + i);
      if (m == 0) {
        i += kScan;
        continue;
      }
    } else {
      if (i >= n) return 0;
      m = writtenSpecialsTail(p + i, n - i);
      if (m == 0) return 0;  // no closing quote
    }
    size_t next = i + kScan;
    while (m != 0) {
      const size_t j = i + scanFirst(m);
      const auto b = static_cast<unsigned char>(p[j]);
      size_t len = 1;
      if (b == '"') {
        if constexpr (kDecode) out->append(p + start, j - start);
        return j + 1;
      }
      if (b == '\\') {
        if (j + 1 >= n) return 0;
        char32_t r = 0;
        len = 2;
        switch (p[j + 1]) {
          case '"': r = '"'; break;
          case '\\': r = '\\'; break;
          case 'b': r = '\b'; break;
          case 'f': r = '\f'; break;
          case 'n': r = '\n'; break;
          case 'r': r = '\r'; break;
          case 't': r = '\t'; break;
          case 'u': {
            const int v = j + 6 <= n ? lowerHex4(p + j + 2) : -1;
            if (v < 0 || !writtenAsU(v)) return 0;
            r = static_cast<char32_t>(v);
            len = 6;
            break;
          }
          default: return 0;
        }
        if constexpr (kDecode) {
          out->append(p + start, j - start);
          AppendRune(*out, r);
        }
        start = j + len;
      } else if (b >= 0x80) {
        if (b == 0xE2 && j + 2 < n && p[j + 1] == '\x80' && (p[j + 2] == '\xa8' || p[j + 2] == '\xa9')) return 0;
      } else if (!kSafe[b]) {
        return 0;  // a byte the writer escapes
      }
      if (j + len >= i + kScan) {
        next = j + len;
        break;
      }
      m = scanFrom(m, j + len - i);
    }
    i = next;
  }
}

}  // namespace

size_t ReadWrittenJsonString(std::string_view text, std::string* out) {
  if (out == nullptr) return readWritten<false>(text, nullptr);
  // The end first, so that out grows once.
  const size_t n = readWritten<false>(text, nullptr);
  if (n == 0) return 0;
  out->reserve(out->size() + n - 2);
  return readWritten<true>(text, out);
}

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const size_t n = s.size();
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  auto escape = [&](const char* esc, size_t len, size_t taken) {
    out.append(p + start, i - start);
    out.append(esc, len);
    i += taken;
    start = i;
  };
  while (i < n) {
    // Runs of plain ASCII are passed over eight bytes at a time, straight
    // to the first byte that needs a look; they are copied whole later.
    if (std::endian::native == std::endian::little && i + 8 <= n) {
      uint64_t block;
      std::memcpy(&block, p + i, 8);
      const uint64_t m = bytesNeedingWork(block);
      if (m == 0) {
        i += 8;
        continue;
      }
      i += static_cast<size_t>(std::countr_zero(m)) / 8;
    }
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      if (kSafe[b]) {
        ++i;
        continue;
      }
      switch (b) {
        case '"': escape("\\\"", 2, 1); break;
        case '\\': escape("\\\\", 2, 1); break;
        case '\b': escape("\\b", 2, 1); break;
        case '\f': escape("\\f", 2, 1); break;
        case '\n': escape("\\n", 2, 1); break;
        case '\r': escape("\\r", 2, 1); break;
        case '\t': escape("\\t", 2, 1); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
          escape(esc, 6, 1);
        }
      }
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      escape("\\ufffd", 6, 1);
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      escape(d.rune == 0x2028 ? "\\u2028" : "\\u2029", 6, static_cast<size_t>(d.size));
    } else {
      i += static_cast<size_t>(d.size);
    }
  }
  out.append(p + start, n - start);
  out.push_back('"');
}

std::string JsonNumber(double v) {
  std::string out;
  appendNumber(out, v);
  return out;
}

void JsonWriter::newline() {
  out_.push_back('\n');
  out_.append(2 * counts_.size(), ' ');
}

void JsonWriter::beforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back() > 0) out_.push_back(',');
  ++counts_.back();
  if (indent_) newline();
}

void JsonWriter::BeginObject() {
  beforeValue();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::EndObject() {
  const int n = counts_.empty() ? 0 : counts_.back();
  if (!counts_.empty()) counts_.pop_back();
  if (indent_ && n > 0) newline();
  out_.push_back('}');
}

void JsonWriter::BeginArray() {
  beforeValue();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::EndArray() {
  const int n = counts_.empty() ? 0 : counts_.back();
  if (!counts_.empty()) counts_.pop_back();
  if (indent_ && n > 0) newline();
  out_.push_back(']');
}

void JsonWriter::Key(std::string_view key) {
  if (!counts_.empty()) {
    if (counts_.back() > 0) out_.push_back(',');
    ++counts_.back();
  }
  if (indent_) newline();
  AppendJsonString(out_, key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  beforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::Uint(uint64_t v) {
  beforeValue();
  appendInteger(out_, v);
}

void JsonWriter::Double(double v) {
  beforeValue();
  appendNumber(out_, v);
}

void JsonWriter::Bool(bool v) {
  beforeValue();
  out_ += v ? "true" : "false";
}

void JsonWriter::Null() {
  beforeValue();
  out_ += "null";
}

JsonWriter::Position JsonWriter::Mark() const {
  return {out_.size(), counts_.size(), counts_.empty() ? 0 : counts_.back(), after_key_};
}

void JsonWriter::Rewind(const Position& p) {
  out_.resize(p.size);
  counts_.resize(p.depth);
  if (!counts_.empty()) counts_.back() = p.count;
  after_key_ = p.after_key;
}

void JsonWriter::Raw(std::string_view json) {
  beforeValue();
  out_.append(json);
}

void JsonWriter::StringList(const std::vector<std::string>& items, bool set) {
  if (!set) {
    Null();
    return;
  }
  BeginArray();
  for (const std::string& s : items) String(s);
  EndArray();
}

}  // namespace trel::base
