#include "sysinfo/localcmd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/fd.hpp"
#include "base/spawn.hpp"
#include "sysinfo/exec.hpp"

extern char** environ;

namespace trel::sysinfo {
namespace {

using base::Clock;
using Fd = base::UniqueFd;
using namespace std::chrono_literals;

// After SIGTERM the group gets this long before SIGKILL.
constexpr auto kTermGrace = 500ms;
// After SIGKILL, a descendant that left the group may still hold the pipe;
// reading gives up after this long.
constexpr auto kDrainAfterKill = 1s;
// After a normal exit, background children still holding the pipe are
// waited for this long (their output is still wanted, their life is theirs).
constexpr auto kLingerAfterExit = 1s;

// Blocks SIGPIPE in this thread while we write a child's standard input, so
// a child that exits without reading cannot kill us; a SIGPIPE raised in the
// meantime is taken off before the old mask returns.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~PipeSignalBlock() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&old_, SIGPIPE) == 0) {
      timespec zero{0, 0};
      sigtimedwait(&s, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t old_;
};

bool setNonBlocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) == 0;
}

// True once the child has exited; the zombie is kept (WNOWAIT) so that its
// pid, which is also the process group id, cannot be reused while we still
// signal the group.
bool childExited(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

int pollMillis(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

std::optional<std::string> findShell() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/sh";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> commandEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Removed rather than overridden: with a duplicate, the first one wins
    // for many programs.
    if (kv.starts_with("LC_ALL=") || kv.starts_with("LANG=")) continue;
    env.emplace_back(kv);
  }
  env.emplace_back("LC_ALL=C");
  env.emplace_back("LANG=C");
  return env;
}

std::optional<base::Error> LocalExit::Err() const {
  if (StartErr) return StartErr;
  if (Exited) {
    if (Status == 0) return std::nullopt;
    return ExitStatusError(Status);
  }
  base::Error e = SignalError(Signal);
  if (CoreDumped) return base::Error(e.text() + " (core dumped)");
  return e;
}

namespace {

// The child's end of its pipes, spawned in a session of its own.
struct Child {
  pid_t pid = -1;
  Fd out;  // its standard output (and error, unless discarded)
  Fd in;   // its standard input; invalid once written and closed, or when it gets none
};

base::Result<Child> startChild(const std::string& shell, const std::string& command, bool wants_input,
                               LocalStderr stderr_mode) {
  auto out = base::MakePipe();
  if (!out.ok()) return base::Error::FromErrno("pipe", out.error().Errno());
  Fd out_r = std::move(out->read), out_w = std::move(out->write);
  Fd in_r, in_w;
  if (wants_input) {
    auto in = base::MakePipe();
    if (!in.ok()) return base::Error::FromErrno("pipe", in.error().Errno());
    in_r = std::move(in->read);
    in_w = std::move(in->write);
  } else {
    in_r = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid()) return base::Error::FromErrno("open /dev/null", errno);
  }

  base::Spawn spawn;
  spawn.Dup2(in_r.get(), 0);
  spawn.Dup2(out_w.get(), 1);
  if (stderr_mode == LocalStderr::kDiscarded) {
    spawn.Open(2, "/dev/null", O_WRONLY);
  } else {
    spawn.Dup2(out_w.get(), 2);
  }
  // A session of its own: the command cannot reach our terminal, and its
  // process group (id = its pid) can be ended as a whole.
  spawn.NewSession();
  auto started = spawn.Run(shell, {"sh", "-c", command}, commandEnvironment());
  if (!started.ok()) return started.error();
  setNonBlocking(out_r.get());
  if (in_w.valid()) setNonBlocking(in_w.get());
  return Child{*started, std::move(out_r), std::move(in_w)};
}

