// File handling of the store directory: whole-file reads, crash-safe
// replacement under a directory lock, and exclusive creation.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace trel::config {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// The whole content of a file. Errors read "open PATH: ..." or
// "read PATH: ..." and carry kNotExist for a missing file.
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::string& path);

// An exclusive advisory lock (flock) on a directory, held while the object
// lives; another process saving into the same directory waits for it.
class DirLock {
 public:
  [[nodiscard]] static base::Result<DirLock> Acquire(const std::string& dir);
  int fd() const { return fd_.get(); }

 private:
  explicit DirLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Replaces dir/name with bytes so that a crash or failure leaves either the
// old file or the new one, never a torn or empty one: writes dir/name.tmp
// (mode 0600), syncs it, renames it over dir/name and syncs the directory.
// A failure before the rename removes the temporary file.
[[nodiscard]] base::Status ReplaceFile(const DirLock& lock, const std::string& dir,
                                       const std::string& name, std::string_view bytes);

// Creates dir/name with mode 0600 when it does not exist (EEXIST otherwise)
// or, with `truncate_existing`, rewrites the existing regular file; the
// content is synced before returning.
[[nodiscard]] base::Status WriteNewFile(const DirLock& lock, const std::string& dir,
                                        const std::string& name, std::string_view bytes,
                                        bool truncate_existing);

}  // namespace trel::config
