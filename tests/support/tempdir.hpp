// A temporary directory for one test, removed with everything in it when the
// object goes away, and small helpers to read and write files.
//
//   trel::testing::TempDir dir;
//   dir.Write("conf/data.json", "{}");
//   EXPECT_EQ(dir.Read("conf/data.json"), "{}");
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace trel::testing {

class TempDir {
 public:
  // Creates a fresh directory under $TMPDIR (or /tmp) named PREFIX-XXXXXX;
  // a failure to create it aborts the test program.
  explicit TempDir(std::string_view prefix = "trel-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;

  // The directory's absolute path.
  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;
  // Writes rel (creating its parent directories) with the given mode.
  bool Write(std::string_view rel, std::string_view content, unsigned mode = 0644) const;
  // The content of rel, nullopt when it cannot be read.
  std::optional<std::string> Read(std::string_view rel) const;
  bool Exists(std::string_view rel) const;

 private:
  std::string path_;
};

// Whole-file helpers for any path.
std::optional<std::string> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace trel::testing
