#include "base/json_reader.hpp"

#include <simdjson.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"

namespace trel::base {

namespace {

// Nesting limit of the reader (simdjson's own default is 1024).
constexpr size_t kMaxDepth = 10000;

std::string lowerASCII(std::string_view s) { return ToLowerASCII(s); }

// The character of a syntax error as the messages show it: 'x', '"', '\''.
// A byte is shown as the rune of the same value (0xff as 'ÿ').
std::string quoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string rune;
  AppendRune(rune, c);
  std::string q = Quote(rune);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    if (!isHex(c)) return -1;
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// A syntax check with our own error messages ("invalid character 'x'
// looking for beginning of value" and the like), run only when simdjson
// refused a text: it names the first error the way users of
// the data file know it, and for a syntactically valid text it notes what
// simdjson refuses but the reader must accept (unpaired surrogate escapes,
// integers beyond 64 bits), so that the text can be repaired and parsed
// again.
class SyntaxScanner {
 public:
  explicit SyntaxScanner(std::string_view s) : s_(s) {}

  // The error message, or empty when the text is one valid JSON value.
  std::string Run();

  // The changes that make a valid text one simdjson takes, in text order:
  // the bytes [start, end) read as `with`.
  struct Edit {
    size_t start, end;
    std::string_view with;
  };
  std::vector<Edit> edits;
  std::string overflow;  // the first number literal beyond float64's range
  bool needs_repair = false;  // an edit other than an overflow

 private:
  enum class State { kBeginValue, kBeginValueOrEmpty, kBeginKey, kBeginKeyOrEmpty, kAfterKey, kAfterValue };

  std::string fail(size_t pos, std::string_view context) const {
    const unsigned char c = pos < s_.size() ? static_cast<unsigned char>(s_[pos]) : ' ';
    return "invalid character " + quoteChar(c) + " " + std::string(context);
  }
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool eof() const { return i_ >= s_.size(); }
  std::string scanString();
  std::string scanNumber();
  std::string scanLiteral();

