// Telnet: a TCP stream with the protocol's commands filtered out and option
// negotiation answered with a fixed policy.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/tcp.hpp"
#include "sshx/transport.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Removes Telnet commands from received bytes. A command cut off at the end
// of one read is carried over to the next (bounded), instead of being lost or
// let through as text. `reply` gets each negotiation answer (IAC verb option).
class telnetFilter {
 public:
  explicit telnetFilter(std::function<void(std::string_view)> reply) : reply_(std::move(reply)) {}
  // The data bytes of `in`, commands removed.
  std::string filter(std::string_view in);

  // Longest command kept waiting for its end; a longer subnegotiation is dropped.
  static constexpr size_t kMaxCarry = 4096;

 private:
  void negotiate(unsigned char verb, unsigned char option);

  std::function<void(std::string_view)> reply_;
  std::string carry_;
};

// Doubles every byte 255 so the server reads it as data.
std::string telnetEscape(std::string_view bytes);

// Option replies are offered to the connection without waiting: they go
// out whole, before any later write, and are dropped while a peer that does
// not read leaves more than kReplyBacklog bytes waiting, so the reader never
// blocks on the peer. Writes wait at most kWriteTimeout.
class telnetTransport final : public Transport {
 public:
  explicit telnetTransport(TcpConn conn);
  base::Status Close() override;
  ReadResult Read(std::span<char> buf) override;
  base::Result<size_t> Write(std::string_view bytes) override;
  std::string fingerprint() override { return "telnet"; }
  base::Status resize(int, int) override { return {}; }

 private:
  TcpConn conn_;
  std::mutex mu_;   // pending_
  std::string pending_;
  telnetFilter filter_;
};

[[nodiscard]] base::Result<std::unique_ptr<Session>> openTelnet(const config::Device& device, const Options& options,
                                                                std::stop_token stop = {});

}  // namespace trel::sshx
