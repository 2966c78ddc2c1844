#include "term/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/exit_status.hpp"
#include "base/spawn.hpp"

namespace trel::term {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kNumCrash = sizeof kCrashSignals / sizeof kCrashSignals[0];

// Modes another program may have left on that would change what we read:
// other mouse protocols and encodings, any-motion tracking.
constexpr std::string_view kForeignModesOff = "\x1b[?1000l\x1b[?1003l\x1b[?1005l\x1b[?1015l";

// What the crash handler needs, prepared beforehand: it may only write()
// and tcsetattr().
struct CrashRestore {
  std::atomic<bool> armed{false};
  int in = -1;
  int out = -1;
  struct termios saved {};
  char bytes[256] = {};
  size_t len = 0;
};
CrashRestore g_restore;
struct sigaction g_previous[kNumCrash];
std::atomic<bool> g_open{false};
// An alternate stack, so that a stack overflow can still restore.
alignas(16) char g_altstack[64 * 1024];

void crashHandler(int sig) {
  if (g_restore.armed.exchange(false)) {
    const char* p = g_restore.bytes;
    size_t left = g_restore.len;
    while (left > 0) {
      ssize_t w = ::write(g_restore.out, p, left);
      if (w > 0) {
        p += w;
        left -= static_cast<size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    ::tcsetattr(g_restore.in, TCSANOW, &g_restore.saved);
  }
  // The action that was there before ours (the default, or a sanitizer's),
  // run by the signal raised again once this handler returns.
  for (size_t i = 0; i < kNumCrash; ++i) {
    if (kCrashSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
  }
  ::raise(sig);
}

void installCrashHandlers() {
  stack_t cur{};
  if (::sigaltstack(nullptr, &cur) == 0 && (cur.ss_flags & SS_DISABLE) != 0) {
    stack_t st{};
    st.ss_sp = g_altstack;
    st.ss_size = sizeof g_altstack;
    ::sigaltstack(&st, nullptr);
  }
  struct sigaction sa {};
  sa.sa_handler = crashHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  for (size_t i = 0; i < kNumCrash; ++i) ::sigaction(kCrashSignals[i], &sa, &g_previous[i]);
}

void removeCrashHandlers() {
  for (size_t i = 0; i < kNumCrash; ++i) ::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
}

// Terminal attributes for raw input: bytes as typed, no echo, no signals
// from keys (ctrl+c is a key), no output processing.
struct termios makeRaw(const struct termios& t) {
  struct termios r = t;
  ::cfmakeraw(&r);
  r.c_cc[VMIN] = 1;
  r.c_cc[VTIME] = 0;
  return r;
}

base::Status setAttr(int fd, const struct termios& t) {
  while (::tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return base::Error::FromErrno("set terminal mode", errno);
  }
  return base::Status::Ok();
}

base::Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w > 0) {
      bytes.remove_prefix(static_cast<size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    return base::Error::FromErrno("write terminal", w < 0 ? errno : EIO);
  }
  return base::Status::Ok();
}

// tcsetpgrp from a process that may be in the background: SIGTTOU, which
// would stop us, is blocked meanwhile.
void giveTerminal(int fd, pid_t pgrp) {
  sigset_t s, old;
  sigemptyset(&s);
  sigaddset(&s, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &s, &old);
  while (::tcsetpgrp(fd, pgrp) != 0 && errno == EINTR) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

base::Result<std::unique_ptr<Terminal>> Terminal::Open(int in_fd, int out_fd, TerminalOptions opts) {
  if (!::isatty(in_fd)) {
    if (in_fd == STDIN_FILENO) return base::Error("standard input is not a terminal");
    return base::Errorf("descriptor {} is not a terminal", in_fd);
  }
  if (g_open.exchange(true)) return base::Error("the terminal is already open");
  std::unique_ptr<Terminal> t(new Terminal(in_fd, out_fd));
  if (::tcgetattr(in_fd, &t->saved_) != 0) {
    int err = errno;
    g_open = false;
    return base::Error::FromErrno("read terminal mode", err);
  }
  t->raw_ = makeRaw(t->saved_);
  if (opts.alt_screen) t->steps_.push_back({"\x1b[?1049h", "\x1b[?1049l"});
  t->steps_.push_back({"\x1b[?25l", "\x1b[?25h"});
  if (opts.bracketed_paste) t->steps_.push_back({"\x1b[?2004h", "\x1b[?2004l"});
  if (opts.mouse_cell_motion) t->steps_.push_back({"\x1b[?1002h\x1b[?1006h", "\x1b[?1006l\x1b[?1002l"});

  std::string leave = t->leaveBytes();
  if (leave.size() > sizeof g_restore.bytes) leave.resize(sizeof g_restore.bytes);
  std::memcpy(g_restore.bytes, leave.data(), leave.size());
  g_restore.len = leave.size();
  g_restore.in = in_fd;
  g_restore.out = out_fd;
  g_restore.saved = t->saved_;
  installCrashHandlers();
  if (auto st = t->enter(); !st.ok()) {
    (void)t->leave();
    removeCrashHandlers();
    t->released_ = true;  // nothing left for the destructor to undo
    return base::Error::Wrap("open terminal", st.error());
  }
  return t;
}

Terminal::~Terminal() {
  if (!released_) (void)leave();
  removeCrashHandlers();
  g_open = false;
}

std::string Terminal::leaveBytes() const {
  std::string out = "\x1b[0m";
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) out += it->leave;
  return out;
}

base::Status Terminal::enter() {
  TREL_RETURN_IF_ERROR(setAttr(in_, raw_));
  std::string bytes;
  for (const auto& s : steps_) bytes += s.enter;
  g_restore.armed = true;
  return writeAll(out_, bytes);
}

base::Status Terminal::leave() {
  g_restore.armed = false;
  base::Status w = writeAll(out_, leaveBytes());
  base::Status a = setAttr(in_, saved_);
  if (!a.ok()) return a;
  return w;
}

base::Result<Resize> Terminal::Size() const {
  struct winsize ws {};
  if (::ioctl(out_, TIOCGWINSZ, &ws) != 0 && ::ioctl(in_, TIOCGWINSZ, &ws) != 0) {
    return base::Error::FromErrno("window size", errno);
  }
  // A terminal that reports no size (a fresh pseudo-terminal) gets the
  // classic one rather than an empty screen.
  Resize r{ws.ws_col, ws.ws_row};
  if (r.width <= 0) r.width = 80;
  if (r.height <= 0) r.height = 24;
  return r;
}

base::Status Terminal::Write(std::string_view bytes) { return writeAll(out_, bytes); }

base::Status Terminal::Release() {
  if (released_) return base::Status::Ok();
  released_ = true;
  return leave();
}

base::Status Terminal::Reacquire() {
  if (!released_) return base::Status::Ok();
  base::Status st = writeAll(out_, kForeignModesOff);
  if (st.ok()) st = enter();
  if (!st.ok()) {
    // Whatever part of the modes went on comes off again: the terminal is
    // left as the caller found it, cooked, and nothing draws on it.
    (void)leave();
    return st;
  }
  released_ = false;
  return st;
}

base::Status Terminal::RunForeground(const std::string& path, const std::vector<std::string>& env,
                                     const std::string& dir) {
  TREL_RETURN_IF_ERROR(Release());
  // Job control only when this is our controlling terminal and we hold its
  // foreground: the child then gets a process group of its own in front, so
  // its ctrl+c and ctrl+z reach it and not us.
  const bool job_control = ::tcgetpgrp(in_) == ::getpgrp();

  base::Spawn spawn;
  if (job_control) spawn.ForegroundGroup(in_);
  if (in_ != STDIN_FILENO) spawn.Dup2(in_, STDIN_FILENO);
  if (out_ != STDOUT_FILENO) spawn.Dup2(out_, STDOUT_FILENO);
  spawn.Dup2(out_, STDERR_FILENO);
  spawn.CloseFrom(3);
  if (!dir.empty()) spawn.Chdir(dir);

  auto started = spawn.Run(path, {path}, env);
  base::Status result;
  if (!started.ok()) {
    result = started.error();
  } else {
    const pid_t pid = *started;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) result = base::ExitStatusError(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) result = base::SignalError(WTERMSIG(status));
  }
  if (job_control) giveTerminal(in_, ::getpgrp());
  return result;
}

}  // namespace trel::term
