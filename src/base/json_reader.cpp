#include "base/json_reader.hpp"

#include <simdjson.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <new>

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