// One run's watch over its child: feeds the input, hands the output on, and
// ends the group on a stop or at the deadline (SIGTERM, then SIGKILL).
class Watch {
 public:
  Watch(Child& child, std::string_view input, Clock::time_point deadline, std::stop_token stop,
        const std::function<void(std::string_view)>& on_output, LocalExit& ex)
      : child_(child),
        input_(input),
        deadline_(deadline),
        stop_(std::move(stop)),
        on_output_(on_output),
        ex_(ex),
        // Readable once the child has exited (older kernels: -1, then we poll).
        pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0))),
        wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void run() {
    std::stop_callback on_stop(stop_, [this] {
      uint64_t one = 1;
      if (wake_.valid()) (void)!::write(wake_.get(), &one, sizeof one);
    });
    PipeSignalBlock no_sigpipe;
    for (;;) {
      const auto now = Clock::now();
      if (done(now)) return;
      if (!waitAndMove(now)) return;
    }
  }

 private:
  // Notes the child's exit and decides whether the run is over, starting or
  // escalating the end of the group on a stop or at the deadline.
  bool done(Clock::time_point now) {
    const pid_t pid = child_.pid;
    if (!exited_ && childExited(pid)) {
      exited_ = true;
      exit_at_ = now;
    }
    if (!ending_) {
      if (!exited_ && (stop_.stop_requested() || now >= deadline_)) {
        ending_ = true;
        ex_.Stopped = stop_.stop_requested();
        ex_.TimedOut = !ex_.Stopped;
        ::kill(-pid, SIGTERM);
        term_at_ = now;
        child_.in.reset();
      } else if (exited_ && stop_.stop_requested()) {
        ::kill(-pid, SIGKILL);  // what is left of a finished command
        return true;
      } else if (exited_ && (eof_ || now >= std::min(exit_at_ + kLingerAfterExit, deadline_))) {
        return true;
      }
    }
    if (ending_) {
      if (!killed_ && ((eof_ && exited_) || now >= term_at_ + kTermGrace)) {
        ::kill(-pid, SIGKILL);
        killed_ = true;
        kill_at_ = now;
      }
      if (killed_ && (eof_ || now >= kill_at_ + kDrainAfterKill)) return true;
    }
    return false;
  }

  // The next moment something is due, whatever the descriptors say.
  [[nodiscard]] Clock::time_point nextDue(Clock::time_point now) const {
    Clock::time_point until = now + 60s;
    if (!ending_ && !exited_) until = std::min(until, deadline_);
    if (!exited_ && !pidfd_.valid()) until = std::min(until, now + 10ms);
    if (exited_ && !ending_) until = std::min({until, exit_at_ + kLingerAfterExit, deadline_});
    if (ending_) until = std::min(until, killed_ ? kill_at_ + kDrainAfterKill : term_at_ + kTermGrace);
    if (ending_ && !exited_) until = std::min(until, now + 10ms);  // notice the leader's end without its pidfd event
    return until;
  }

  // One poll, then the input written and the output read that it found
  // ready; false when the child can no longer be watched.
  bool waitAndMove(Clock::time_point now) {
    pollfd fds[4];
    int nfds = 0;
    int i_out = -1, i_in = -1, i_wake = -1;
    if (!eof_) fds[i_out = nfds++] = {child_.out.get(), POLLIN, 0};
    if (child_.in.valid()) fds[i_in = nfds++] = {child_.in.get(), POLLOUT, 0};
    if (!exited_ && pidfd_.valid()) fds[nfds++] = {pidfd_.get(), POLLIN, 0};
    if (!ending_ && wake_.valid()) fds[i_wake = nfds++] = {wake_.get(), POLLIN, 0};
    int n = ::poll(fds, static_cast<nfds_t>(nfds), pollMillis(now, nextDue(now)));
    if (n < 0) {
      if (errno == EINTR) return true;
      ::kill(-child_.pid, SIGKILL);  // cannot watch it any more: end it rather than wait blind
      return false;
    }
    if (i_wake >= 0 && (fds[i_wake].revents & POLLIN) != 0) {
      uint64_t v;
      (void)!::read(wake_.get(), &v, sizeof v);
    }
    if (i_in >= 0 && fds[i_in].revents != 0) writeInput();
    if (i_out >= 0 && fds[i_out].revents != 0) readOutput();
    return true;
  }

  void writeInput() {
    while (in_off_ < input_.size()) {
      ssize_t w = ::write(child_.in.get(), input_.data() + in_off_, input_.size() - in_off_);
      if (w > 0) {
        in_off_ += static_cast<size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else {
        if (w < 0 && errno == EAGAIN) break;
        in_off_ = input_.size();  // EPIPE: nobody reads it any more
      }
    }
    if (in_off_ >= input_.size()) child_.in.reset();  // end-of-file after the text
  }

  void readOutput() {
    for (;;) {
      ssize_t r = ::read(child_.out.get(), buf_, sizeof buf_);
      if (r > 0) {
        on_output_(std::string_view(buf_, static_cast<size_t>(r)));
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r == 0 || errno != EAGAIN) eof_ = true;
      break;
    }
  }

  Child& child_;
  std::string_view input_;
  Clock::time_point deadline_;
  std::stop_token stop_;
  const std::function<void(std::string_view)>& on_output_;
  LocalExit& ex_;
  Fd pidfd_;
  Fd wake_;
  size_t in_off_ = 0;
  bool eof_ = false, exited_ = false, ending_ = false, killed_ = false;
  Clock::time_point exit_at_{}, term_at_{}, kill_at_{};
  char buf_[65536];
};

// Waits for the child and reads how it ended.
void reap(pid_t pid, LocalExit& ex) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    ex.Exited = true;
    ex.Status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    ex.Signal = WTERMSIG(status);
    ex.CoreDumped = WCOREDUMP(status);
  }
}

}  // namespace

LocalExit runLocal(const std::string& shell, const std::string& command, std::string_view stdin_text,
                   Clock::time_point deadline, std::stop_token stop,
                   const std::function<void(std::string_view)>& on_output, LocalStderr stderr_mode) {
  LocalExit ex;
  auto child = startChild(shell, command, !stdin_text.empty(), stderr_mode);
  if (!child.ok()) {
    ex.StartErr = child.error();
    return ex;
  }
  Watch(*child, stdin_text, deadline, std::move(stop), on_output, ex).run();
  reap(child->pid, ex);
  return ex;
}

}  // namespace trel::sysinfo
