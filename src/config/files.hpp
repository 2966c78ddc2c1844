// File handling of the store directory: bounded whole-file reads of regular
// files, crash-safe replacement under a directory lock, and exclusive
// creation.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "config/defaults.hpp"

namespace trel::config {

// Which file a path names and the size and times it had. While the file is
// held open its identity cannot pass to another file, so an equal stamp of a
// held file means nobody replaced it or wrote to it since.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file at path, links followed; kNotExist when it is missing.
[[nodiscard]] base::Result<FileStamp> StatFile(const std::string& path);
// The stamp of an open file.
[[nodiscard]] base::Result<FileStamp> StatFd(int fd);

// A file read whole, with the descriptor it was read through kept open and
// the stamp of what was read.
struct HeldFile {
  std::string bytes;
  base::UniqueFd fd;
  FileStamp stamp;
};

// The whole content of a regular file of at most max_bytes, links followed.
// Anything else is refused before a byte is read, so a FIFO cannot block the
// caller and a link to an endless device cannot exhaust memory. Errors read
// "open PATH: ...", "read PATH: is a directory", "read PATH: not a regular
// file" or "read PATH: larger than N MiB"; a missing file carries kNotExist.
[[nodiscard]] base::Result<HeldFile> ReadHeldFile(const std::string& path, size_t max_bytes);
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::string& path,
                                                      size_t max_bytes = kMaxDataFileBytes);

// mkdir -p: makes path and its missing parents with `mode` (private by
// default); an existing directory is left as it is, and one made meanwhile
// by another process counts as made. "mkdir PATH: cause".
[[nodiscard]] base::Status MakeDirs(const std::string& path, mode_t mode = 0700);

// An exclusive advisory lock (flock) on a directory, held while the object
// lives; another process saving into the same directory waits for it.
class DirLock {
 public:
  [[nodiscard]] static base::Result<DirLock> Acquire(const std::string& dir);
  int fd() const { return fd_.get(); }

 private:
  explicit DirLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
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
