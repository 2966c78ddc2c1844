#include "base/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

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

}  // namespace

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
