#include "config/files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "config/paths.hpp"

namespace trel::config {

namespace {

base::Error osError(std::string_view op, const std::string& path, int err) {
  return base::Error::FromErrno(std::string(op) + " " + path, err);
}

// The pieces in memory written in order, as few calls as the kernel lets
// them take.
base::Status writeVec(int fd, std::vector<struct iovec>& iov, const std::string& path) {
  size_t at = 0;  // the first piece not written whole
  while (at < iov.size()) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - at, IOV_MAX));
    const ssize_t n = ::writev(fd, iov.data() + at, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("write", path, errno);
    }
    // A short write ends inside a piece: the rest of it goes next.
    for (auto left = static_cast<size_t>(n); left > 0;) {
      const size_t take = std::min(left, iov[at].iov_len);
      iov[at].iov_base = static_cast<char*>(iov[at].iov_base) + take;
      iov[at].iov_len -= take;
      left -= take;
      if (iov[at].iov_len == 0) ++at;
    }
  }
  iov.clear();
  return {};
}

// A range of another file, read through one buffer that is kept for the
// next range (fresh memory is what costs; a buffer that stays in use does
// not), in pieces large enough that the file system writes them as large
// pages. A range that ends early means the file was cut meanwhile.
base::Status copyRange(int fd, const Piece& piece, const std::string& path) {
  constexpr size_t kCopyPiece = size_t{1} << 20;
  thread_local std::unique_ptr<char[]> buf;
  if (!buf) buf = std::make_unique_for_overwrite<char[]>(kCopyPiece);
  uint64_t at = piece.at;
  size_t left = piece.size;
  while (left > 0) {
    const ssize_t n = ::pread(piece.fd, buf.get(), std::min(left, kCopyPiece), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return osError("read", path, errno);
    if (n == 0) return base::Errorf("write {}: the file being copied from ended early", path);
    std::vector<struct iovec> iov{{buf.get(), static_cast<size_t>(n)}};
    TREL_RETURN_IF_ERROR(writeVec(fd, iov, path));
    at += static_cast<uint64_t>(n);
    left -= static_cast<size_t>(n);
  }
  return {};
}

// The pieces written in order: runs of pieces in memory with one call
// each, file ranges copied between them.
base::Status writeAll(int fd, std::span<const Piece> pieces, const std::string& path) {
  std::vector<struct iovec> iov;
  iov.reserve(pieces.size());
  for (const Piece& p : pieces) {
    if (p.fd >= 0) {
      TREL_RETURN_IF_ERROR(writeVec(fd, iov, path));
      TREL_RETURN_IF_ERROR(copyRange(fd, p, path));
    } else if (!p.text.empty()) {
      iov.push_back({const_cast<char*>(p.text.data()), p.text.size()});
    }
  }
  return writeVec(fd, iov, path);
}

// Writes what fill makes, syncs and closes an open file; the descriptor is
// consumed.
base::Status finishFile(base::UniqueFd fd, const std::function<base::Status(const PieceWriter&)>& fill,
                        const std::string& path) {
  // The mode is set on the descriptor so that a file left behind with other
  // permissions by an earlier run is private again.
  if (::fchmod(fd.get(), 0600) != 0) return osError("chmod", path, errno);
  const int raw = fd.get();
  TREL_RETURN_IF_ERROR(
      fill([&](std::span<const Piece> pieces) { return writeAll(raw, pieces, path); }));
  if (::fsync(fd.get()) != 0) return osError("sync", path, errno);
  TREL_RETURN_IF_ERROR(fd.Close(path));
  return {};
}

// The fill of a text held whole.
std::function<base::Status(const PieceWriter&)> whole(std::string_view bytes) {
  return [bytes](const PieceWriter& write) {
    const Piece whole{.text = bytes};
    return write(std::span(&whole, 1));
  };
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

// What stands at path instead of a regular file, lstat's or fstat's view.
base::Error notAFile(std::string_view op, const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return osError(op, path, EISDIR);
  if (S_ISLNK(st.st_mode)) return base::Errorf("{} {}: is a symbolic link", op, path);
  return base::Errorf("{} {}: not a regular file", op, path);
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

namespace {

// The room after a file's text, for a JSON parser's padding.
constexpr size_t kTextPad = 64;

// Room for a file's text, not cleared. A large one has its pages made in
// one call before the read, where the read would take a page fault for
// each page it reaches, and large pages where the kernel gives them on
// request (fewer to make, and fewer misses of the address cache as the
// text is read and looked through); where the kernel cannot, the faults
// come as before.
std::unique_ptr<char[]> textRoom(size_t bytes) {
  auto room = std::make_unique_for_overwrite<char[]>(bytes);
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kPopulateFrom = size_t{1} << 20;
  if (bytes >= kPopulateFrom) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(room.get());
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t end = (start + bytes) / page * page;
    if (end > first) {
#ifdef MADV_HUGEPAGE
      (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
      (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
    }
  }
#endif
  return room;
}

}  // namespace

FileText FileText::Copy(std::string_view text) {
  auto buf = std::make_unique_for_overwrite<char[]>(text.size() + kTextPad);
  std::memcpy(buf.get(), text.data(), text.size());
  std::memset(buf.get() + text.size(), 0, kTextPad);
  return FileText(std::move(buf), text.size(), text.size() + kTextPad);
}

base::Result<HeldFile> OpenHeldFile(const std::string& path, size_t max_bytes) {
  // Looked at before opening: opening a FIFO or a device can block or act.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return osError("open", path, errno);
  if (!S_ISREG(st.st_mode)) return notAFile("read", path, st);
  // O_NONBLOCK in case the path was swapped for a FIFO since; fstat below
  // then refuses it without a read.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return osError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notAFile("read", path, st);
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > max_bytes) return tooLarge(path, max_bytes);
  HeldFile held;
  held.stamp = stampOf(st);
  held.fd = std::move(fd);
  return held;
}

base::Result<FileText> ReadHeldText(const HeldFile& file, const std::string& path, size_t max_bytes) {
  // Sized from the file, one byte over to see it grew past the bound, with
  // room after it for a JSON parser's padding; never cleared, as the read
  // fills it.
  size_t cap = static_cast<size_t>(std::max<off_t>(file.stamp.size, 0)) + 1;
  auto buf = textRoom(cap + kTextPad);
  size_t len = 0;
  while (true) {
    if (len == cap) {
      if (len > max_bytes) return tooLarge(path, max_bytes);
      const size_t grown = std::min(cap * 2, max_bytes + 1);
      auto bigger = textRoom(grown + kTextPad);
      std::memcpy(bigger.get(), buf.get(), len);
      buf = std::move(bigger);
      cap = grown;
    }
    const ssize_t n = ::pread(file.fd.get(), buf.get() + len, cap - len, static_cast<off_t>(len));
    if (n < 0) {
      if (errno == EINTR) continue;
      return osError("read", path, errno);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  if (len > max_bytes) return tooLarge(path, max_bytes);
  // The padding is defined bytes, as a parser may read them.
  std::memset(buf.get() + len, 0, kTextPad);
  return FileText(std::move(buf), len, len + kTextPad);
}

base::Result<HeldFile> ReadHeldFile(const std::string& path, size_t max_bytes) {
  TREL_ASSIGN_OR_RETURN(HeldFile held, OpenHeldFile(path, max_bytes));
  TREL_ASSIGN_OR_RETURN(held.bytes, ReadHeldText(held, path, max_bytes));
  return held;
}

std::shared_ptr<const TextSource> TextSource::InMemory(FileText text) {
  std::shared_ptr<TextSource> s(new TextSource());
  s->text_ = std::move(text);
  return s;
}

std::shared_ptr<const TextSource> TextSource::Held(base::UniqueFd fd, FileStamp stamp, size_t max_bytes) {
  std::shared_ptr<TextSource> s(new TextSource());
  s->fd_ = std::move(fd);
  s->stamp_ = stamp;
  s->max_ = max_bytes;
  return s;
}

std::string_view TextSource::Read(uint64_t at, size_t n, std::string& scratch) const {
  if (!fd_.valid()) return at <= text_.size() ? text_.view().substr(at, n) : std::string_view();
  scratch.clear();
  if (!AppendPiece(PieceOf(at, n), scratch).ok()) return {};
  return scratch;
}

Piece TextSource::PieceOf(uint64_t at, size_t n) const {
  if (!fd_.valid()) return {.text = text_.view().substr(std::min<uint64_t>(at, text_.size()), n)};
  return {.text = {}, .fd = fd_.get(), .at = at, .size = n};
}

bool TextSource::Unchanged() const {
  if (!fd_.valid()) return true;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return false;
  const FileStamp now = stampOf(st);
  // A file a save replaced has lost its last name, which moves its change
  // time and nothing else; nobody can open it any more to write to it.
  if (st.st_nlink == 0) return now.size == stamp_.size && now.mtime_ns == stamp_.mtime_ns;
  return now == stamp_;
}

base::Status AppendPiece(const Piece& piece, std::string& out) {
  if (piece.fd < 0) {
    out.append(piece.text);
    return {};
  }
  const size_t start = out.size();
  out.resize(start + piece.size);
  size_t got = 0;
  while (got < piece.size) {
    const ssize_t n = ::pread(piece.fd, out.data() + start + got, piece.size - got,
                              static_cast<off_t>(piece.at + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.resize(start);
      return n < 0 ? base::Error::FromErrno("read", errno) : base::Error("read: the file ended early");
    }
    got += static_cast<size_t>(n);
  }
  return {};
}

base::Result<std::string> ReadWholeFile(const std::string& path, size_t max_bytes) {
  TREL_ASSIGN_OR_RETURN(HeldFile f, ReadHeldFile(path, max_bytes));
  return std::string(f.bytes.view());
}

std::string LockHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  // Lines such as "3: FLOCK  ADVISORY  WRITE 4242 fe:00:404740 0 EOF": the
  // holder's pid, then the device as hex major:minor and the inode; a
  // waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string num, type, mode, access, dev;
    long pid = 0;
    if (!(in >> num >> type) || type == "->" || type != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> dev) || pid <= 0) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    if (std::sscanf(dev.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    if (maj != major(st.st_dev) || min != minor(st.st_dev) || ino != st.st_ino) continue;
    std::ifstream comm(fmt::format("/proc/{}/comm", pid));
    std::string name;
    std::getline(comm, name);
    name = std::string(base::TrimSpace(name));
    return name.empty() ? fmt::format("pid {}", pid) : fmt::format("pid {} ({})", pid, name);
  }
  return {};
}

base::Result<DirLock> DirLock::Acquire(const std::string& dir, const LockWait& wait) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return osError("open", dir, errno);
  auto now = [&] { return wait.now ? wait.now() : std::chrono::steady_clock::now(); };
  const auto deadline = now() + wait.limit;
  // Short looks first, so a save that ends in milliseconds is not waited
  // out in whole slices; a stop request cuts a slice short.
  std::chrono::milliseconds pause{1};
  std::mutex mu;
  std::condition_variable_any cv;
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return DirLock(std::move(fd));
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return osError("lock", dir, errno);
    const bool stopped = wait.stop.stop_requested();
    if (stopped || now() >= deadline) {
      std::string holder = LockHolder(fd.get());
      if (holder.empty()) holder = "another process";
      if (stopped) return base::Errorf("lock {}: held by {}; stopped waiting for it", dir, holder);
      return base::Errorf("lock {}: held by {} for more than {}; try again once it has let go", dir, holder,
                          base::FormatDurationMS(wait.limit));
    }
    std::unique_lock lk(mu);
    (void)cv.wait_for(lk, wait.stop, pause, [] { return false; });
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

namespace {

// Whether someone besides this user could have written a file or
// directory: another owner, or group and others with write permission.
enum class Exposure { kPrivate, kOtherOwner, kOthersWrite };

Exposure exposureOf(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return Exposure::kOtherOwner;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Exposure::kOthersWrite;
  return Exposure::kPrivate;
}

}  // namespace

base::Status CheckPrivateDir(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return osError("stat", dir, errno);
  const uid_t me = ::geteuid();
  switch (exposureOf(st)) {
    case Exposure::kOtherOwner:
      return base::Errorf(
          "config dir {} belongs to uid {}, not to this user (uid {}): use a directory of your own "
          "(-c DIR or TESSARN_TREL_HOME), or chown {} {} if it is yours",
          dir, st.st_uid, me, me, dir);
    case Exposure::kOthersWrite:
      return base::Errorf(
          "config dir {} is writable by group or others (mode {:04o}): make it private with chmod 700 {}", dir,
          st.st_mode & 07777, dir);
    case Exposure::kPrivate: break;
  }
  return {};
}

base::Status CheckKeyFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return osError("stat", path, errno);
  const uid_t me = ::geteuid();
  // Someone else's key, or one others could have rewritten, may be known to
  // them: every password sealed with it would be theirs to read.
  switch (exposureOf(st)) {
    case Exposure::kOtherOwner:
      return base::Errorf(
          "key file {} belongs to uid {}, not to this user (uid {}), so others may know the key: remove it and "
          "enter the passwords again, or chown {} {} if it is yours",
          path, st.st_uid, me, me, path);
    case Exposure::kOthersWrite:
      return base::Errorf(
          "key file {} is writable by group or others (mode {:04o}), so others may know the key: remove it and "
          "enter the passwords again, or chmod 600 {} if nobody changed it",
          path, st.st_mode & 07777, path);
    case Exposure::kPrivate: break;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return osError("chmod", path, errno);
  return {};
}

base::Result<base::UniqueFd> OpenAppendFile(const std::string& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hold the writer until
  // somebody reads it; it is refused below like any other non-file.
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  struct stat st {};
  if (!fd.valid()) {
    const int err = errno;
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile("open", path, st);
    return osError("open", path, err);
  }
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notAFile("open", path, st);
  return fd;
}

base::Status ReplaceFile(const DirLock& lock, const std::string& dir, const std::string& name,
                         std::string_view bytes) {
  return ReplaceFileFrom(lock, dir, name, whole(bytes));
}

base::Status ReplaceFileFrom(const DirLock& lock, const std::string& dir, const std::string& name,
                             const std::function<base::Status(const PieceWriter&)>& fill) {
  const std::string tmp_name = name + ".tmp";
  const std::string tmp_path = JoinPath(dir, tmp_name);
  const std::string path = JoinPath(dir, name);
  // A temporary file left by a save that died is a regular file of ours,
  // to be removed; anything else found there is refused, never written
  // through: the file is made new, so it is ours and private.
  struct stat old {};
  if (::fstatat(lock.fd(), tmp_name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(old.st_mode)) return notAFile("open", tmp_path, old);
    if (old.st_uid != ::geteuid()) {
      return base::Errorf("{} belongs to uid {}, not to this user (uid {}): remove it", tmp_path, old.st_uid,
                          ::geteuid());
    }
    if (::unlinkat(lock.fd(), tmp_name.c_str(), 0) != 0 && errno != ENOENT) {
      return osError("remove", tmp_path, errno);
    }
  } else if (errno != ENOENT) {
    return osError("stat", tmp_path, errno);
  }
  base::UniqueFd fd(::openat(lock.fd(), tmp_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.valid()) return osError("open", tmp_path, errno);
  base::Status st = finishFile(std::move(fd), fill, tmp_path);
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
  // O_NONBLOCK: an existing FIFO is refused below, not waited on.
  const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                    (truncate_existing ? O_TRUNC : (O_CREAT | O_EXCL));
  base::UniqueFd fd(::openat(lock.fd(), name.c_str(), flags, 0600));
  if (!fd.valid()) return osError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return osError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notAFile("open", path, st);
  TREL_RETURN_IF_ERROR(finishFile(std::move(fd), whole(bytes), path));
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