  std::string_view s_;
  size_t i_ = 0;
};

std::string SyntaxScanner::scanString() {
  ++i_;  // the opening quote
  while (i_ < s_.size()) {
    const auto c = static_cast<unsigned char>(s_[i_]);
    if (c == '"') {
      ++i_;
      return {};
    }
    if (c < 0x20) return fail(i_, "in string literal");
    if (c != '\\') {
      ++i_;
      continue;
    }
    if (++i_ >= s_.size()) break;
    const char e = s_[i_];
    if (e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't' || e == '\\' || e == '/' || e == '"') {
      ++i_;
      continue;
    }
    if (e != 'u') return fail(i_, "in string escape code");
    for (size_t k = 1; k <= 4; ++k) {
      if (i_ + k >= s_.size()) return "unexpected end of JSON input";
      if (!isHex(s_[i_ + k])) return fail(i_ + k, "in \\u hexadecimal character escape");
    }
    const size_t start = i_ - 1;
    const int r = hex4(s_, i_ + 1);
    i_ += 5;
    if (r >= 0xD800 && r <= 0xDFFF) {
      int r2 = -1;
      if (r < 0xDC00 && i_ + 1 < s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') r2 = hex4(s_, i_ + 2);
      if (r2 >= 0xDC00 && r2 <= 0xDFFF) {
        i_ += 6;  // a valid pair
      } else {
        edits.push_back({start, start + 6, "\\ufffd"});
        needs_repair = true;
      }
    }
  }
  return "unexpected end of JSON input";
}

std::string SyntaxScanner::scanNumber() {
  const size_t start = i_;
  auto digit = [&] { return !eof() && s_[i_] >= '0' && s_[i_] <= '9'; };
  if (s_[i_] == '-') {
    ++i_;
    if (!digit()) return fail(i_, "in numeric literal");
  }
  if (s_[i_] == '0') {
    ++i_;
  } else {
    while (digit()) ++i_;
  }
  bool integer = true;
  if (!eof() && s_[i_] == '.') {
    integer = false;
    ++i_;
    if (!digit()) return fail(i_, "after decimal point in numeric literal");
    while (digit()) ++i_;
  }
  if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
    integer = false;
    ++i_;
    if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
    if (!digit()) return fail(i_, "in exponent of numeric literal");
    while (digit()) ++i_;
  }
  const std::string_view lit = s_.substr(start, i_ - start);
  const std::string text(lit);
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  if (std::isinf(v)) {
    if (overflow.empty()) overflow = text;
    // Read, where the caller allows it, as the largest finite number.
    edits.push_back({start, i_, v < 0 ? "-1.7976931348623157e308" : "1.7976931348623157e308"});
    return {};
  }
  if (integer) {
    bool fits;
    if (lit[0] == '-') {
      int64_t n;
      fits = std::from_chars(lit.data(), lit.data() + lit.size(), n).ec == std::errc();
    } else {
      uint64_t n;
      fits = std::from_chars(lit.data(), lit.data() + lit.size(), n).ec == std::errc();
    }
    if (!fits) {
      edits.push_back({i_, i_, ".0"});
      needs_repair = true;
    }
  }
  return {};
}

std::string SyntaxScanner::scanLiteral() {
  const char c = s_[i_];
  const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
  for (size_t k = 1; k < word.size(); ++k) {
    if (i_ + k >= s_.size() || s_[i_ + k] != word[k]) {
      return fail(i_ + k, "in literal " + std::string(word) + " (expecting " +
                               quoteChar(static_cast<unsigned char>(word[k])) + ")");
    }
  }
  i_ += word.size();
  return {};
}

std::string SyntaxScanner::Run() {
  std::vector<char> stack;  // '{' or '['
  State state = State::kBeginValue;
  const std::string kEnd = "unexpected end of JSON input";
  for (;;) {
    switch (state) {
      case State::kBeginValue:
      case State::kBeginValueOrEmpty: {
        skipSpace();
        if (eof()) return kEnd;
        const char c = s_[i_];
        if (state == State::kBeginValueOrEmpty && c == ']') {
          ++i_;
          stack.pop_back();
          state = State::kAfterValue;
          break;
        }
        std::string err;
        if (c == '{' || c == '[') {
          if (stack.size() + 1 > kMaxDepth) return fail(i_, "exceeded max depth");
          stack.push_back(c);
          ++i_;
          state = c == '{' ? State::kBeginKeyOrEmpty : State::kBeginValueOrEmpty;
          break;
        }
        if (c == '"') {
          err = scanString();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          err = scanNumber();
        } else if (c == 't' || c == 'f' || c == 'n') {
          err = scanLiteral();
        } else {
          return fail(i_, "looking for beginning of value");
        }
        if (!err.empty()) return err;
        state = State::kAfterValue;
        break;
      }
      case State::kBeginKey:
      case State::kBeginKeyOrEmpty: {
        skipSpace();
        if (eof()) return kEnd;
        const char c = s_[i_];
        if (state == State::kBeginKeyOrEmpty && c == '}') {
          ++i_;
          stack.pop_back();
          state = State::kAfterValue;
          break;
        }
        if (c != '"') return fail(i_, "looking for beginning of object key string");
        std::string err = scanString();
        if (!err.empty()) return err;
        state = State::kAfterKey;
        break;
      }
      case State::kAfterKey:
        skipSpace();
        if (eof()) return kEnd;
        if (s_[i_] != ':') return fail(i_, "after object key");
        ++i_;
        state = State::kBeginValue;
        break;
      case State::kAfterValue: {
        skipSpace();
        if (stack.empty()) {
          if (eof()) return {};
          return fail(i_, "after top-level value");
        }
        if (eof()) return kEnd;
        const char c = s_[i_];
        const bool object = stack.back() == '{';
        if (c == ',') {
          ++i_;
          state = object ? State::kBeginKey : State::kBeginValue;
        } else if (c == (object ? '}' : ']')) {
          ++i_;
          stack.pop_back();
        } else {
          return fail(i_, object ? "after object key:value pair" : "after array element");
        }
        break;
      }
    }
  }
}

// Copies s with each byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string replaceInvalidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 64);
  size_t start = 0;  // first byte not yet copied
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune d = DecodeRune(s.substr(i));
    if (d.rune == kRuneError && d.size == 1) {
      out.append(s.substr(start, i - start));
      out += "\xEF\xBF\xBD";
      start = ++i;
      continue;
    }
    i += static_cast<size_t>(d.size);
  }
  out.append(s.substr(start));
  return out;
}

