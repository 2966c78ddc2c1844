#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace trel::testing {
namespace {

// Port 0 here makes bind pick a free port; the value is stored in network byte order.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A socket listening on a free port of 127.0.0.1 with this backlog, and
// its port; none (and a failed test) when it cannot be set up.
base::UniqueFd listenOnLoopback(int backlog, int flags, int& port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  // Any failure among socket, bind, listen and getsockname takes this branch and leaves port
  // unchanged. getsockname is needed because after a bind to port 0 only the kernel knows the
  // chosen port.
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd.get(), backlog) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no listener on 127.0.0.1";
    return {};
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

// A blocking socket with backlog 16; port_ stays 0 when the setup failed.
Listener::Listener() { fd_ = listenOnLoopback(16, 0, port_); }

Listener::~Listener() = default;

StallingPeer::StallingPeer(std::string repeat) : repeat_(std::move(repeat)) {
  listen_ = listenOnLoopback(16, SOCK_NONBLOCK, port_);
  // Without a listening socket no thread starts, so the destructor finds nothing joinable.
  if (!listen_) return;
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

StallingPeer::~StallingPeer() {
  // The loop checks the stop request on every round, and each poll waits at most 20 ms, so the
  // join returns soon after this.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void StallingPeer::loop(std::stop_token st) {
  std::vector<base::UniqueFd> conns;
  std::string burst;
  while (!repeat_.empty() && burst.size() < 65536) burst += repeat_;
  while (!st.stop_requested()) {
    std::vector<pollfd> fds{{listen_.get(), POLLIN, 0}};
    if (!burst.empty()) {
      for (const auto& c : conns) fds.push_back({c.get(), POLLOUT, 0});
    }
    // A time-out or a poll error just starts the next round, which checks the stop request again.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      base::UniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (c) {
        ++accepted_;
        conns.push_back(std::move(c));
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // A partial send drops the rest, and the next POLLOUT starts the burst again from its first
      // byte. MSG_NOSIGNAL keeps a client that has gone from raising SIGPIPE here.
      if (fds[i].revents & POLLOUT) (void)!::send(fds[i].fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    }
  }
}

FullListener::FullListener() {
  // With a backlog of none the queue holds one connection: the filler's,
  // never accepted.
  listen_ = listenOnLoopback(0, 0, port_);
  if (!listen_) return;
  filler_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in a = loopback(port_);
  if (!filler_ || ::connect(filler_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "the full listener's queue could not be filled";
  }
}

// Counts only IPv4 entries. The filler is established rather than SYN-SENT, so it is not counted.
int FullListener::connecting() const {
  // Lines of /proc/net/tcp: "sl local rem st ...", addresses as HEX:PORT.
  char want[16];
  std::snprintf(want, sizeof want, ":%04X", port_);
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, local, rem, st;
    f >> sl >> local >> rem >> st;
    // For example, port 8080 is matched as ":1F90" at the end of the remote address.
    if (st == "02" && rem.ends_with(want)) ++n;
  }
  return n;
}

int ClosedPort() {
  // The socket closes when l goes out of scope at return, so nothing listens on the returned port.
  Listener l;
  return l.port();
}

}  // namespace trel::testing
