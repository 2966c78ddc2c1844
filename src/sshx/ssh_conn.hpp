// The libssh connection shared by the command channels of one SSHClient and
// by the interactive transport. libssh sessions are not thread-safe: every
// libssh call on one is made while holding `mu`.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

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
  // Wakes every reader waiting in WaitReadable but `except` (a waiter's
  // descriptor). Whoever made libssh calls under `mu` calls it: those calls
  // may have taken in packets for a waiting reader's channel, which its
  // socket then no longer shows.
  void Kick(int except = -1);
  // Bytes libssh has read from the socket so far (under `mu`). A call that
  // took some in may have left them in any channel's buffer, where no poll
  // of the socket shows them.
  uint64_t TakenIn() const { return socketCounter.in_bytes; }

  std::mutex mu;
  ssh_session session = nullptr;
  int fd = -1;  // set once by the dial, before the connection is shared
  std::atomic<bool> closed{false};
  std::string fp;
  // The time-out of blocking libssh calls once the connection is up.
  std::chrono::microseconds opTimeout{std::chrono::duration_cast<std::chrono::microseconds>(kDialLimit)};
  // libssh counts the socket's traffic here (under `mu`).
  ssh_counter_struct socketCounter{};

 private:
  friend class connWaiter;
  std::mutex waitMu;        // waiters
  std::vector<int> waiters;  // the wake descriptors of readers, while they exist
};

// Wakes the other readers when the libssh calls made in its scope (under
// `mu`, held for the whole scope) took bytes off the socket: they may be
// another channel's, which that channel's reader, asleep on the socket, would
// then never see. Calls that seldom read (freeing or closing a channel, a
// failed open) are covered by it as well as the reads.
class takeInGuard {
 public:
  explicit takeInGuard(sshConn& conn, int self = -1) : conn_(conn), self_(self), before_(conn.TakenIn()) {}
  ~takeInGuard() {
    if (conn_.TakenIn() != before_) conn_.Kick(self_);
  }
  takeInGuard(const takeInGuard&) = delete;
  takeInGuard& operator=(const takeInGuard&) = delete;

 private:
  sshConn& conn_;
  int self_;
  uint64_t before_;
};

// A reader's place on the connection: it waits, without the lock, until
// the socket is readable or the descriptor it registered is kicked (by
// another lock holder, by its own stop request, by Shut). No time-out: an
// idle connection wakes nobody.
class connWaiter {
 public:
  explicit connWaiter(sshConn& conn);
  ~connWaiter();
  connWaiter(const connWaiter&) = delete;
  connWaiter& operator=(const connWaiter&) = delete;

  // Call under the lock: true while libssh holds output it sends only
  // once the socket has room, which the next libssh call does.
  [[nodiscard]] bool WritePending() const;
  // Call without the lock; `writePending` (from WritePending) also wakes it
  // once the socket has room.
  void Wait(bool writePending);
  // Wakes this waiter's Wait (from any thread, a stop callback included).
  void Wake() const;
  int fd() const { return wake_; }

 private:
  sshConn& conn_;
  int wake_ = -1;
};

// How many times SSH readers have woken from waiting on their sockets, in
// this process: the wake-ups an idle session must not have.
[[nodiscard]] uint64_t SocketWakeups();

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key's wire form.
[[nodiscard]] std::string FingerprintSHA256(ssh_key key);

// Connects and authenticates (DialSSH without the wrapper).
[[nodiscard]] base::Result<std::shared_ptr<sshConn>> dialConn(const config::Device& device,
                                                              std::chrono::nanoseconds timeout,
                                                              std::stop_token stop = {});

}  // namespace trel::sshx
