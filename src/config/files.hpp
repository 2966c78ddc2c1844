// File handling of the store directory: bounded whole-file reads of regular
// files, crash-safe replacement under a directory lock, and exclusive
// creation.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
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

// The bytes of a file read whole, in room that is not cleared before the
// read (a large file is read once, not written over first), with room past
// the text for a parser that reads a little beyond its end.
class FileText {
 public:
  FileText() = default;
  FileText(std::unique_ptr<char[]> data, size_t size, size_t room)
      : data_(std::move(data)), size_(size), room_(room) {}
  // A copy of text, with the same room after it as a file read has.
  static FileText Copy(std::string_view text);
  std::string_view view() const { return {data_.get(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as text everywhere
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // How many bytes from view().data() may be read: the text and the room after it.
  size_t readable() const { return room_; }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t room_ = 0;
};

// A file read whole, with the descriptor it was read through kept open and
// the stamp of what was read.
struct HeldFile {
  FileText bytes;
  base::UniqueFd fd;
  FileStamp stamp;
};

// Bytes to copy on without holding them: text in memory, or a range of a
// file held open, read a piece at a time through one buffer as it is
// written.
struct Piece {
  std::string_view text;  // when fd < 0
  int fd = -1;
  uint64_t at = 0;
  size_t size = 0;  // of the file's range
  size_t length() const { return fd >= 0 ? size : text.size(); }
};

// Where texts kept as read lie: a file's text in memory, or the file itself
// held open, its bytes left in the kernel's cache and read or copied from
// there when needed (a large file is never held whole in memory).
class TextSource {
 public:
  static std::shared_ptr<const TextSource> InMemory(FileText text);
  // The file as it was when `stamp` was taken, read up to max_bytes.
  static std::shared_ptr<const TextSource> Held(base::UniqueFd fd, FileStamp stamp, size_t max_bytes);
  TextSource(const TextSource&) = delete;
  TextSource& operator=(const TextSource&) = delete;

  // The bytes [at, at + n): a view into the text in memory, or read from
  // the file into scratch; empty when they cannot be read.
  std::string_view Read(uint64_t at, size_t n, std::string& scratch) const;
  Piece PieceOf(uint64_t at, size_t n) const;
  // False when the held file was written to since its stamp was taken.
  bool Unchanged() const;
  // In memory: the whole text. Empty for a held file.
  const FileText& Text() const { return text_; }
  // A held file: its descriptor and the most to read of it; -1 otherwise.
  int Fd() const { return fd_.get(); }
  size_t MaxBytes() const { return max_; }

 private:
  TextSource() = default;
  FileText text_;
  base::UniqueFd fd_;
  FileStamp stamp_;
  size_t max_ = 0;
};

// The whole content of a regular file of at most max_bytes, links followed.
// Anything else is refused before a byte is read, so a FIFO cannot block the
// caller and a link to an endless device cannot exhaust memory. Errors read
// "open PATH: ...", "read PATH: is a directory", "read PATH: not a regular
// file" or "read PATH: larger than N MiB"; a missing file carries kNotExist.
[[nodiscard]] base::Result<HeldFile> ReadHeldFile(const std::string& path, size_t max_bytes);
// The same checks and errors, the file opened and stamped but not read:
// bytes stays empty.
[[nodiscard]] base::Result<HeldFile> OpenHeldFile(const std::string& path, size_t max_bytes);
// The whole text of a file OpenHeldFile opened, read from its start; the
// errors name path.
[[nodiscard]] base::Result<FileText> ReadHeldText(const HeldFile& file, const std::string& path, size_t max_bytes);
[[nodiscard]] base::Result<std::string> ReadWholeFile(const std::string& path,
                                                      size_t max_bytes = kMaxDataFileBytes);

// mkdir -p: makes path and its missing parents with `mode` (private by
// default); an existing directory is left as it is, and one made meanwhile
// by another process counts as made. "mkdir PATH: cause".
[[nodiscard]] base::Status MakeDirs(const std::string& path, mode_t mode = 0700);

// How long DirLock::Acquire waits for another holder, and what ends the
// wait early. The clock is the steady one unless a test moves its own.
struct LockWait {
  std::chrono::milliseconds limit = kDirLockWait;
  std::stop_token stop;  // a stop request ends the wait at once
  std::function<std::chrono::steady_clock::time_point()> now;
};

// An exclusive advisory lock (flock) on a directory, held while the object
// lives; another process saving into the same directory waits for it up to
// wait.limit, then fails naming the holder ("lock DIR: still held by pid N
// (name) after 10s; ..."), as it does at once on a stop request.
class DirLock {
 public:
  [[nodiscard]] static base::Result<DirLock> Acquire(const std::string& dir, const LockWait& wait = {});
  int fd() const { return fd_.get(); }

 private:
  explicit DirLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

// The process holding an flock on the open file fd, as the kernel lists it:
// "pid N (name)", "pid N" when its name cannot be read, "" when unknown.
[[nodiscard]] std::string LockHolder(int fd);

// Refuses, with the path and the fix, a configuration directory that another
// user owns or that group or others can write: whoever can write there can
// plant the key that seals the passwords or the file the next save writes.
[[nodiscard]] base::Status CheckPrivateDir(const std::string& dir);
// The same for the key file open as fd; a key file others can only read is
// made private (0600) again.
[[nodiscard]] base::Status CheckKeyFile(int fd, const std::string& path);

// Opens path for appending, creating it with mode 0600: the way every log
// is opened. A symbolic link, a FIFO or anything else but a regular file is
// refused without blocking ("open PATH: is a symbolic link", "open PATH:
// not a regular file").
[[nodiscard]] base::Result<base::UniqueFd> OpenAppendFile(const std::string& path);

// Replaces dir/name with bytes so that a crash or failure leaves either the
// old file or the new one, never a torn or empty one: creates dir/name.tmp
// afresh (mode 0600; a stale one of ours is removed first, one of another
// user's refused), syncs it, renames it over dir/name and syncs the
// directory. A failure before the rename removes the temporary file.
[[nodiscard]] base::Status ReplaceFile(const DirLock& lock, const std::string& dir,
                                       const std::string& name, std::string_view bytes);
// Takes the text one batch of pieces after another, as `fill` makes it, so
// that a large file is never held whole: fill hands each batch to the
// writer it is given, which writes its pieces in order, those in memory
// with one call (pieces that lie apart are not copied together first) and
// the ranges of other files through one reused buffer. An error of
// fill's, or of a write, leaves the old file as it was.
using PieceWriter = std::function<base::Status(std::span<const Piece>)>;
// A piece's bytes appended to out (a file's range read where it lies).
[[nodiscard]] base::Status AppendPiece(const Piece& piece, std::string& out);
[[nodiscard]] base::Status ReplaceFileFrom(const DirLock& lock, const std::string& dir, const std::string& name,
                                           const std::function<base::Status(const PieceWriter&)>& fill);

// Creates dir/name with mode 0600 when it does not exist (EEXIST otherwise)
// or, with `truncate_existing`, rewrites the existing regular file (anything
// else is refused without blocking); the content is synced before returning.
[[nodiscard]] base::Status WriteNewFile(const DirLock& lock, const std::string& dir,
                                        const std::string& name, std::string_view bytes,
                                        bool truncate_existing);

}  // namespace trel::config
