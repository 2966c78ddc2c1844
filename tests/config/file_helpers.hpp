// File helpers of the store tests on top of the shared temporary directory.
#pragma once

#include <sys/stat.h>

#include <string>

#include "support/tempdir.hpp"

namespace trel::config::testing {

using TempDir = trel::testing::TempDir;

// The file's content, "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  return trel::testing::ReadFile(path).value_or("");
}

inline void WriteFile(const std::string& path, const std::string& text) {
  (void)trel::testing::WriteFile(path, text);
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace trel::config::testing
