#include "style/width.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trel::style {
namespace {

TEST(DisplayWidth, Cells) {
  struct Case {
    std::string text;
    size_t cells;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"Gi1/0/1 up", 10},
      {"\u2500\u2502\u256d\u2026", 4},       // box drawing and ellipsis are narrow
      {"\u65e5\u672c\u8a9e", 6},             // CJK is wide
      {"\uff21", 2},                         // full-width A
      {"\U0001F642", 2},                     // emoji
      {"e\u0301", 1},                        // combining accent
      {"a\u200bb", 2},                       // zero-width space
      {"a\u200db", 2},                       // zero-width joiner
      {"\u00e9t\u00e9", 3},
      {"a\xff" "b", 3},                      // an undecodable byte as one replacement
      {"a\x01\x7f" "b", 2},                  // control bytes take no cell
  };
  for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.cells) << c.text;
}

}  // namespace
}  // namespace trel::style
