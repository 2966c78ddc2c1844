#include "config/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "config/paths.hpp"

namespace trel::config {

namespace {

base::Error osError(std::string_view op, const std::string& path, int err) {
  return base::Error::FromErrno(std::string(op) + " " + path, err);
}

base::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// Writes, syncs and closes an open file; the descriptor is consumed.
base::Status finishFile(base::UniqueFd fd, std::string_view bytes, const std::string& path) {
  // The mode is set on the descriptor so that a file left behind with other
  // permissions by an earlier run is private again.
  if (::fchmod(fd.get(), 0600) != 0) return osError("chmod", path, errno);
  TREL_RETURN_IF_ERROR(writeAll(fd.get(), bytes, path));
  if (::fsync(fd.get()) != 0) return osError("sync", path, errno);
  TREL_RETURN_IF_ERROR(fd.Close(path));
  return {};
}

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime_ns = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

base::Error notRegular(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return osError("read", path, EISDIR);
  return base::Errorf("read {}: not a regular file", path);
}

// "64 MiB", "4 KiB" or "100 bytes".
std::string sizeText(size_t n) {
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return fmt::format("{} MiB", n >> 20);
  if (n >= 1024 && n % 1024 == 0) return fmt::format("{} KiB", n >> 10);
  return fmt::format("{} bytes", n);
}

base::Error tooLarge(const std::string& path, size_t max_bytes) {
  return base::Errorf("read {}: larger than {}", path, sizeText(max_bytes));
}

}  // namespace

base::Result<FileStamp> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return osError("stat", path, errno);
  return stampOf(st);
}

base::Result<FileStamp> StatFd(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Error::FromErrno("stat", errno);
  return stampOf(st);
}

base::Result<HeldFile> ReadHeldFile(const std::string& path, size_t max_bytes) {
  // Looked at before opening: opening a FIFO or a device can block or act.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return osError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
  // O_NONBLOCK in case the path was swapped for a FIFO since; fstat below
  // then refuses it without a read.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return osError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(path, st);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) return tooLarge(path, max_bytes);

  // Sized from the file, one byte over to see it grew past the bound, with
  // room after it for a JSON parser's padding.
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size) + 1 + 64);
  out.resize(static_cast<size_t>(st.st_size) + 1);
  size_t len = 0;
  while (true) {
    if (len == out.size()) {
      if (len > max_bytes) return tooLarge(path, max_bytes);
      out.resize(std::min(out.size() * 2, max_bytes + 1));
    }
    const ssize_t n = ::read(fd.get(), out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  if (len > max_bytes) return tooLarge(path, max_bytes);
  out.resize(len);
  HeldFile held;
  held.bytes = std::move(out);
  held.stamp = stampOf(st);
  held.fd = std::move(fd);
  return held;
}

base::Result<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  TREL_ASSIGN_OR_RETURN(HeldFile f, ReadHeldFile(path, max_bytes));
  return std::move(f.bytes);
}

base::Result<DirLock> DirLock::Acquire(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return osError("open", dir, errno);
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return osError("lock", dir, errno);
  }
  return DirLock(std::move(fd));
}

base::Status ReplaceFile(const DirLock& lock, const std::string& dir, const std::string& name,
                         std::string_view bytes) {
  const std::string tmp_name = name + ".tmp";
  const std::string tmp_path = JoinPath(dir, tmp_name);
  const std::string path = JoinPath(dir, name);
  // O_NOFOLLOW: a planted symlink must not redirect the write elsewhere.
  base::UniqueFd fd(::openat(lock.fd(), tmp_name.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return osError("open", tmp_path, errno);
  base::Status st = finishFile(std::move(fd), bytes, tmp_path);
  if (st.ok() && ::renameat(lock.fd(), tmp_name.c_str(), lock.fd(), name.c_str()) != 0) {
    st = base::Error::FromErrno("rename " + tmp_path + " " + path, errno);
  }
  if (!st.ok()) {
    ::unlinkat(lock.fd(), tmp_name.c_str(), 0);
    return st;
  }
  // The rename is durable only once the directory itself is on disk.
  if (::fsync(lock.fd()) != 0) return osError("sync", dir, errno);
  return {};
}

base::Status WriteNewFile(const DirLock& lock, const std::string& dir, const std::string& name,
                          std::string_view bytes, bool truncate_existing) {
  const std::string path = JoinPath(dir, name);
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW |
                    (truncate_existing ? O_TRUNC : (O_CREAT | O_EXCL));
  base::UniqueFd fd(::openat(lock.fd(), name.c_str(), flags, 0600));
  if (!fd.valid()) return osError("open", path, errno);
  TREL_RETURN_IF_ERROR(finishFile(std::move(fd), bytes, path));
  if (::fsync(lock.fd()) != 0) return osError("sync", dir, errno);
  return {};
}

base::Status MakeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno("mkdir " + path, ENOTDIR);
  }
  // The parent first, without trailing slashes.
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    TREL_RETURN_IF_ERROR(MakeDirs(path.substr(0, slash), mode));
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    const int err = errno;
    // Made meanwhile by someone else, or "." and "..": fine if a directory.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Error::FromErrno("mkdir " + path, err);
  }
  return {};
}

}  // namespace trel::config
