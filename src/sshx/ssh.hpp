// SSH connections (libssh). A connection serves the interactive transport and
// the command channels of one-shot execution and of the host command runner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Where host keys are recorded (trust on first use); set once at start-up to
// a file in the configuration directory before any connection is made.
void SetKnownHostsFile(const std::string& path);
std::string KnownHostsFile();

// The bound of the key exchange and login after the connect
// (kHandshakeTimeout unless set). The program never changes it; a test suite
// on a loaded machine, whose peers may greet later than a user's bound, sets
// its own, and the tests of the bound set it back.
void SetHandshakeTimeout(std::chrono::nanoseconds bound);
std::chrono::nanoseconds HandshakeTimeout();

// What one command on its own channel gave.
struct ChannelOutcome {
  int ExitStatus = -1;                // the remote exit status, -1 when none came
  std::optional<base::Error> Err;     // channel or connection failure; nullopt on a clean end
  bool Started = false;               // the command was started on its channel
};

// An established, authenticated SSH connection. Thread-safe: every libssh
// call on it is made under the connection's own lock.
class SSHClient {
 public:
  virtual ~SSHClient() = default;
  // "SHA256:..." of the first host key the server presented.
  virtual std::string Fingerprint() const = 0;

  // Runs one command on a fresh channel. `input`, when not empty, is written
  // to its standard input, and end-of-file always follows. Standard output
  // and standard error reach `on_output` as they arrive, in one stream. When
  // `stop` is requested the command is sent the signal "INT" and the channel
  // closed; the outcome then carries a kCanceled error.
  virtual ChannelOutcome RunCommand(const std::string& command, std::string_view input,
                                    const std::function<void(std::string_view)>& on_output,
                                    std::stop_token stop = {}) = 0;

  // Closes the connection; later calls do nothing.
  virtual void Close() = 0;
};

// Connects to device.Addr() and authenticates (key file alone when KeyPath
// is set, else password then keyboard-interactive with Secret). The time-out
// bounds the TCP connect; the key exchange and authentication have their own
// bound (HandshakeTimeout()).
// Failures read "ssh ADDR: cause". A stop request ends the set-up at once
// (the socket is shut down) with "ssh ADDR: canceled", of kind kCanceled.
[[nodiscard]] base::Result<std::unique_ptr<SSHClient>> DialSSH(const config::Device& device,
                                                               std::chrono::nanoseconds timeout,
                                                               std::stop_token stop = {});

// The interactive session over SSH: a remote shell, with a pseudo-terminal
// of type "xterm-256color" when options.Pty is set (options already
// normalised by Open). Errors: those of DialSSH as they are, "request pty: %w",
// "open shell: %w".
[[nodiscard]] base::Result<std::unique_ptr<Session>> openSSH(const config::Device& device,
                                                             const Options& options,
                                                             std::stop_token stop = {});

}  // namespace trel::sshx
