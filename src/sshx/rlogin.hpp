// rlogin and raw TCP: plain byte streams under a session.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/tcp.hpp"
#include "sshx/transport.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// A TCP connection passed through unchanged ("rlogin" or "raw").
class plainTransport final : public Transport {
 public:
  plainTransport(TcpConn conn, std::string name) : conn_(std::move(conn)), name_(std::move(name)) {}
  base::Status Close() override { return conn_.Close(); }
  ReadResult Read(std::span<char> buf) override { return conn_.Read(buf); }
  base::Result<size_t> Write(std::string_view bytes) override { return conn_.Write(bytes); }
  std::string fingerprint() override { return name_; }
  base::Status resize(int, int) override { return {}; }

 private:
  TcpConn conn_;
  std::string name_;
};

// The connection preamble: NUL, local user, NUL, remote user, NUL,
// "xterm/256color", NUL.
std::string rloginPreamble(const std::string& localUser, const std::string& remoteUser);
// The login name this process runs as, or "tessarn".
std::string localUserName();

[[nodiscard]] base::Result<std::unique_ptr<Session>> openRlogin(const config::Device& device, const Options& options,
                                                                std::stop_token stop = {});
[[nodiscard]] base::Result<std::unique_ptr<Session>> openRaw(const config::Device& device, const Options& options,
                                                             std::stop_token stop = {});

}  // namespace trel::sshx
