#include "base/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace trel::base {

void UniqueFd::reset(int fd) noexcept {
  // close is not retried on EINTR: on Linux the descriptor is gone either way
  // and a retry could close one another thread has just opened.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

Status UniqueFd::Close(std::string_view what) {
  if (fd_ < 0) return {};
  if (::close(release()) != 0 && errno != EINTR) {
    return Error::FromErrno("close " + std::string(what), errno);
  }
  return {};
}

Result<Pipe> MakePipe(int flags) {
  int p[2];
  if (::pipe2(p, flags | O_CLOEXEC) != 0) return Error::FromErrno("pipe", errno);
  return Pipe{UniqueFd(p[0]), UniqueFd(p[1])};
}

}  // namespace trel::base
