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

LocalExit runLocal(const std::string& shell, const std::string& command, std::string_view stdin_text,
                   Clock::time_point deadline, std::stop_token stop,
                   const std::function<void(std::string_view)>& on_output, LocalStderr stderr_mode) {
  LocalExit ex;
  auto fail = [&](std::string_view what, int err) {
    ex.StartErr = base::Error::FromErrno(what, err);
    return ex;
  };

  auto out = base::MakePipe();
  if (!out.ok()) return fail("pipe", out.error().Errno());
  Fd out_r = std::move(out->read), out_w = std::move(out->write);
  Fd in_r, in_w;
  if (!stdin_text.empty()) {
    auto in = base::MakePipe();
    if (!in.ok()) return fail("pipe", in.error().Errno());
    in_r = std::move(in->read);
    in_w = std::move(in->write);
  } else {
    in_r = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid()) return fail("open /dev/null", errno);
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
  if (!started.ok()) {
    ex.StartErr = started.error();
    return ex;
  }
  const pid_t pid = *started;
  out_w.reset();
  in_r.reset();

  setNonBlocking(out_r.get());
  if (in_w.valid()) setNonBlocking(in_w.get());
  // Readable once the child has exited (older kernels: -1, then we poll).
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Fd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  std::stop_callback on_stop(stop, [&wake] {
    uint64_t one = 1;
    if (wake.valid()) (void)!::write(wake.get(), &one, sizeof one);
  });

  PipeSignalBlock no_sigpipe;
  size_t in_off = 0;
  bool eof = false, exited = false, ending = false, killed = false;
  Clock::time_point exit_at{}, term_at{}, kill_at{};
  char buf[65536];

  for (;;) {
    auto now = Clock::now();
    if (!exited && childExited(pid)) {
      exited = true;
      exit_at = now;
    }
    if (!ending) {
      if (!exited && (stop.stop_requested() || now >= deadline)) {
        ending = true;
        ex.Stopped = stop.stop_requested();
        ex.TimedOut = !ex.Stopped;
        ::kill(-pid, SIGTERM);
        term_at = now;
        in_w.reset();
      } else if (exited && stop.stop_requested()) {
        ::kill(-pid, SIGKILL);  // what is left of a finished command
        break;
      } else if (exited && (eof || now >= std::min(exit_at + kLingerAfterExit, deadline))) {
        break;
      }
    }
    if (ending) {
      if (!killed && ((eof && exited) || now >= term_at + kTermGrace)) {
        ::kill(-pid, SIGKILL);
        killed = true;
        kill_at = now;
      }
      if (killed && (eof || now >= kill_at + kDrainAfterKill)) break;
    }

    pollfd fds[4];
    int nfds = 0;
    int i_out = -1, i_in = -1, i_pid = -1, i_wake = -1;
    if (!eof) fds[i_out = nfds++] = {out_r.get(), POLLIN, 0};
    if (in_w.valid()) fds[i_in = nfds++] = {in_w.get(), POLLOUT, 0};
    if (!exited && pidfd.valid()) fds[i_pid = nfds++] = {pidfd.get(), POLLIN, 0};
    if (!ending && wake.valid()) fds[i_wake = nfds++] = {wake.get(), POLLIN, 0};

    Clock::time_point until = now + 60s;
    if (!ending && !exited) until = std::min(until, deadline);
    if (!exited && !pidfd.valid()) until = std::min(until, now + 10ms);
    if (exited && !ending) until = std::min({until, exit_at + kLingerAfterExit, deadline});
    if (ending) until = std::min(until, killed ? kill_at + kDrainAfterKill : term_at + kTermGrace);
    if (ending && !exited) until = std::min(until, now + 10ms);  // notice the leader's end without its pidfd event
    int n = ::poll(fds, static_cast<nfds_t>(nfds), pollMillis(now, until));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::kill(-pid, SIGKILL);  // cannot watch it any more: end it rather than wait blind
      break;
    }
    if (i_wake >= 0 && (fds[i_wake].revents & POLLIN) != 0) {
      uint64_t v;
      (void)!::read(wake.get(), &v, sizeof v);
    }
    if (i_in >= 0 && fds[i_in].revents != 0) {
      while (in_off < stdin_text.size()) {
        ssize_t w = ::write(in_w.get(), stdin_text.data() + in_off, stdin_text.size() - in_off);
        if (w > 0) {
          in_off += static_cast<size_t>(w);
        } else if (w < 0 && errno == EINTR) {
          continue;
        } else {
          if (w < 0 && errno == EAGAIN) break;
          in_off = stdin_text.size();  // EPIPE: nobody reads it any more
        }
      }
      if (in_off >= stdin_text.size()) in_w.reset();  // end-of-file after the text
    }
    if (i_out >= 0 && fds[i_out].revents != 0) {
      for (;;) {
        ssize_t r = ::read(out_r.get(), buf, sizeof buf);
        if (r > 0) {
          on_output(std::string_view(buf, static_cast<size_t>(r)));
          continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || errno != EAGAIN) eof = true;
        break;
      }
    }
  }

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
  return ex;
}

}  // namespace trel::sysinfo
