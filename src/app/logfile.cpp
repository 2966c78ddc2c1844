/*
 * Writes files for the user: it cleans names into file names, stamps times, and creates a new
 * private file that never replaces an existing one. writeNewLog makes the directory, then tries
 * numbered names with O_EXCL until one is free. It streams the content through the fill callback's
 * writer, then syncs and closes the file, and it removes the file when any of those steps fails.
 */
#include "app/logfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "base/fd.hpp"
#include "base/text.hpp"
#include "config/files.hpp"

namespace trel::tui {

namespace {

// Caps the name search at stem, stem-2, up to stem-1000; after that the call returns an error.
constexpr int kMaxNameTries = 1000;

base::Status writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked for; the loop drops what was written and tries
    // again, and it also retries an interrupted call.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno("write " + path, errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

std::string sanitize(std::string_view name) {
  // For example, " my host:1 " becomes "my_host-1", and a name made only of spaces becomes
  // "session".
  std::string out(base::TrimSpace(name));
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == ':') c = '-';
    if (c == ' ') c = '_';
  }
  return out.empty() ? std::string("session") : out;
}

std::string fileStamp(const base::Time& t) { return base::FormatLocal(t, "%Y%m%d-%H%M%S"); }

std::string zoneTime(const base::Time& t, const char* layout) {
  const std::optional<std::tm> tm = base::WallClock(t);
  return tm ? base::FormatClock(*tm, layout) : std::string();
}

base::Result<std::string> writeNewLog(const std::string& dir, const std::string& stem, const std::string& ext,
                                      std::string_view bytes) {
  return writeNewLog(dir, stem, ext, [bytes](const LogWrite& write) { return write(bytes); });
}

base::Result<std::string> writeNewLog(const std::string& dir, const std::string& stem, const std::string& ext,
                                      const std::function<base::Status(const LogWrite&)>& fill) {
  if (!dir.empty()) TREL_RETURN_IF_ERROR(config::MakeDirs(dir));
  // A slash is added only when it is missing; an empty dir leaves the path relative to the working
  // directory.
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (int k = 1; k <= kMaxNameTries; ++k) {
    const std::string path = base + stem + (k == 1 ? std::string() : fmt::format("-{}", k)) + ext;
    // EEXIST for a taken name moves on to the next number, while any other open error ends the
    // search; mode 0600 keeps the file to its owner.
    const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (raw < 0) {
      if (errno == EEXIST) continue;
      return base::Error::FromErrno("open " + path, errno);
    }
    base::UniqueFd fd(raw);
    base::Status st = fill([&](std::string_view piece) { return writeAll(fd.get(), piece, path); });
    // The data reaching the disk is part of the write: a full disk can
    // surface only here.
    if (st.ok() && ::fsync(fd.get()) != 0) st = base::Error::FromErrno("sync " + path, errno);
    // release gives up the descriptor so that UniqueFd does not close it a second time, and
    // close's own error is reported.
    if (st.ok() && ::close(fd.release()) != 0) st = base::Error::FromErrno("close " + path, errno);
    if (!st.ok()) {
      ::unlink(path.c_str());
      return st.error();
    }
    return path;
  }
  return base::Errorf("create {}{}{}: every name is taken", base, stem, ext);
}

}  // namespace trel::tui
