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
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal our parent set to be ignored (nohup, a shell's background
    // job) stays ignored.
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&set, sig);
  }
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
  // Waits for a signal or for the owner's end: the signal's number, 0 when
  // the time ran out, -1 at the owner's end.
  auto next = [this](int timeout_ms) {
    for (;;) {
      pollfd fds[2] = {{sig_fd_.get(), POLLIN, 0}, {wake_fd_.get(), POLLIN, 0}};
      const int n = ::poll(fds, 2, timeout_ms);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) != 0) return -1;
      if (n == 0) return 0;
      signalfd_siginfo info{};
      if (::read(sig_fd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
      }
    }
  };
  const int sig = next(-1);
  if (sig <= 0) return;
  signal_ = sig;
  {
    // Under the lock, so that a sleeper between its check and its wait
    // cannot miss the wake-up.
    std::lock_guard lk(mu_);
    stop_.request_stop();
  }
  cv_.notify_all();
  // The work was asked to stop and its children end at once; what can still
  // hold the command is its own blocked output (a reader that stopped
  // reading). A second signal, or the end of the grace, gives the signal its
  // default effect.
  if (next(static_cast<int>(kSignalGrace.count())) < 0) return;
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
}

bool StopOnSignal::SleepFor(std::chrono::nanoseconds d) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [this] { return stop_.stop_requested(); });
}

}  // namespace trel::cli