// The text with the edits the scanner noted applied.
std::string repair(std::string_view s, const SyntaxScanner& scan) {
  std::string out;
  out.reserve(s.size() + 24 * scan.edits.size());
  size_t at = 0;
  for (const SyntaxScanner::Edit& e : scan.edits) {
    out.append(s.substr(at, e.start - at));
    out += e.with;
    at = e.end;
  }
  out.append(s.substr(at));
  return out;
}

Error unmarshalError(std::string_view type, std::string_view path, std::string_view want) {
  return Errorf("cannot unmarshal {} into {} of type {}", type, path, want);
}

}  // namespace

struct JsonDoc::State {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

struct JsonValue::Impl {
  std::shared_ptr<const void> doc;  // keeps the parsed document alive
  simdjson::dom::element el;
};

std::string_view JsonTypeName(JsonType t) {
  switch (t) {
    case JsonType::kNull: return "null";
    case JsonType::kBool: return "bool";
    case JsonType::kNumber: return "number";
    case JsonType::kString: return "string";
    case JsonType::kArray: return "array";
    case JsonType::kObject: return "object";
  }
  return "null";
}

bool JsonTextIsUTF8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

bool JsonKeyMatches(std::string_view key, std::string_view field) {
  return key == field || EqualFold(key, field);
}

Result<JsonDoc> JsonDoc::Parse(std::string_view bytes, JsonOverflow overflow, size_t readable) {
  try {
    auto state = std::make_shared<State>();
    // Invalid UTF-8 inside strings reads as U+FFFD, where simdjson would
    // refuse the whole text.
    std::string fixed;
    std::string_view text = bytes;
    if (!simdjson::validate_utf8(bytes.data(), bytes.size())) {
      fixed = replaceInvalidUTF8(bytes);
      text = fixed;
    }
    if (state->parser.allocate(text.size() < 64 ? 64 : text.size(), kMaxDepth) != simdjson::SUCCESS) {
      return Error("out of memory");
    }
    // Parsed where it lies when the caller's buffer has simdjson's padding
    // after the text, else from a padded copy.
    simdjson::padded_string padded;
    simdjson::error_code ec;
    if (text.data() == bytes.data() && readable >= text.size() + simdjson::SIMDJSON_PADDING) {
      ec = state->parser.parse(simdjson::padded_string_view(text, readable)).get(state->root);
    } else {
      padded = simdjson::padded_string(text);
      ec = state->parser.parse(padded).get(state->root);
    }
    if (ec != simdjson::SUCCESS) {
      SyntaxScanner scan(bytes);
      std::string msg = scan.Run();
      if (!msg.empty()) return Error(std::move(msg));
      if (!scan.overflow.empty() && overflow == JsonOverflow::kRefuse) {
        return Errorf("number {} is out of range", scan.overflow);
      }
      SyntaxScanner rescan(text);
      if (rescan.Run().empty() && (rescan.needs_repair || !rescan.overflow.empty())) {
        simdjson::padded_string again(repair(text, rescan));
        ec = state->parser.parse(again).get(state->root);
      }
      if (ec != simdjson::SUCCESS) return Error(lowerASCII(simdjson::error_message(ec)));
    }
    JsonDoc doc;
    doc.state_ = std::move(state);
    return doc;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");
  } catch (const std::exception& e) {
    return Error(lowerASCII(e.what()));
  }
}

namespace {

#if !defined(__SSE2__)
// A mask with the high bit of each byte of x that is '"', '\\' or a control
// byte; the lowest one set is exact (the borrows that can mark a later
// byte wrongly only run upwards from a true one).
inline uint64_t specialBytes(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  auto zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  return zero(x ^ (kOnes * '"')) | zero(x ^ (kOnes * '\\')) | ((x - kOnes * 0x20) & ~x & kHigh);
}
#else
// One bit for each of the 16 bytes of x that is '"', '\\' or a control
// byte.
inline unsigned specialBytes16(__m128i x) {
  const __m128i quote = _mm_cmpeq_epi8(x, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'));
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

// A block of plain text is read (and copied) this many bytes at a time.
#if defined(__SSE2__)
constexpr size_t kBlock = 16;
#else
constexpr size_t kBlock = 8;
#endif

// How many bytes from p come before the first '"', '\\' or control byte.
// Reads up to kBlock - 1 bytes past that byte: the text's padding is there.
size_t plainRun(const char* p) {
  size_t i = 0;
#if defined(__SSE2__)
  for (;; i += 16) {
    const unsigned m = specialBytes16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (m != 0) return i + static_cast<size_t>(std::countr_zero(m));
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    for (;; i += 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if (const uint64_t m = specialBytes(x); m != 0) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    }
  } else {
    for (;; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      if (c == '"' || c == '\\' || c < 0x20) return i;
    }
  }
#endif
}

// Copies the plain run at s to d and returns its length. Stores whole
// blocks: up to kBlock bytes past the run are written, and d must have
// that room.
size_t copyRun(const char* s, char* d) {
#if defined(__SSE2__)
  for (size_t i = 0;; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), x);
    if (const unsigned m = specialBytes16(x); m != 0) return i + static_cast<size_t>(std::countr_zero(m));
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    for (size_t i = 0;; i += 8) {
      uint64_t x;
      std::memcpy(&x, s + i, 8);
      std::memcpy(d + i, &x, 8);
      if (const uint64_t m = specialBytes(x); m != 0) return i + static_cast<size_t>(std::countr_zero(m)) / 8;
    }
  } else {
    const size_t n = plainRun(s);
    std::memcpy(d, s, n);
    return n;
  }
#endif
}

// r as UTF-8 at d; returns the end.
char* putRune(char* d, char32_t r) {
  if (r < 0x80) {
    *d++ = static_cast<char>(r);
  } else if (r < 0x800) {
    *d++ = static_cast<char>(0xC0 | (r >> 6));
    *d++ = static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    *d++ = static_cast<char>(0xE0 | (r >> 12));
    *d++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (r & 0x3F));
  } else {
    *d++ = static_cast<char>(0xF0 | (r >> 18));
    *d++ = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    *d++ = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (r & 0x3F));
  }
  return d;
}

