/*
 * Checks that BoundedOutput keeps only the first limit bytes appended and adds one cut note once
 * anything more arrives. An empty append at the limit adds none. Take hands the text over and
 * empties it.
 */
#include "base/bounded_output.hpp"

#include <gtest/gtest.h>

namespace trel::base {
namespace {

TEST(BoundedOutput, KeepsTheStartAndNotesTheCut) {
  struct Case {
    size_t limit;
    std::vector<std::string> parts;
    std::string want;
  };
  const Case cases[] = {
      {8, {"abc", "def"}, "abcdef"},
      {8, {"abcdefgh"}, "abcdefgh"},
      {8, {"abcdef", "ghij", "k"}, "abcdefgh\n[output cut at 8 bytes]"},
      {8, {"abcdefgh", ""}, "abcdefgh"},
      {8, {"abcdefgh", "i"}, "abcdefgh\n[output cut at 8 bytes]"},
  };
  for (const auto& c : cases) {
    BoundedOutput out(c.limit);
    for (const auto& p : c.parts) out.Append(p);
    EXPECT_EQ(out.Take(), c.want);
    EXPECT_EQ(out.Take(), "");  // starts over
  }
  // Without a limit the bound is 4 MiB, so one byte over cuts.
  BoundedOutput mib;
  mib.Append(std::string((size_t{4} << 20) + 1, 'x'));
  EXPECT_TRUE(mib.Cut());
  EXPECT_TRUE(mib.Take().ends_with("x\n[output cut at 4 MiB]"));
}

}  // namespace
}  // namespace trel::base
