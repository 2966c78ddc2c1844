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

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops
// every further SYN, so a connect to it hangs until its own time-out or
// the kernel's SYN retries give up (about two minutes). For a dial that
// hangs far longer than anything the test waits for.
class FullListener {
 public:
  FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int port() const { return port_; }
  // Connects to the port waiting now (in SYN-SENT), the filler left out.
  int connecting() const;

 private:
  base::UniqueFd listen_, filler_;
  int port_ = 0;
};

// A port on 127.0.0.1 with nothing listening: bound once, then released.
int ClosedPort();

}  // namespace trel::testing