// The string whose text starts at p (after its opening quote), unescaped
// into out; false for what JsonDoc would read otherwise or refuse (a lone
// surrogate escape, a control byte, an unknown escape).
bool decodeString(const char* p, std::string& out) {
  const size_t plain = plainRun(p);
  if (p[plain] == '"') {
    out.assign(p, plain);
    return true;
  }
  // The end first: no escape makes more bytes than it takes, so the text's
  // length bounds the string's, and out is sized once.
  size_t end = plain;
  while (p[end] != '"') {
    if (p[end] != '\\') return false;
    end += 2;
    end += plainRun(p + end);
  }
  out.resize(end + kBlock);
  char* const base = out.data();
  std::memcpy(base, p, plain);
  char* d = base + plain;
  const char* s = p + plain;
  while (*s != '"') {
    switch (s[1]) {
      case '"': *d++ = '"'; break;
      case '\\': *d++ = '\\'; break;
      case '/': *d++ = '/'; break;
      case 'b': *d++ = '\b'; break;
      case 'f': *d++ = '\f'; break;
      case 'n': *d++ = '\n'; break;
      case 'r': *d++ = '\r'; break;
      case 't': *d++ = '\t'; break;
      case 'u': {
        const int r = hex4(std::string_view(s + 2, 4), 0);
        if (r < 0 || (r >= 0xDC00 && r <= 0xDFFF)) return false;
        if (r >= 0xD800 && r <= 0xDBFF) {
          if (s[6] != '\\' || s[7] != 'u') return false;
          const int lo = hex4(std::string_view(s + 8, 4), 0);
          if (lo < 0xDC00 || lo > 0xDFFF) return false;
          d = putRune(d, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00)));
          s += 6;
        } else {
          d = putRune(d, static_cast<char32_t>(r));
        }
        s += 4;
        break;
      }
      default: return false;
    }
    s += 2;
    const size_t run = copyRun(s, d);
    s += run;
    d += run;
  }
  out.resize(static_cast<size_t>(d - base));
  return true;
}

}  // namespace

