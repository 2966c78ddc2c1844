// Plain TCP connections for the Telnet, rlogin and raw transports.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/fd.hpp"
#include "base/result.hpp"
#include "sshx/transport.hpp"

namespace trel::sshx {

// "host:port" into its parts; a bracketed IPv6 host loses its brackets.
std::pair<std::string, std::string> splitHostPort(const std::string& addr);

// An open TCP connection. Thread-safe: one reader, any number of writers
// and Close may run at once. Close shuts the socket down first, so a reader
// blocked in Read wakes at once with a clean end and a writer waiting for
// the peer fails at once; the descriptor itself goes with the object.
class TcpConn {
 public:
  TcpConn();
  explicit TcpConn(base::UniqueFd fd);
  ~TcpConn();
  TcpConn(TcpConn&&) noexcept;
  TcpConn& operator=(TcpConn&&) noexcept;

  int fd() const;
  // Gives up ownership of the socket (to a library that closes it itself).
  [[nodiscard]] int Release();
  // Blocks until bytes come; the end of the stream is EndOfStream().
  ReadResult Read(std::span<char> buf);
  // Waits at most until the deadline for bytes; a time-out is kTimeout.
  ReadResult ReadUntil(std::span<char> buf, std::chrono::steady_clock::time_point deadline);
  // Writes all bytes, after any that Offer queued, within kWriteTimeout.
  base::Result<size_t> Write(std::string_view bytes);
  // Writes all bytes before the deadline or fails with kTimeout ("i/o
  // timeout"); bytes of a timed-out write that had not started are dropped.
  base::Result<size_t> WriteUntil(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  // Queues bytes to go out whole before any later write and sends what the
  // socket takes now, never waiting. False, with nothing queued, once more
  // than `backlog` bytes wait for a peer that is not reading.
  bool Offer(std::string_view bytes, size_t backlog);
  // Wakes readers and writers; later calls do nothing.
  base::Status Close();

 private:
  struct State;
  std::unique_ptr<State> st_;
};

struct DialOptions {
  // Bind a free local port in 512-1023 first when this process may (root or
  // CAP_NET_BIND_SERVICE): rlogin servers trust only reserved source ports.
  bool reservedPort = false;
};

// Connects to addr with the time-out bounding the connect. Errors read
// "dial tcp ADDR: cause" (an expired time-out is "i/o timeout", kTimeout; a
// stop request ends the wait at once with "canceled", kCanceled).
[[nodiscard]] base::Result<TcpConn> DialTCP(const std::string& addr, std::chrono::nanoseconds timeout,
                                            DialOptions opts = {}, std::stop_token stop = {});

}  // namespace trel::sshx
