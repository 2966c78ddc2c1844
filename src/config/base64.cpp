/*
 * Converts bytes to padded standard Base64 and back. Decoding looks each byte up in a table built
 * at compile time, fills quanta of four six-bit values, skips line breaks, and accepts '=' only at
 * the end of the input.
 */
#include "config/base64.hpp"

#include <array>

namespace trel::config {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Every byte outside the alphabet, including '=' and line breaks, stays kInvalid.
constexpr std::array<uint8_t, 256> kDecode = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}();

base::Error corrupt(size_t at) { return base::Errorf("illegal base64 data at input byte {}", at); }

bool isNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

std::string EncodeBase64(const uint8_t* data, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  size_t i = 0;
  // Each full group of three bytes becomes four symbols: "Man" gives v = 0x4D616E, split into 19,
  // 22, 5 and 46, which is "TWFu".
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte yields two symbols and "=="; two leftover bytes yield three symbols and "=".
  if (const size_t rest = size - i; rest > 0) {
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

base::Result<std::vector<uint8_t>> DecodeBase64(std::string_view src) {
  std::vector<uint8_t> out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  // One quantum of four symbols at a time; padding may only end the input.
  while (true) {
    uint8_t buf[4] = {0, 0, 0, 0};
    int len = 4;
    bool end = false;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // Input that ends on a quantum boundary is done; input that ends mid-quantum fails at the
        // byte where that quantum began.
        if (j == 0) return out;
        return corrupt(si - static_cast<size_t>(j));
      }
      const char in = src[si++];
      const uint8_t v = kDecode[static_cast<uint8_t>(in)];
      if (v != kInvalid) {
        buf[j] = v;
        continue;
      }
      if (isNewline(in)) {
        // Undoes the loop's increment, so a line break takes no symbol slot.
        --j;
        continue;
      }
      if (in != '=') return corrupt(si - 1);
      // Padding: "==" after two symbols, "=" after three.
      if (j < 2) return corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && isNewline(src[si])) ++si;
        if (si == src.size()) return corrupt(src.size());
        if (src[si] != '=') return corrupt(si - 1);
        ++si;
      }
      while (si < src.size() && isNewline(src[si])) ++si;
      if (si < src.size()) return corrupt(si);
      // len counts the real symbols, 2 or 3, which give 1 or 2 output bytes.
      len = j;
      end = true;
      break;
    }
    const uint32_t v = (uint32_t{buf[0]} << 18) | (uint32_t{buf[1]} << 12) |
                       (uint32_t{buf[2]} << 6) | buf[3];
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (len >= 3) out.push_back(static_cast<uint8_t>(v >> 8));
    if (len == 4) out.push_back(static_cast<uint8_t>(v));
    if (end) return out;
  }
}

}  // namespace trel::config
