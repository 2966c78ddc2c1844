// Plain TCP connections for the Telnet, rlogin and raw transports.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sshx/transport.hpp"

namespace trel::sshx {

// "host:port" into its parts; a bracketed IPv6 host loses its brackets.
std::pair<std::string, std::string> splitHostPort(const std::string& addr);

// An open TCP connection. Close shuts the socket down first, so a reader
// blocked in Read wakes at once with a clean end.
class TcpConn {
 public:
  TcpConn() = default;
  explicit TcpConn(int fd) : fd_(fd) {}
  ~TcpConn();
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  TcpConn(TcpConn&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  TcpConn& operator=(TcpConn&& o) noexcept;

  int fd() const { return fd_; }
  // Gives up ownership of the socket (to a library that closes it itself).
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Blocks until bytes come; the end of the stream is EndOfStream().
  ReadResult Read(std::span<char> buf);
  // Waits at most until the deadline for bytes; a time-out is kTimeout.
  ReadResult ReadUntil(std::span<char> buf, std::chrono::steady_clock::time_point deadline);
  // Writes all bytes (short writes are retried).
  base::Result<size_t> Write(std::string_view bytes);
  // Writes all bytes before the deadline or fails with kTimeout.
  base::Result<size_t> WriteUntil(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
  // Wakes readers and releases the socket; later calls do nothing.
  base::Status Close();

 private:
  int fd_ = -1;
  bool shut_ = false;
};

struct DialOptions {
  // Bind a free local port in 512-1023 first when this process may (root or
  // CAP_NET_BIND_SERVICE): rlogin servers trust only reserved source ports.
  bool reservedPort = false;
};

// Connects to addr with the time-out bounding the connect. Errors read
// "dial tcp ADDR: cause" (an expired time-out is "i/o timeout", kTimeout).
[[nodiscard]] base::Result<TcpConn> DialTCP(const std::string& addr, std::chrono::nanoseconds timeout,
                                            DialOptions opts = {});

}  // namespace trel::sshx
