// Waiting for the terminal, signals, other threads and a deadline at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace trel::term {

// An eventfd: any thread (or a signal handler) wakes the loop with Wake.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Thread-safe and async-signal-safe; wakes coalesce.
  void Wake() noexcept;
  int fd() const { return fd_; }
  // Takes the pending wakes away (Poller::Wait does it when it reports one).
  void Drain();

 private:
  int fd_ = -1;
};

// What one Wait saw.
struct Ready {
  bool input = false;    // the input fd is readable (or hung up: ReadInput then reports it)
  bool resized = false;  // SIGWINCH arrived
  bool woken = false;    // some thread called Waker::Wake
  int terminate = 0;     // SIGTERM, SIGHUP, SIGQUIT or SIGINT arrived (its number), else 0
  bool timed_out() const { return !input && !resized && !woken && terminate == 0; }
};

class Poller {
 public:
  // Catches SIGWINCH, SIGTERM, SIGHUP, SIGQUIT and SIGINT for its lifetime:
  // blocked in the calling thread and read through a signalfd, and caught by
  // a handler in any other thread that leaves them unblocked, so none of
  // them ends the program without the terminal being restored. Open it
  // before starting threads, so they inherit the blocked set; children must
  // be started with a clean signal mask. One Poller at a time.
  [[nodiscard]] static base::Result<std::unique_ptr<Poller>> Open(int input_fd, Waker& waker);
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Blocks until something is ready or the deadline passes (nullopt: no
  // deadline). Never spins: with nothing ready and no deadline it sleeps.
  [[nodiscard]] base::Result<Ready> Wait(std::optional<std::chrono::steady_clock::time_point> deadline);
  // What the input fd has now, without blocking ("" when nothing). A hung-up
  // or closed terminal is an error of kind kClosed.
  [[nodiscard]] base::Result<std::string> ReadInput();

 private:
  Poller(int input_fd, Waker& waker);
  void openEpoll();
  static constexpr uint32_t kSignalTag = 0, kWakeTag = 1, kInputTag = 2;
  int in_;
  Waker& waker_;
  int sigfd_ = -1;
  int ep_ = -1;  // the epoll set; -1 where Wait polls
  bool masked_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace trel::term
