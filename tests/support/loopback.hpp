// TCP ports on 127.0.0.1 for tests that probe them: one with a listener,
// and one with nothing behind it.
#pragma once

#include <atomic>
#include <stop_token>
#include <string>
#include <thread>

#include "base/fd.hpp"

namespace trel::testing {

// A listening socket on 127.0.0.1 and a free port, closed with the object.
// A failure to set it up fails the running test.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }

 private:
  base::UniqueFd fd_;
  int port_ = 0;
};

// A peer on 127.0.0.1 that accepts every connection and never reads from
// it. With `repeat` it writes those bytes again and again as long as the
// socket takes them (a Telnet device flooding option requests); without, it
// says nothing (an SSH server that never greets). Stopped with the object.
class StallingPeer {
 public:
  explicit StallingPeer(std::string repeat = "");
  ~StallingPeer();
  StallingPeer(const StallingPeer&) = delete;
  StallingPeer& operator=(const StallingPeer&) = delete;
  int port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_; }

 private:
  void loop(std::stop_token st);

  std::string repeat_;
  base::UniqueFd listen_;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::jthread thread_;
};

// A port on 127.0.0.1 with nothing listening: bound once, then released.
int ClosedPort();

}  // namespace trel::testing
