#include "base/plaintext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::base {
namespace {

TEST(PlainText, ControlsGoAndNoNewOneIsSplicedTogether) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain \u00e9 \u65e5\ttab", "plain \u00e9 \u65e5\ttab"},
      {"a\x1b[31mb\r\x07\x7f", "a[31mb"},
      {"a\xc2\x9b" "31mb", "a31mb"},        // C1 CSI
      {"a\xc2\x85z", "az"},                 // C1 NEL
      {"\xc2\xc2\x8f\x8f", "\x8f"},         // removing one C1 must not leave another
      {"\xc2\x01\x9b" "x", "\x9bx"},        // nor may removing a C0 control
      {"a\xc2", "a"},
      {"\xc2\xa0\x8f", "\xc2\xa0\x8f"},     // a no-break space keeps its lead byte
      {"\xff\xfe ok", "\xff\xfe ok"},       // other invalid bytes are kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlainText(c.in), c.want) << c.in;
    // Whatever is left holds no C1 control in its UTF-8 form.
    const std::string out = PlainText(c.in);
    for (size_t i = 0; i + 1 < out.size(); ++i) {
      EXPECT_FALSE(static_cast<unsigned char>(out[i]) == 0xc2 &&
                   static_cast<unsigned char>(out[i + 1]) >= 0x80 && static_cast<unsigned char>(out[i + 1]) <= 0x9f)
          << c.in;
    }
  }
}

}  // namespace
}  // namespace trel::base
