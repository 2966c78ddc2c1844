// The libssh connection shared by the command channels of one SSHClient and
// by the interactive transport. libssh sessions are not thread-safe: every
// libssh call on one is made while holding `mu`.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/defaults.hpp"

namespace trel::sshx {

struct ChannelFree {
  void operator()(ssh_channel c) const;
};
// Freed under the connection's lock, and always before the connection.
using ChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, ChannelFree>;

struct sshConn {
  sshConn() = default;
  ~sshConn();
  sshConn(const sshConn&) = delete;
  sshConn& operator=(const sshConn&) = delete;

  // Ends the connection: the socket is shut down so that every waiting
  // reader wakes; the handles stay until the destructor.
  void Disconnect();
  void DisconnectLocked();
  // The same without the lock, for whoever cannot wait for a libssh call in
  // progress (Close, a stop request): that call fails at once and lets go.
  void Shut();
  // Waits up to `millis` for the socket to become readable, without the lock.
  void WaitReadable(int millis) const;

  std::mutex mu;
  ssh_session session = nullptr;
  int fd = -1;  // set once by the dial, before the connection is shared
  std::atomic<bool> closed{false};
  std::string fp;
  // The time-out of blocking libssh calls once the connection is up.
  std::chrono::microseconds opTimeout{std::chrono::duration_cast<std::chrono::microseconds>(kDialLimit)};
};

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key's wire form.
[[nodiscard]] std::string FingerprintSHA256(ssh_key key);

// Connects and authenticates (DialSSH without the wrapper).
[[nodiscard]] base::Result<std::shared_ptr<sshConn>> dialConn(const config::Device& device,
                                                              std::chrono::nanoseconds timeout,
                                                              std::stop_token stop = {});

}  // namespace trel::sshx
