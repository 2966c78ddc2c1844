#include "term/loop.hpp"

#include <poll.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace trel::term {
namespace {

constexpr int kSignals[] = {SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGINT};
constexpr size_t kNumSignals = sizeof kSignals / sizeof kSignals[0];
// One ReadInput takes at most this much, so a flood of input cannot keep
// the loop from drawing.
constexpr size_t kMaxReadInput = 64 * 1024;

// Filled by the handler, for signals that land on a thread that does not
// block them; the handler then wakes the loop through the eventfd.
std::atomic<bool> g_winch{false};
std::atomic<int> g_terminate{0};
std::atomic<int> g_wakefd{-1};
std::atomic<bool> g_open{false};

void onSignal(int sig) {
  const int saved = errno;
  if (sig == SIGWINCH) {
    g_winch = true;
  } else {
    g_terminate = sig;
  }
  int fd = g_wakefd.load();
  if (fd >= 0) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }
  errno = saved;
}

sigset_t caughtSet() {
  sigset_t s;
  sigemptyset(&s);
  for (int sig : kSignals) sigaddset(&s, sig);
  return s;
}

int pollTimeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  auto now = std::chrono::steady_clock::now();
  if (*deadline <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

}  // namespace

Waker::Waker() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) ::close(fd_);
}

void Waker::Wake() noexcept {
  if (fd_ < 0) return;
  uint64_t one = 1;
  // EAGAIN means the counter is full: the loop is woken anyway.
  (void)!::write(fd_, &one, sizeof one);
}

void Waker::Drain() {
  if (fd_ < 0) return;
  uint64_t v;
  (void)!::read(fd_, &v, sizeof v);
}

struct Poller::Saved {
  sigset_t oldMask;
  struct sigaction oldActions[kNumSignals];
};

Poller::Poller(int input_fd, Waker& waker) : in_(input_fd), waker_(waker) {}

base::Result<std::unique_ptr<Poller>> Poller::Open(int input_fd, Waker& waker) {
  if (!waker.ok()) return base::Error("event loop: no wake-up descriptor");
  if (g_open.exchange(true)) return base::Error("event loop: a poller is already open");
  std::unique_ptr<Poller> p(new Poller(input_fd, waker));
  p->saved_ = std::make_unique<Saved>();
  sigset_t set = caughtSet();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, &p->saved_->oldMask); rc != 0) {
    g_open = false;
    return base::Error::FromErrno("block signals", rc);
  }
  p->masked_ = true;
  p->sigfd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (p->sigfd_ < 0) {
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &p->saved_->oldMask, nullptr);
    p->masked_ = false;
    g_open = false;
    return base::Error::FromErrno("signalfd", err);
  }
  p->openEpoll();
  g_wakefd = waker.fd();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (size_t i = 0; i < kNumSignals; ++i) ::sigaction(kSignals[i], &sa, &p->saved_->oldActions[i]);
  return p;
}

// The descriptors the loop sleeps on, in one epoll set. Where the set cannot
// be made, or the input cannot join it (a regular file or /dev/null is not
// pollable by epoll), Wait polls them all instead.
void Poller::openEpoll() {
  ep_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u32 = kSignalTag;
  bool ok = ::epoll_ctl(ep_, EPOLL_CTL_ADD, sigfd_, &ev) == 0;
  ev.data.u32 = kWakeTag;
  ok = ok && ::epoll_ctl(ep_, EPOLL_CTL_ADD, waker_.fd(), &ev) == 0;
  if (ok && in_ >= 0) {
    ev.data.u32 = kInputTag;
    ok = ::epoll_ctl(ep_, EPOLL_CTL_ADD, in_, &ev) == 0;
  }
  if (!ok) {
    ::close(ep_);
    ep_ = -1;
  }
}

Poller::~Poller() {
  if (ep_ >= 0) ::close(ep_);
  if (saved_) {
    for (size_t i = 0; i < kNumSignals; ++i) ::sigaction(kSignals[i], &saved_->oldActions[i], nullptr);
  }
  g_wakefd = -1;
  if (sigfd_ >= 0) {
    // Take what is pending so that unblocking does not deliver it with the
    // default action after we have stopped listening.
    signalfd_siginfo si;
    while (::read(sigfd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
    }
    ::close(sigfd_);
  }
  if (masked_) pthread_sigmask(SIG_SETMASK, &saved_->oldMask, nullptr);
  g_winch = false;
  g_terminate = 0;
  g_open = false;
}

base::Result<Ready> Poller::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
  Ready r;
  bool sig = false, woken = false, input = false;
  if (ep_ >= 0) {
    // epoll keeps the terminal's readiness itself, so a wake-up for a
    // message does not look at the terminal (a tty's poll flushes its input
    // work every time it is asked).
    epoll_event evs[3];
    const int rc = ::epoll_wait(ep_, evs, 3, pollTimeout(deadline));
    if (rc < 0 && errno != EINTR) return base::Error::FromErrno("epoll_wait", errno);
    for (int i = 0; i < rc; ++i) {
      const uint32_t e = evs[i].events;
      switch (evs[i].data.u32) {
        case kSignalTag: sig = (e & EPOLLIN) != 0; break;
        case kWakeTag: woken = (e & EPOLLIN) != 0; break;
        default: input = (e & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0; break;
      }
    }
  } else {
    pollfd fds[3];
    nfds_t n = 0;
    int iIn = -1;
    fds[n++] = {sigfd_, POLLIN, 0};
    fds[n++] = {waker_.fd(), POLLIN, 0};
    if (in_ >= 0) {
      iIn = static_cast<int>(n);
      fds[n++] = {in_, POLLIN, 0};
    }
    const int rc = ::poll(fds, n, pollTimeout(deadline));
    if (rc < 0 && errno != EINTR) return base::Error::FromErrno("poll", errno);
    if (rc > 0) {
      sig = (fds[0].revents & POLLIN) != 0;
      woken = (fds[1].revents & POLLIN) != 0;
      input = iIn >= 0 && (fds[iIn].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  }
  if (sig) {
    signalfd_siginfo si;
    while (::read(sigfd_, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
      if (static_cast<int>(si.ssi_signo) == SIGWINCH) {
        r.resized = true;
      } else {
        r.terminate = static_cast<int>(si.ssi_signo);
      }
    }
  }
  if (woken) {
    r.woken = true;
    waker_.Drain();
  }
  r.input = input;
  if (g_winch.exchange(false)) r.resized = true;
  if (int t = g_terminate.exchange(0); t != 0) r.terminate = t;
  return r;
}

base::Result<std::string> Poller::ReadInput() {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxReadInput) {
    pollfd p{in_, POLLIN, 0};
    int rc = ::poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) break;
    if ((p.revents & POLLIN) == 0) {
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && out.empty()) {
        return base::Error("terminal closed", base::ErrorKind::kClosed);
      }
      break;
    }
    // One read per readable report: the descriptor stays blocking (it is
    // shared with the shell that started us), and poll said it will not block.
    ssize_t got = ::read(in_, buf, sizeof buf);
    if (got > 0) {
      out.append(buf, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    if (!out.empty()) break;
    if (got == 0 || errno == EIO) return base::Error("terminal closed", base::ErrorKind::kClosed);
    return base::Error::FromErrno("read terminal", errno);
  }
  return out;
}

}  // namespace trel::term
