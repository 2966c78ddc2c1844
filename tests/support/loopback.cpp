#include "support/loopback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace trel::testing {

Listener::Listener() {
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_.get(), 16) != 0 ||
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no listener on 127.0.0.1";
  }
  port_ = ntohs(a.sin_port);
}

Listener::~Listener() = default;

StallingPeer::StallingPeer(std::string repeat) : repeat_(std::move(repeat)) {
  listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (!listen_ || ::bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_.get(), 16) != 0 || ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ADD_FAILURE() << "no stalling peer on 127.0.0.1";
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::jthread([this](std::stop_token st) { loop(st); });
}

StallingPeer::~StallingPeer() {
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
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      base::UniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (c) {
        ++accepted_;
        conns.push_back(std::move(c));
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents & POLLOUT) (void)!::send(fds[i].fd, burst.data(), burst.size(), MSG_NOSIGNAL);
    }
  }
}

int ClosedPort() {
  Listener l;
  return l.port();
}

}  // namespace trel::testing
