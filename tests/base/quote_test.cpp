#include "base/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace trel::base {
namespace {

TEST(Quote, AsGoStrconvQuote) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"sw 1", R"("sw 1")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"'", R"("'")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x1b[31m", R"("\x1b[31m")"},
      {"\x7f", R"("\x7f")"},
      {"\x80", R"("\x80")"},
      {"\xff", R"("\xff")"},
      {"a\xe2\x82", R"("a\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"h\u00e9llo \u65e5\u672c", "\"h\u00e9llo \u65e5\u672c\""},
      {"e\u0301", "\"e\u0301\""},
      {"\U0001F600", "\"\U0001F600\""},
      {"\uFFFD", "\"\uFFFD\""},
      {"\u0085", R"("\u0085")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u00ad", R"("\u00ad")"},
      {"\u200b", R"("\u200b")"},
      {"\u2028", R"("\u2028")"},
      {"\u3000", R"("\u3000")"},
      {"\ufeff", R"("\ufeff")"},
      {"\ue000", R"("\ue000")"},
      {"\u0378", R"("\u0378")"},
      {"\U000E0001", R"("\U000e0001")"},
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"a;rm -rf /", R"("a;rm -rf /")"},
  };
  // The failure message shows the wanted quoted form, since the raw input may hold bytes that a
  // terminal would act on.
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

TEST(Quote, AppendKeepsWhatIsThere) {
  std::string out = "name ";
  AppendQuote(out, "x\ty");
  EXPECT_EQ(out, R"(name "x\ty")");
}

TEST(IsPrintRune, Categories) {
  struct Case {
    char32_t r;
    bool want;
  };
  const Case cases[] = {
      {U' ', true},     {U'a', true},     {U'~', true},     {0x7F, false},  {0x1F, false},
      {0xA0, false},    {0xE9, true},     {0x301, true},    {0x2028, false}, {0x200D, false},
      {0xD800, false},  {0xF8FF, false},  {0x1F600, true},  {0x110000, false}, {0x20AC, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPrintRune(c.r), c.want) << static_cast<uint32_t>(c.r);
}

}  // namespace
}  // namespace trel::base