struct JsonStream::State {
  // As large a text as simdjson takes (4 GiB less a byte), on 32-bit too.
  simdjson::ondemand::parser parser{simdjson::SIMDJSON_MAXSIZE_BYTES};
  simdjson::padded_string copy;  // the text when it came without padding
  simdjson::ondemand::document doc;
  simdjson::ondemand::value cur;
  // The root is read through the document, every other value through cur;
  // only an object or null is taken at the root.
  bool atRoot = true;
  const char* end = nullptr;  // just past the text
};

JsonStream::JsonStream() = default;
JsonStream::~JsonStream() = default;

bool JsonStream::Start(std::string_view text, size_t readable) {
  try {
    state_ = std::make_unique<State>();
    simdjson::padded_string_view view;
    if (readable >= text.size() + simdjson::SIMDJSON_PADDING) {
      view = simdjson::padded_string_view(text, readable);
    } else {
      state_->copy = simdjson::padded_string(text);
      view = state_->copy;
    }
    state_->end = view.data() + view.length();
    return state_->parser.iterate(view).get(state_->doc) == simdjson::SUCCESS;
  } catch (const std::exception&) {
    return false;
  }
}

bool JsonStream::IsNull() {
  bool null = false;
  if (state_->atRoot) return state_->doc.is_null().get(null) == simdjson::SUCCESS && null;
  return state_->cur.is_null().get(null) == simdjson::SUCCESS && null;
}

bool JsonStream::String(std::string& out) {
  if (state_->atRoot) return false;
  simdjson::ondemand::raw_json_string raw;
  if (state_->cur.get_raw_json_string().get(raw) != simdjson::SUCCESS) return false;
  return decodeString(raw.raw(), out);
}

bool JsonStream::Int(int64_t& out, int bits) {
  if (state_->atRoot) return false;
  // JsonDoc reads "-0" as a float, which no integer field takes.
  const std::string_view token = state_->cur.raw_json_token();
  if (token.size() >= 2 && token[0] == '-' && token[1] == '0') return false;
  int64_t v = 0;
  if (state_->cur.get_int64().get(v) != simdjson::SUCCESS) return false;
  if (bits < 64) {
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    if (v > hi || v < -hi - 1) return false;
  }
  out = v;
  return true;
}

bool JsonStream::Bool(bool& out) { return !state_->atRoot && state_->cur.get_bool().get(out) == simdjson::SUCCESS; }

bool JsonStream::object(bool (*member)(void*, std::string_view), void* f) {
  simdjson::ondemand::object obj;
  const bool root = std::exchange(state_->atRoot, false);
  if ((root ? state_->doc.get_object() : state_->cur.get_object()).get(obj) != simdjson::SUCCESS) return false;
  for (auto m : obj) {
    simdjson::ondemand::field field;
    if (std::move(m).get(field) != simdjson::SUCCESS) return false;
    // Keys with escapes are left to JsonDoc.
    const char* k = field.key().raw();
    const size_t n = plainRun(k);
    if (k[n] != '"') return false;
    state_->cur = field.value();
    if (!member(f, std::string_view(k, n))) return false;
  }
  return true;
}

bool JsonStream::array(bool (*item)(void*), void* f) {
  simdjson::ondemand::array arr;
  if (state_->atRoot || state_->cur.get_array().get(arr) != simdjson::SUCCESS) return false;
  for (auto v : arr) {
    if (std::move(v).get(state_->cur) != simdjson::SUCCESS) return false;
    if (!item(f)) return false;
  }
  return true;
}

std::string_view JsonStream::Rest() {
  if (state_->atRoot) return {};
  const char* at = state_->cur.raw_json_token().data();
  return {at, static_cast<size_t>(state_->end - at)};
}

bool JsonStream::SkipObject(std::string_view& text) {
  simdjson::ondemand::object obj;
  std::string_view raw;
  if (state_->atRoot || state_->cur.get_object().get(obj) != simdjson::SUCCESS ||
      obj.raw_json().get(raw) != simdjson::SUCCESS) {
    return false;
  }
  // The text runs to the next token: the space before it is not the object's.
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\t' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  text = raw;
  return true;
}

bool JsonStream::Finish() {
  // What is left of the document once read: nothing but the end of the
  // text (and its padding), or the first token after the root value.
  std::string_view rest;
  if (state_->doc.raw_json().get(rest) != simdjson::SUCCESS) return false;
  return rest.data() + rest.size() == state_->end;
}

