/*
 * Tests JsonDoc parsing and JsonValue reads. Parse returns either a document or an error whose
 * text matches the messages Go's JSON decoder writes. root() yields a JsonValue whose typed
 * getters take a path that names the value in error text. Objects come back as ordered key-value
 * pairs through Members and arrays through Items, and JsonKeyMatches compares a key to a field
 * name. readAs turns any read into one string, so values and mismatch texts share one table.
 */
#include "base/json_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::base {
namespace {

TEST(JsonDoc, SyntaxErrorsReadAsGoWritesThem) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Truncated input, including an open string, reports an unexpected end. A truncated literal or
  // number instead reports a space as the offending character. A leading zero ends a number, so
  // the next digit fails as a following element. A number beyond double range has its own error.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"  \n", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"tru", "invalid character ' ' in literal true (expecting 'e')"},
      {"[fals]", "invalid character ']' in literal false (expecting 'e')"},
      {"nil", "invalid character 'i' in literal null (expecting 'u')"},
      {"1.", "invalid character ' ' after decimal point in numeric literal"},
      {"[1.x]", "invalid character 'x' after decimal point in numeric literal"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1e+", "invalid character ' ' in exponent of numeric literal"},
      {"[01]", "invalid character '1' after array element"},
      {"\"a\x01\"", "invalid character '\\x01' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"\xff", "invalid character '\u00ff' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"[1e400]", "number 1e400 is out of range"},
  };
  for (const Case& c : cases) {
    auto r = JsonDoc::Parse(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().text(), c.want) << c.in;
  }
}

TEST(JsonDoc, StringsReadLikeGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Each document is a bare string read from the root. Paired surrogate escapes join into one code
  // point, and any unpaired one becomes U+FFFD. Each byte of ill-formed UTF-8 also becomes U+FFFD.
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d\n\t\r\b\f")", "a\"b\\c/d\n\t\r\b\f"},
      {R"("\u003c\u00e9\u2028")", "<\u00e9\u2028"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00\ud800x")", "\uFFFD\uFFFDx"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud83d\ude00")", "\uFFFD\U0001F600"},
      {"\"x\xffy\"", "x\uFFFDy"},
      {"\"\xe2\x82\"", "\uFFFD\uFFFD"},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD"},
      {"\"caf\xc3\xa9\"", "caf\u00e9"},
  };
  for (const Case& c : cases) {
    auto r = JsonDoc::Parse(c.in);
    ASSERT_TRUE(r.ok()) << c.in << ": " << r.error().text();
    // The path only names the value in a failure's text.
    auto s = r->root().GetString("s");
    ASSERT_TRUE(s.ok()) << c.in;
    EXPECT_EQ(*s, c.want) << c.in;
  }
}

// Members keeps every key in document order, duplicates included. JsonKeyMatches ignores case, so
// the loop matches a, A and the second a in turn and ends holding 3.
TEST(JsonDoc, MembersKeepOrderAndDuplicates) {
  auto r = JsonDoc::Parse(R"({"a":1,"b":"x","A":2,"a":3})");
  ASSERT_TRUE(r.ok());
  auto m = r->root().Members("doc");
  ASSERT_TRUE(m.ok());
  std::vector<std::string> keys;
  for (auto& [k, v] : *m) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "A", "a"}));
  int64_t last = 0;
  for (auto& [k, v] : *m) {
    if (JsonKeyMatches(k, "a")) last = *v.GetInt("doc.a");
  }
  EXPECT_EQ(last, 3);
}

// Numbers form one type and can be read as int or as double; a default JsonValue is null.
TEST(JsonDoc, ValuesOfEveryType) {
  auto r = JsonDoc::Parse(R"({"s":"t","n":-5,"d":2.5,"b":true,"z":null,"l":[1,"x",[]],"o":{}})");
  ASSERT_TRUE(r.ok());
  auto m = r->root().Members("doc");
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 7u);
  const JsonType want[] = {JsonType::kString, JsonType::kNumber, JsonType::kNumber, JsonType::kBool,
                           JsonType::kNull,   JsonType::kArray,  JsonType::kObject};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ((*m)[i].second.type(), want[i]) << i;
  EXPECT_EQ(*(*m)[0].second.GetString("s"), "t");
  // A width of 32 limits the read to the int32 range; without it the range is int64.
  EXPECT_EQ(*(*m)[1].second.GetInt("n", 32), -5);
  EXPECT_EQ(*(*m)[1].second.GetDouble("n"), -5.0);
  EXPECT_EQ(*(*m)[2].second.GetDouble("d"), 2.5);
  EXPECT_TRUE(*(*m)[3].second.GetBool("b"));
  EXPECT_TRUE((*m)[4].second.IsNull());
  auto items = (*m)[5].second.Items("l");
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ(*(*items)[1].GetString("l"), "x");
  EXPECT_TRUE((*m)[6].second.Members("o")->empty());
  EXPECT_TRUE(JsonValue().IsNull());
}

enum class Get { kString, kBool, kInt32, kInt64, kDouble, kMembers, kItems };

