#include "base/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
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
  appendChars(out, v, std::chars_format::fixed);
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
  size_t start = 0;
  size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      if (kSafe[b]) {
        ++i;
        continue;
      }
      out.append(p + start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out.push_back(kHex[b >> 4]);
          out.push_back(kHex[b & 0xF]);
      }
      start = ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.append(p + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(p + start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += static_cast<size_t>(d.size);
      start = i;
      continue;
    }
    i += static_cast<size_t>(d.size);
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
