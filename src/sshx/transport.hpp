// The byte stream under a session. Every transport (SSH, Telnet, rlogin,
// raw TCP, local pseudo-terminal) implements Transport and hands itself to
// openShell (sshx/shell.hpp).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// What one Read gave: a count of bytes, and an error that may come with
// bytes. The end of the stream is an error of kind kClosed (EndOfStream).
struct ReadResult {
  size_t N = 0;
  std::optional<base::Error> Err;
};

// The error a transport's Read returns once its stream has ended normally.
[[nodiscard]] base::Error EndOfStream();

// The error of work ended by a stop request: "canceled", kind kCanceled.
[[nodiscard]] base::Error Canceled();

// "context: cause", like base::Error::Wrap, except that a cause that is or
// wraps a stop makes an error of kind kCanceled itself: a stop reads as
// canceled by its kind whatever depth noticed it.
[[nodiscard]] base::Error WrapStop(std::string_view context, const base::Error& cause);

// True for the errors that mean the stream ended normally: kind kClosed, or
// a closed socket or file reported by text.
[[nodiscard]] bool IsCleanEnd(const base::Error& err);

class Transport {
 public:
  virtual ~Transport() = default;
  // Ends the stream: a blocked Read returns soon after with a clean end and
  // a blocked Write fails. Returns within about a second whatever the peer
  // does, and may run while a Read or a Write is in progress.
  virtual base::Status Close() = 0;
  // Blocks until bytes come, the stream ends or Close is called.
  virtual ReadResult Read(std::span<char> buf) = 0;
  // Writes all bytes or fails; a peer that does not read fails it after at
  // most kWriteTimeout.
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
  virtual std::string fingerprint() = 0;
  virtual base::Status resize(int cols, int rows) = 0;
};

}  // namespace trel::sshx
