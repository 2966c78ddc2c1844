// Reading JSON with the lenient rules our files need: keys matched exactly or
// else ignoring case, the last of duplicate keys winning, unknown keys ignored,
// invalid UTF-8 inside strings read as U+FFFD. Backed by simdjson's DOM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace trel::base {

enum class JsonType { kNull, kBool, kNumber, kString, kArray, kObject };

// The JSON type word used in error texts ("string", "number", "object", ...).
std::string_view JsonTypeName(JsonType t);

class JsonDoc;

// A view of one value inside a JsonDoc; valid while the JsonDoc lives.
class JsonValue {
 public:
  JsonType type() const;
  bool IsNull() const { return type() == JsonType::kNull; }

  // Each fails with "cannot unmarshal TYPE into PATH of type WANT" where PATH
  // is the dotted name given (for example "settings.theme").
  Result<std::string> GetString(std::string_view path) const;
  Result<bool> GetBool(std::string_view path) const;
  // A whole number that fits in `bits` signed bits (32 or 64).
  Result<int64_t> GetInt(std::string_view path, int bits = 64) const;
  Result<double> GetDouble(std::string_view path) const;

  // Members of an object in document order (duplicates included, so a loop
  // that assigns each one leaves the last). Fails unless this is an object.
  Result<std::vector<std::pair<std::string, JsonValue>>> Members(std::string_view path) const;
  // Items of an array. Fails unless this is an array.
  Result<std::vector<JsonValue>> Items(std::string_view path) const;

 private:
  friend class JsonDoc;
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// What a number beyond float64's range (1e400) does to a parse: fail it
// whole, or read as the largest finite number of its sign, for readers that
// ignore unknown keys whatever they hold (a known key that holds one still
// fails as a number of the wrong kind).
enum class JsonOverflow { kRefuse, kSaturate };

// An owned parsed document.
class JsonDoc {
 public:
  // Fails with the parser's message for text that is not one valid JSON value.
  // `readable`: how many bytes from bytes.data() may be read (a string's
  // capacity); with 64 past the text, it is parsed without a copy.
  static Result<JsonDoc> Parse(std::string_view bytes, JsonOverflow overflow = JsonOverflow::kRefuse,
                               size_t readable = 0);
  JsonValue root() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A forward reader for a text expected to hold exactly what the caller
// reads, in one pass with no tree built: strings are decoded straight from
// the text into their final place. Anything the caller does not expect,
// or that this reader does not take (a syntax error, invalid UTF-8, a
// number of another kind, an escape JsonDoc would repair), makes a call
// return false; the caller then reads the text through JsonDoc, which
// reads what this refuses and names the errors. Every value must be read
// whole or the reading given up: a value passed over is not checked.
class JsonStream {
 public:
  JsonStream();
  ~JsonStream();
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;

  // Starts on the text; `readable` as JsonDoc::Parse takes it. The root
  // value becomes the current one.
  [[nodiscard]] bool Start(std::string_view text, size_t readable = 0);

  // Each reads the current value. IsNull reads it only when it is null.
  [[nodiscard]] bool IsNull();
  [[nodiscard]] bool String(std::string& out);
  [[nodiscard]] bool Int(int64_t& out, int bits = 64);
  [[nodiscard]] bool Bool(bool& out);
  // Calls member(key) for each member of the current object, its value
  // then current, and item() for each item of the current array; false
  // when one of them returns false.
  template <typename F>
  [[nodiscard]] bool Object(F&& member) {
    return object([](void* f, std::string_view key) { return (*static_cast<F*>(f))(key); }, &member);
  }
  template <typename F>
  [[nodiscard]] bool Array(F&& item) {
    return array([](void* f) { return (*static_cast<F*>(f))(); }, &item);
  }
  // For a caller that checks a value itself, straight from the text: the
  // text from the current value (not the root) to the end, then that value
  // passed over, an object, with its text from '{' through '}'. The value
  // passed over is not checked here.
  [[nodiscard]] std::string_view Rest();
  [[nodiscard]] bool SkipObject(std::string_view& text);
  // True when nothing follows the root value.
  [[nodiscard]] bool Finish();

 private:
  bool object(bool (*member)(void*, std::string_view), void* f);
  bool array(bool (*item)(void*), void* f);
  struct State;
  std::unique_ptr<State> state_;
};

// Whether s is valid UTF-8, checked as the parser checks a text (many
// bytes at a time).
bool JsonTextIsUTF8(std::string_view s);

// Key matching of our readers: exact, or equal ignoring case.
bool JsonKeyMatches(std::string_view key, std::string_view field);

}  // namespace trel::base