// The value read as `get`, or the error's text.
std::string readAs(const JsonValue& v, Get get, std::string_view path) {
  // show applies value to a success and otherwise returns the error text; num prints through fmt,
  // so a bool comes out as true or false.
  auto show = [](const auto& r, auto value) { return r.ok() ? value(*r) : r.error().text(); };
  auto num = [](auto n) { return fmt::format("{}", n); };
  switch (get) {
    case Get::kString: return show(v.GetString(path), [](const std::string& s) { return s; });
    case Get::kBool: return show(v.GetBool(path), num);
    case Get::kInt32: return show(v.GetInt(path, 32), num);
    case Get::kInt64: return show(v.GetInt(path), num);
    case Get::kDouble: return show(v.GetDouble(path), num);
    case Get::kMembers: return show(v.Members(path), [](const auto& m) { return fmt::format("{} members", m.size()); });
    case Get::kItems: return show(v.Items(path), [](const auto& m) { return fmt::format("{} items", m.size()); });
  }
  // Reached only for a value outside the enumerators.
  return {};
}

TEST(JsonValue, ReadsAndTypeMismatchTexts) {
  struct Case {
    std::string doc;
    Get get;
    std::string path;
    std::string want;
  };
  // Int reads refuse fractions, exponent forms and values past the width, and name the number in
  // the message, e.g. 1e2 shows as 100. -0 reads as 0, a double read of 1e-400 underflows to 0,
  // and bool or null fits no number read.
  const Case cases[] = {
      {"5", Get::kString, "settings.theme", "cannot unmarshal number into settings.theme of type string"},
      {"\"x\"", Get::kBool, "settings.timestamps", "cannot unmarshal string into settings.timestamps of type bool"},
      {"true", Get::kInt32, "port", "cannot unmarshal bool into port of type int"},
      {"1.5", Get::kInt32, "port", "cannot unmarshal number 1.5 into port of type int"},
      {"1e2", Get::kInt32, "port", "cannot unmarshal number 100 into port of type int"},
      {"2147483648", Get::kInt32, "port", "cannot unmarshal number 2147483648 into port of type int"},
      {"-2147483649", Get::kInt32, "port", "cannot unmarshal number -2147483649 into port of type int"},
      {"2147483647", Get::kInt32, "port", "2147483647"},
      {"-2147483648", Get::kInt32, "port", "-2147483648"},
      {"-0", Get::kInt32, "port", "0"},
      {"2147483648", Get::kInt64, "durationMs", "2147483648"},
      {"9223372036854775808", Get::kInt64, "durationMs",
       "cannot unmarshal number 9223372036854775808 into durationMs of type int64"},
      {"123456789012345678901234567890", Get::kInt64, "durationMs",
       "cannot unmarshal number 1.2345678901234568e+29 into durationMs of type int64"},
      {"123456789012345678901234567890", Get::kDouble, "x", "1.2345678901234568e+29"},
      {"7", Get::kDouble, "x", "7"},
      {"1e-400", Get::kDouble, "x", "0"},
      {"null", Get::kDouble, "x", "cannot unmarshal null into x of type float64"},
      {"false", Get::kBool, "b", "false"},
      {"[]", Get::kMembers, "settings", "cannot unmarshal array into settings of type object"},
      {"{}", Get::kItems, "devices", "cannot unmarshal object into devices of type array"},
      {"[null,{}]", Get::kItems, "devices", "2 items"},
      {"{\"a\":[]}", Get::kMembers, "doc", "1 members"},
  };
  for (const Case& c : cases) {
    auto r = JsonDoc::Parse(c.doc);
    ASSERT_TRUE(r.ok()) << c.doc;
    EXPECT_EQ(readAs(r->root(), c.get, c.path), c.want) << c.doc;
  }
}

TEST(JsonTypeName, Words) {
  EXPECT_EQ(JsonTypeName(JsonType::kNull), "null");
  EXPECT_EQ(JsonTypeName(JsonType::kBool), "bool");
  EXPECT_EQ(JsonTypeName(JsonType::kNumber), "number");
  EXPECT_EQ(JsonTypeName(JsonType::kString), "string");
  EXPECT_EQ(JsonTypeName(JsonType::kArray), "array");
  EXPECT_EQ(JsonTypeName(JsonType::kObject), "object");
}

// Case folding reaches beyond ASCII, so some non-ASCII letters fold onto ASCII ones; two empty
// strings match.
TEST(JsonKeyMatches, ExactOrIgnoringCase) {
  struct Case {
    std::string key, field;
    bool want;
  };
  const Case cases[] = {
      {"theme", "theme", true},   {"Theme", "theme", true},  {"THEME", "theme", true},
      {"thema", "theme", false},  {"themes", "theme", false}, {"\u212aey", "key", true},
      {"\u017fudoSecret", "sudoSecret", true}, {"", "", true},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonKeyMatches(c.key, c.field), c.want) << c.key;
}

// Ten thousand nested arrays parse; one more level fails with a depth error at the extra bracket.
TEST(JsonDoc, NestingLimit) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(JsonDoc::Parse(nested(10000)).ok());
  auto r = JsonDoc::Parse(nested(10001));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "invalid character '[' exceeded max depth");
}

// A value copied out of nested members stays readable after the document and every intermediate
// result leave scope, so values keep the parsed data alive on their own.
TEST(JsonDoc, ValuesOutliveTheirParents) {
  JsonValue kept;
  {
    auto r = JsonDoc::Parse(R"({"a":{"b":"deep"}})");
    ASSERT_TRUE(r.ok());
    auto outer = r->root().Members("doc");
    ASSERT_TRUE(outer.ok());
    auto inner = (*outer)[0].second.Members("a");
    ASSERT_TRUE(inner.ok());
    kept = (*inner)[0].second;
  }
  EXPECT_EQ(*kept.GetString("a.b"), "deep");
}

}  // namespace
}  // namespace trel::base
