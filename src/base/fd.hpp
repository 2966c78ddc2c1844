// The one owner of file descriptors. Whoever opens a descriptor opens it
// close-on-exec (O_CLOEXEC, SOCK_CLOEXEC, EFD_CLOEXEC, pipe2) so a child
// started meanwhile never inherits it; the owner only closes it.
#pragma once

#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace trel::base {

// An owned file descriptor, closed when the owner goes away. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  // Gives the descriptor up (to a library that closes it itself).
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its error ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now and reports a failure of close itself, for files whose
  // written data close may still refuse. "close WHAT: cause".
  [[nodiscard]] Status Close(std::string_view what);

 private:
  int fd_ = -1;
};

// The two ends of a pipe, both close-on-exec; `flags` adds O_NONBLOCK or
// O_DIRECT.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
[[nodiscard]] Result<Pipe> MakePipe(int flags = 0);

}  // namespace trel::base