JsonValue JsonDoc::root() const {
  JsonValue v;
  if (state_) v.impl_ = std::make_shared<const JsonValue::Impl>(JsonValue::Impl{state_, state_->root});
  return v;
}

JsonType JsonValue::type() const {
  if (!impl_) return JsonType::kNull;
  switch (impl_->el.type()) {
    case simdjson::dom::element_type::ARRAY: return JsonType::kArray;
    case simdjson::dom::element_type::OBJECT: return JsonType::kObject;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return JsonType::kNumber;
    case simdjson::dom::element_type::STRING: return JsonType::kString;
    case simdjson::dom::element_type::BOOL: return JsonType::kBool;
    case simdjson::dom::element_type::NULL_VALUE: return JsonType::kNull;
  }
  return JsonType::kNull;
}

Result<std::string> JsonValue::GetString(std::string_view path) const {
  std::string_view s;
  if (!impl_ || impl_->el.get_string().get(s) != simdjson::SUCCESS) {
    return unmarshalError(JsonTypeName(type()), path, "string");
  }
  return std::string(s);
}

Result<bool> JsonValue::GetBool(std::string_view path) const {
  bool b = false;
  if (!impl_ || impl_->el.get_bool().get(b) != simdjson::SUCCESS) {
    return unmarshalError(JsonTypeName(type()), path, "bool");
  }
  return b;
}

Result<int64_t> JsonValue::GetInt(std::string_view path, int bits) const {
  const std::string want = bits == 64 ? "int64" : bits == 32 ? "int" : fmt::format("int{}", bits);
  if (type() != JsonType::kNumber) return unmarshalError(JsonTypeName(type()), path, want);
  const simdjson::dom::element& el = impl_->el;
  // A number written with a fraction or an exponent is not an
  // integer even when its value is whole; the message shows the number.
  std::string number;
  int64_t v = 0;
  bool ok = false;
  switch (el.type()) {
    case simdjson::dom::element_type::INT64:
      ok = el.get_int64().get(v) == simdjson::SUCCESS;
      number = fmt::format("{}", v);
      break;
    case simdjson::dom::element_type::UINT64: {
      uint64_t u = 0;
      if (el.get_uint64().get(u) != simdjson::SUCCESS) u = 0;
      number = fmt::format("{}", u);
      break;  // above INT64_MAX: out of every range we read
    }
    default: {
      double d = 0;
      if (el.get_double().get(d) != simdjson::SUCCESS) d = 0;
      number = JsonNumber(d);
      break;
    }
  }
  if (ok && bits < 64) {
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    const int64_t lo = -hi - 1;
    ok = v >= lo && v <= hi;
  }
  if (!ok) return unmarshalError("number " + number, path, want);
  return v;
}

Result<double> JsonValue::GetDouble(std::string_view path) const {
  double d = 0;
  if (!impl_ || impl_->el.get_double().get(d) != simdjson::SUCCESS) {
    return unmarshalError(JsonTypeName(type()), path, "float64");
  }
  return d;
}

Result<std::vector<std::pair<std::string, JsonValue>>> JsonValue::Members(std::string_view path) const {
  simdjson::dom::object obj;
  if (!impl_ || impl_->el.get_object().get(obj) != simdjson::SUCCESS) {
    return unmarshalError(JsonTypeName(type()), path, "object");
  }
  std::vector<std::pair<std::string, JsonValue>> out;
  out.reserve(obj.size());
  for (simdjson::dom::key_value_pair kv : obj) {
    JsonValue v;
    v.impl_ = std::make_shared<const Impl>(Impl{impl_->doc, kv.value});
    out.emplace_back(std::string(kv.key), std::move(v));
  }
  return out;
}

Result<std::vector<JsonValue>> JsonValue::Items(std::string_view path) const {
  simdjson::dom::array arr;
  if (!impl_ || impl_->el.get_array().get(arr) != simdjson::SUCCESS) {
    return unmarshalError(JsonTypeName(type()), path, "array");
  }
  std::vector<JsonValue> out;
  out.reserve(arr.size());
  for (simdjson::dom::element e : arr) {
    JsonValue v;
    v.impl_ = std::make_shared<const Impl>(Impl{impl_->doc, e});
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace trel::base
