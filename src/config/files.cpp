#include "config/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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
base::Status finishFile(UniqueFd fd, std::string_view bytes, const std::string& path) {
  // The mode is set on the descriptor so that a file left behind with other
  // permissions by an earlier run is private again.
  if (::fchmod(fd.get(), 0600) != 0) return osError("chmod", path, errno);
  TREL_RETURN_IF_ERROR(writeAll(fd.get(), bytes, path));
  if (::fsync(fd.get()) != 0) return osError("sync", path, errno);
  if (::close(fd.release()) != 0) return osError("close", path, errno);
  return {};
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

base::Result<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return osError("open", path, errno);
  // Read straight into the string, sized from the file and grown when the
  // file turns out longer (or has no size, like a pipe).
  struct stat st {};
  size_t cap = 65536;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    cap = static_cast<size_t>(st.st_size) + 1;
  }
  std::string out(cap, '\0');
  size_t len = 0;
  while (true) {
    if (len == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + len, out.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  out.resize(len);
  return out;
}

base::Result<DirLock> DirLock::Acquire(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  UniqueFd fd(::openat(lock.fd(), tmp_name.c_str(),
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
  UniqueFd fd(::openat(lock.fd(), name.c_str(), flags, 0600));
  if (!fd.valid()) return osError("open", path, errno);
  TREL_RETURN_IF_ERROR(finishFile(std::move(fd), bytes, path));
  if (::fsync(lock.fd()) != 0) return osError("sync", dir, errno);
  return {};
}

}  // namespace trel::config
