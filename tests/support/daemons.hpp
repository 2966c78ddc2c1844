// Real network daemons for the transport tests, on 127.0.0.1 only.
//
//   auto d = Daemon::Start({"/usr/bin/busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", "{port}", "-l", login});
//   auto i = Inetd::Start({"/usr/sbin/in.rlogind"});   // one process per connection, socket on fds 0-2
//
// Both kill everything they started (whole process groups) when destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"
#include "base/result.hpp"

namespace trel::testing {

// A free TCP port on 127.0.0.1 (bound and released; a small race is accepted).
int FreePort();
// Polls until something accepts connections on 127.0.0.1:port, or the deadline.
bool WaitListening(int port, std::chrono::milliseconds limit = std::chrono::minutes(1));

// A daemon that listens by itself; every "{port}" in argv becomes the port.
class Daemon {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<Daemon>> Start(std::vector<std::string> argv);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  int Port() const { return port_; }

 private:
  Daemon() = default;
  int port_ = 0;
  pid_t pid_ = -1;
};

// An inetd for one service: accepts on 127.0.0.1 and runs argv for each
// connection in a new session, with the connected socket as its standard
// input, output and error (what inetd-style daemons expect).
class Inetd {
 public:
  [[nodiscard]] static base::Result<std::unique_ptr<Inetd>> Start(std::vector<std::string> argv);
  ~Inetd();
  Inetd(const Inetd&) = delete;
  Inetd& operator=(const Inetd&) = delete;
  int Port() const { return port_; }

 private:
  Inetd() = default;
  void acceptLoop();

  std::vector<std::string> argv_;
  base::UniqueFd listen_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<pid_t> children_;
  std::thread thread_;
};

}  // namespace trel::testing
