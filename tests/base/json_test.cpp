/*
 * Tests JSON output. AppendJsonString quotes and escapes text, JsonNumber formats doubles, and
 * JsonWriter builds compact or indented documents from begin, key and value calls made in order.
 * ReadWrittenJsonString reads back a quoted string only when it is spelled exactly as the writer
 * spells it. writeSample drives one document through both writer forms so their outputs line up.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trel::base {
namespace {

std::string jsonString(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

TEST(AppendJsonString, EscapesAsGo) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00", 1), R"("\u0000")"},
      {"\x01\x1f\x0b\x1b", R"("\u0001\u001f\u000b\u001b")"},
      {"<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\u2028 \u2029", R"("\u2028 \u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},
      {"caf\u00e9 \u65e5\u672c \U0001F642", "\"caf\u00e9 \u65e5\u672c \U0001F642\""},
      {"\xff", R"("\ufffd")"},
      {"a\xe2\x82", R"("a\ufffd\ufffd")"},
      {"\xe2\x82z", R"("\ufffd\ufffdz")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      {"\U0010FFFF", "\"\U0010FFFF\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << c.want;
}

TEST(JsonNumber, GoFloat64Form) {
  struct Case {
    double in;
    std::string want;
  };
  // Plain decimals cover magnitudes from 1e-6 up to below 1e21, using the shortest digits that
  // read back to the same double, e.g. 0.1 + 0.2. Outside that range exponent form is used, and
  // NaN and the infinities write 0.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {50, "50"},
      {-50, "-50"},
      {0.5, "0.5"},
      {3.14, "3.14"},
      {0.1 + 0.2, "0.30000000000000004"},
      {12.35, "12.35"},
      {123456789.123, "123456789.123"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.234e-7, "1.234e-7"},
      {-2.5e-10, "-2.5e-10"},
      {5e-324, "5e-324"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
      {1.5e300, "1.5e+300"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonNumber(c.in), c.want) << c.want;
}

// A small document written through every kind of call.
void writeSample(JsonWriter& w) {
  w.BeginObject();
  w.Member("docVersion", 2);
  w.Member("name", "sw<1>");
  w.Member("ratio", 0.25);
  w.Member("on", true);
  w.Key("big");
  // The int64 minimum is built by subtraction because its positive magnitude does not fit as a
  // literal.
  w.Int(int64_t{-9223372036854775807} - 1);
  w.Key("ubig");
  w.Uint(18446744073709551615u);
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.Key("none");
  // An empty list writes [] by default and null when the second argument is false.
  w.StringList({});
  w.Key("unset");
  w.StringList({}, false);
  w.Key("list");
  w.StringList({"a", "b"});
  w.Key("records");
  w.BeginArray();
  w.BeginObject();
  w.Member("x", 1);
  w.Key("n");
  w.Null();
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.EndArray();
  w.EndObject();
}

TEST(JsonWriter, CompactHasNoBlanks) {
  JsonWriter w;
  writeSample(w);
  EXPECT_EQ(w.str(),
            R"({"docVersion":2,"name":"sw\u003c1\u003e","ratio":0.25,"on":true,)"
            R"("big":-9223372036854775808,"ubig":18446744073709551615,"empty":{},"none":[],)"
            R"("unset":null,"list":["a","b"],"records":[{"x":1,"n":null},{}]})");
}

// Indentation is two spaces per level with a space after each colon. Empty containers stay {} and
// [], and no newline follows the last brace.
TEST(JsonWriter, IndentedAsTheDataFile) {
  JsonWriter w(true);
  writeSample(w);
  EXPECT_EQ(w.str(),
            "{\n"
            "  \"docVersion\": 2,\n"
            "  \"name\": \"sw\\u003c1\\u003e\",\n"
            "  \"ratio\": 0.25,\n"
            "  \"on\": true,\n"
            "  \"big\": -9223372036854775808,\n"
            "  \"ubig\": 18446744073709551615,\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"unset\": null,\n"
            "  \"list\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"records\": [\n"
            "    {\n"
            "      \"x\": 1,\n"
            "      \"n\": null\n"
            "    },\n"
            "    {}\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, TopLevelValues) {
  struct Case {
    bool indent;
    void (*write)(JsonWriter&);
    std::string want;
  };
  const Case cases[] = {
      {false, [](JsonWriter& w) { w.String("x\ny"); }, R"("x\ny")"},
      {true, [](JsonWriter& w) { w.Double(1e-7); }, "1e-7"},
      {false, [](JsonWriter& w) { w.Null(); }, "null"},
      {true, [](JsonWriter& w) { w.BeginArray(); w.EndArray(); }, "[]"},
      {true, [](JsonWriter& w) { w.BeginArray(); w.Int(1); w.BeginArray(); w.EndArray(); w.EndArray(); },
       "[\n  1,\n  []\n]"},
      {false, [](JsonWriter& w) { w.BeginArray(); w.Bool(false); w.Double(50); w.EndArray(); }, "[false,50]"},
  };
  for (const Case& c : cases) {
    JsonWriter w(c.indent);
    c.write(w);
    EXPECT_EQ(w.str(), c.want);
    // str leaves the text in place, since Take still returns it afterwards.
    EXPECT_EQ(w.Take(), c.want);
  }
}

// The check of a string in the writer's form, a block of bytes at a time,
// with every byte it looks at placed at every offset of two blocks and the
// last bytes: what the writer makes reads back whole, with any escape and
// runs of backslashes across a block's end; every other spelling, and a
// byte the writer escapes left raw, is refused wherever it falls.
TEST(ReadWrittenJsonString, TheWritersFormAndNothingElseAtEveryOffset) {
  // Each special sits between runs of a and b, so it falls at every offset from 0 to 139. A
  // trailing second string checks that reading stops at the first string's own closing quote and
  // returns the length consumed. Cutting off that quote must give 0.
  const std::vector<std::string> specials = {
      "\"", "\\", "\\\\\\", "\\\"", "\\\\\"", "\n\t\r\b\f", "<>&", "\x01\x1f", "\u2028\u2029", "\u00e9\u20ac",
      "\U0001F600", "\xe2\x94\x80",
  };
  for (const std::string& sp : specials) {
    for (size_t at = 0; at < 140; ++at) {
      const std::string s = std::string(at, 'a') + sp + std::string(150 - at, 'b');
      std::string text;
      AppendJsonString(text, s);
      const size_t n = text.size();
      text += ", \"next\\\"\"";
      std::string back;
      ASSERT_EQ(ReadWrittenJsonString(text, &back), n) << at << " " << text;
      EXPECT_EQ(back, s) << at;
      EXPECT_EQ(ReadWrittenJsonString(text.substr(0, n - 1)), 0u) << "no closing quote " << at;
    }
  }
  const std::vector<std::string> refused = {
      "<", ">", "&", "\n", "\x7f\x01", "\xe2\x80\xa8", "\xe2\x80\xa9", "\\u003C", "\\u0041", "\\u00zz", "\\u00",
      "\\/", "\\x", "\\U0001", "\\u000a", "\\\\\\q",
  };
  for (const std::string& bad : refused) {
    for (size_t at = 0; at < 140; ++at) {
      const std::string text = "\"" + std::string(at, 'a') + bad + std::string(150 - at, 'b') + "\"";
      EXPECT_EQ(ReadWrittenJsonString(text), 0u) << at << " " << bad;
    }
  }
}

}  // namespace
}  // namespace trel::base
