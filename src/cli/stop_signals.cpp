#include "cli/stop_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace trel::cli {

StopOnSignal::StopOnSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (::pthread_sigmask(SIG_BLOCK, &set, &old_) != 0) return;
  masked_ = true;
  sig_fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
  wake_fd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!sig_fd_ || !wake_fd_) return;
  watcher_ = std::jthread([this] { watch(); });
}

StopOnSignal::~StopOnSignal() {
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
    watcher_.join();
  }
  if (masked_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

void StopOnSignal::watch() {
  for (;;) {
    pollfd fds[2] = {{sig_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    signalfd_siginfo info{};
    if (::read(sig_fd_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    int none = 0;
    signal_.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
    {
      // Under the lock, so that a sleeper between its check and its wait
      // cannot miss the wake-up.
      std::lock_guard lk(mu_);
      stop_.request_stop();
    }
    cv_.notify_all();
  }
}

bool StopOnSignal::SleepFor(std::chrono::nanoseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return stop_.stop_requested(); });
}

}  // namespace trel::cli
