// Golden frames: text files in the one folder tests/tui/frames, compared
// with what was drawn row by row, a failure naming the first row that
// differs.
// With TREL_UPDATE_FRAMES set in the environment the file is written from
// what was drawn instead (review the diff before committing it).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace trel::testing {

inline std::vector<std::string> frameRows(const std::string& s) {
  std::vector<std::string> rows;
  size_t pos = 0;
  while (pos <= s.size()) {
    const size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) {
      rows.push_back(s.substr(pos));
      break;
    }
    rows.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return rows;
}

// Byte for byte, told row by row: the first differing row (counted from 1)
// with both versions, or which one has rows the other lacks.
inline ::testing::AssertionResult SameRows(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto g = frameRows(got);
  const auto w = frameRows(want);
  for (size_t i = 0; i < g.size() && i < w.size(); ++i) {
    if (g[i] != w[i]) {
      return ::testing::AssertionFailure() << "row " << i + 1 << " differs\n  drawn:    \"" << g[i]
                                           << "\"\n  expected: \"" << w[i] << "\"\n";
    }
  }
  return ::testing::AssertionFailure() << "rows 1-" << std::min(g.size(), w.size()) << " agree; drawn " << g.size()
                                       << " rows, expected " << w.size() << "\n";
}

// `got` against the file `name` in tests/tui/frames (e.g. "shell-120x40.txt");
// `norm`, when given, is applied to both first (to blank what varies per run).
inline ::testing::AssertionResult MatchesFrameFile(const std::string& got, const std::string& name,
                                                   const std::function<std::string(std::string)>& norm = {}) {
  const std::string file = std::string(TREL_SOURCE_DIR) + "/tests/tui/frames/" + name;
  if (std::getenv("TREL_UPDATE_FRAMES") != nullptr) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << got;
    return ::testing::AssertionSuccess();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "no frame file " << file;
  std::stringstream want;
  want << in.rdbuf();
  ::testing::AssertionResult same = norm ? SameRows(norm(got), norm(want.str())) : SameRows(got, want.str());
  if (!same) return ::testing::AssertionFailure() << name << ": " << same.message();
  return same;
}

}  // namespace trel::testing
