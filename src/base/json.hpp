// JSON bytes exactly as the data file and the command line's --json output
// need them: record keys in field order, escapes of
// < > & U+2028 U+2029, invalid UTF-8 as U+FFFD, shortest round-trip numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trel::base {

// Builds one JSON value into a string. Compact form by default; the indented
// form puts every member on its own line with two spaces a level, as the data
// file is written. Records write their keys themselves, so omit-empty rules
// live with each record's writer.
class JsonWriter {
 public:
  explicit JsonWriter(bool indent = false) : indent_(indent) {}
  // Writes into `buffer`, emptied first, its capacity kept: a caller that
  // knows about how large the text will be reserves it once.
  JsonWriter(bool indent, std::string buffer) : out_(std::move(buffer)), indent_(indent) { out_.clear(); }

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);  // finite values only; a non-finite one is written as 0
  void Bool(bool v);
  void Null();

  // Shorthands for a member: Key then the value.
  void Member(std::string_view key, std::string_view s) { Key(key); String(s); }
  void Member(std::string_view key, const char* s) { Key(key); String(s); }
  void Member(std::string_view key, const std::string& s) { Key(key); String(s); }
  void Member(std::string_view key, int v) { Key(key); Int(v); }
  void Member(std::string_view key, int64_t v) { Key(key); Int(v); }
  void Member(std::string_view key, double v) { Key(key); Double(v); }
  void Member(std::string_view key, bool v) { Key(key); Bool(v); }
  // A list of strings; `set` false writes null (a list never filled).
  void StringList(const std::vector<std::string>& items, bool set = true);
  // A value this writer wrote before, at the same depth, put back as the
  // bytes it was: a record left as it was read is saved without being
  // made again.
  void Raw(std::string_view json);

  const std::string& str() const { return out_; }
  size_t size() const { return out_.size(); }
  std::string Take() { return std::move(out_); }
  // Forgets the text written so far, its room and the open containers
  // kept: a writer that hands a large value out in pieces (str(), then
  // this) holds one piece at a time. Marks made before are void.
  void ClearText() { out_.clear(); }

  // A point in the text to go back to: Rewind forgets everything written
  // after Mark, as if it had never been written.
  struct Position {
    size_t size;
    size_t depth;
    int count;
    bool after_key;
  };
  Position Mark() const;
  void Rewind(const Position& p);

 private:
  void beforeValue();
  void newline();

  std::string out_;
  bool indent_;
  // One entry per open container: how many items it holds so far.
  std::vector<int> counts_;
  bool after_key_ = false;
};

// Appends s as a JSON string literal (quotes included) with the escapes above.
void AppendJsonString(std::string& out, std::string_view s);
// The length of the string literal at the start of `text`, quotes
// included, when its bytes are exactly those AppendJsonString writes for
// the string it reads as, else 0 (another escape, a byte written escaped,
// no closing quote). With `out`, the string is also appended to it.
// `text` must be valid UTF-8, as a parser that took it has checked.
[[nodiscard]] size_t ReadWrittenJsonString(std::string_view text, std::string* out = nullptr);
// The shortest text that reads back as the same double, without a fraction
// when whole, in exponent form below 1e-6 and from 1e21 (50, 0.5, 1e-7, 1e+21).
std::string JsonNumber(double v);

}  // namespace trel::base
