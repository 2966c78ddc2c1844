/*
 * Creates a uniquely named directory with mkdtemp and deletes its whole tree when the owning
 * TempDir is destroyed or replaced by a move. It also reads and writes whole files through raw
 * file descriptors. A move hands the path over and leaves the source with an empty path, and an
 * empty path tells the destructor and the move assignment that there is nothing to remove.
 */
#include "support/tempdir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "base/fd.hpp"

namespace trel::testing {

TempDir::TempDir(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. For example, with TMPDIR unset and prefix
  // "trel-ui" the template is "/tmp/trel-ui-XXXXXX", and mkdtemp replaces the six X's in place in
  // the string's own buffer.
  std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  std::string templ = base + "/" + std::string(prefix) + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    std::fprintf(stderr, "mkdtemp %s: %s\n", templ.c_str(), std::strerror(errno));
    std::abort();
  }
  path_ = templ;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::string TempDir::Path(std::string_view rel) const { return path_ + "/" + std::string(rel); }

bool TempDir::Write(std::string_view rel, std::string_view content, unsigned mode) const {
  std::string p = Path(rel);
  std::error_code ec;
  // Errors creating the parents are ignored here; a parent that is still missing shows up as the
  // open in WriteFile failing.
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  return WriteFile(p, content, mode);
}

std::optional<std::string> TempDir::Read(std::string_view rel) const { return ReadFile(Path(rel)); }

bool TempDir::Exists(std::string_view rel) const {
  struct stat st;
  return ::lstat(Path(rel).c_str(), &st) == 0;
}

std::optional<std::string> ReadFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // An interrupted read is retried; any other error discards what was read so far and yields
    // nullopt.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool WriteFile(const std::string& path, std::string_view content, unsigned mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!fd) return false;
  // fchmod sets the mode exactly, since open's mode applies only to a newly created file and is
  // narrowed by the umask.
  bool ok = ::fchmod(fd.get(), static_cast<mode_t>(mode)) == 0;
  while (ok && !content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure so the loop cannot spin forever; a short write
    // continues from the unwritten suffix.
    if (n <= 0) {
      ok = false;
      break;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  // Close runs first, so the descriptor is closed and a close error is counted even when writing
  // already failed.
  return fd.Close(path).ok() && ok;
}

}  // namespace trel::testing
