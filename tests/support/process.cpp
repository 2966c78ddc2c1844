/*
 * Runs child programs for tests. spawnChild starts the program in a new process group with an
 * adjusted environment, pipes for stdout and stderr, and a stdin pipe only when stdin_text is
 * given. RunProcess polls these pipes and feeds stdin until the child is reaped, both outputs
 * close or the deadline passes, then kills the whole group. StreamedProcess keeps the child
 * running so a test can read its output in steps and end it with Stop. Its bound, fixed from
 * opts.timeout at construction, kills the group once it is passed, and the destructor kills the
 * group and reaps the leader if Stop did not.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/fd.hpp"

extern char** environ;

namespace trel::testing {

namespace {

using Fd = base::UniqueFd;

// The caller's Fds are replaced only when MakePipe succeeds.
bool makePipe(Fd& r, Fd& w) {
  auto p = base::MakePipe();
  if (!p.ok()) return false;
  r = std::move(p->read);
  w = std::move(p->write);
  return true;
}

// A child that exits before reading all of its input must not kill the test
// program with SIGPIPE; children get the default disposition back.
void ignoreSigpipeOnce() {
  // The disposition is set process-wide the first time anything is spawned and is never restored.
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Unless full_checks is set, these flags are added to the child's ASAN_OPTIONS, so an instrumented
// child starts without leak detection.
constexpr std::string_view kCheapStart = "detect_leaks=0:report_globals=0";

// For example, a parent ASAN_OPTIONS=abort_on_error=1 becomes
// "abort_on_error=1:detect_leaks=0:report_globals=0"; an empty value gets no leading colon. Keys
// in opts.env are appended after the inherited ones.
std::vector<std::string> buildEnv(const ProcessOptions& opts) {
  std::vector<std::string> out;
  bool sawAsan = false;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    std::string key(kv.substr(0, kv.find('=')));
    // An inherited key that opts.env overrides is dropped, so the child sees only the new value.
    bool drop = opts.env.count(key) > 0;
    for (const auto& u : opts.unset) drop = drop || u == key;
    if (drop) continue;
    out.emplace_back(kv);
    if (key == "ASAN_OPTIONS" && !opts.full_checks) {
      sawAsan = true;
      if (kv.size() > key.size() + 1) out.back() += ':';
      out.back() += kCheapStart;
    }
  }
  // An ASAN_OPTIONS given in opts.env is passed as it is, without the cheap-start flags.
  if (!sawAsan && !opts.full_checks && opts.env.count("ASAN_OPTIONS") == 0) {
    out.push_back("ASAN_OPTIONS=" + std::string(kCheapStart));
  }
  for (const auto& [k, v] : opts.env) out.push_back(k + "=" + v);
  return out;
}

// The pointers point into v's strings, so v must outlive them and must not change. The trailing
// null ends argv and envp.
std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> p;
  p.reserve(v.size() + 1);
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// A started child and this side of its pipes.
struct Child {
  pid_t pid = -1;
  Fd in_w, out_r, err_r;
};

// Starts opts.program with args in a process group of its own, with a clean
// signal mask and default dispositions (opts.ignored left ignored); false
// with res.start_error set when it cannot be.
bool spawnChild(const std::vector<std::string>& args, const ProcessOptions& opts, Child& child, ProcessResult& res) {
  ignoreSigpipeOnce();
  // The child's ends of the pipes close when this function returns, so the parent sees end of file
  // once the child and everything it started have closed theirs.
  Fd out_w, err_w, in_r;
  if (!makePipe(child.out_r, out_w) || !makePipe(child.err_r, err_w) ||
      (opts.stdin_text && !makePipe(in_r, child.in_w))) {
    res.start_error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (opts.stdin_text) {
    posix_spawn_file_actions_adddup2(&fa, in_r.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, err_w.get(), 2);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Settings of the test program, such as the ignored SIGPIPE, do not reach the child. Process
  // group 0 makes the child leader of a new group whose id is its pid, which lets kill(-pid) reach
  // everything it starts.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> argv_s;
  // A spawn can only reset dispositions; a shell sets the ignored ones
  // and execs the program in its place (same pid, ignores kept).
  if (!opts.ignored.empty()) {
    // For example, ignored {1, 15} gives the script "trap '' 1 15; exec "$0" "$@"", with the
    // program as $0.
    std::string script = "trap ''";
    for (int sig : opts.ignored) script += " " + std::to_string(sig);
    script += "; exec \"$0\" \"$@\"";
    argv_s = {"/bin/sh", "-c", script};
  }
  argv_s.push_back(opts.program);
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  const std::string& path = argv_s.front();
  std::vector<std::string> env_s = buildEnv(opts);
  auto argv = pointers(argv_s);
  auto envp = pointers(env_s);

  // A name without a slash is searched for on PATH; a path containing one is used as given.
  int rc = path.find('/') == std::string::npos
               ? posix_spawnp(&child.pid, path.c_str(), &fa, &attr, argv.data(), envp.data())
               : posix_spawn(&child.pid, path.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    child.pid = -1;
    // posix_spawn returns its error number instead of setting errno.
    res.start_error = opts.program + ": " + std::strerror(rc);
    return false;
  }
  return true;
}

// The outcome of a reaped child into res.
void setEnd(int wstatus, ProcessResult& res) {
  if (WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.signal = WTERMSIG(wstatus);
  }
}

void setNonblocking(const Fd& f) { ::fcntl(f.get(), F_SETFL, ::fcntl(f.get(), F_GETFL) | O_NONBLOCK); }

// Appends what a non-blocking pipe holds to `to`; closes it at its end.
void drain(Fd& f, std::string& to) {
  // Reads until EAGAIN, which means nothing more for now. End of file or any other error closes f,
  // so callers stop polling it.
  char buf[65536];
  while (f.get() >= 0) {
    ssize_t r = ::read(f.get(), buf, sizeof buf);
    if (r > 0) {
      to.append(buf, static_cast<size_t>(r));
    } else if (r < 0 && errno == EINTR) {
      continue;
    } else if (r < 0 && errno == EAGAIN) {
      return;
    } else {
      f.reset();
    }
  }
}

std::chrono::milliseconds msUntil(std::chrono::steady_clock::time_point t) {
  // A deadline already passed gives 0 ms, so poll returns at once.
  return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    t - std::chrono::steady_clock::now()));
}

}  // namespace

std::string ProcessResult::Describe() const {
  std::string s;
  if (!start_error.empty()) s += "start error: " + start_error + "\n";
  // For example, a child that exits 2 after 150 ms gives "status 2 after 150 ms", followed by both
  // outputs between separator lines.
  s += "status " + std::to_string(status);
  if (signal != 0) s += ", signal " + std::to_string(signal);
  if (timed_out) s += ", timed out";
  s += " after " + std::to_string(elapsed.count()) + " ms\n--- stdout ---\n" + out + "\n--- stderr ---\n" + err +
       "\n--------------";
  return s;
}

ProcessResult RunProcess(const std::vector<std::string>& args, const ProcessOptions& opts) {
  ProcessResult res;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + opts.timeout;
  Child child;
  if (!spawnChild(args, opts, child, res)) return res;
  const pid_t pid = child.pid;
  Fd& out_r = child.out_r;
  Fd& err_r = child.err_r;
  Fd& in_w = child.in_w;

  std::string_view input = opts.stdin_text ? std::string_view(*opts.stdin_text) : std::string_view();
  // An empty stdin_text closes the write end at once, so the child reads end of file immediately.
  if (opts.stdin_text && input.empty()) in_w.reset();
  if (in_w.get() >= 0) setNonblocking(in_w);
  for (Fd* f : {&out_r, &err_r}) setNonblocking(*f);

  auto readSome = [&](Fd& f) { drain(f, &f == &out_r ? res.out : res.err); };

  int wstatus = 0;
  bool reaped = false;
  while (out_r.get() >= 0 || err_r.get() >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    // left is rounded down to whole milliseconds; the +1 in the poll timeout keeps a wait from
    // ending just before the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd fds[3];
    nfds_t n = 0;
    Fd* owners[3];
    for (Fd* f : {&out_r, &err_r}) {
      if (f->get() >= 0) {
        fds[n] = {f->get(), POLLIN, 0};
        owners[n++] = f;
      }
    }
    if (in_w.get() >= 0) {
      fds[n] = {in_w.get(), POLLOUT, 0};
      owners[n++] = &in_w;
    }
    // Woken at least every 20 ms to notice a child that has exited while
    // something it started still holds the pipes.
    int pr = ::poll(fds, n, static_cast<int>(std::min<long long>(left + 1, 20)));
    if (pr < 0 && errno != EINTR) break;
    for (nfds_t i = 0; pr > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (owners[i] == &in_w) {
        // A partial write leaves the rest for the next POLLOUT. Any error other than EAGAIN or
        // EINTR closes the write end, for example EPIPE once the child has closed its stdin, which
        // comes with no signal because SIGPIPE is ignored. Writing all of the input closes it as
        // well, and the child then sees end of file.
        ssize_t w = ::write(in_w.get(), input.data(), input.size());
        if (w > 0) input.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) in_w.reset();
        continue;
      }
      readSome(*owners[i]);
    }
    // The child is checked on every round, not only once the pipes close, because a descendant
    // holding the pipes open would otherwise keep this loop running until the deadline.
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
      reaped = true;
      // Everything the child wrote is in the pipes by now.
      for (Fd* f : {&out_r, &err_r}) {
        if (f->get() >= 0) readSome(*f);
      }
      break;
    }
  }
  // Closing stdin in every case gives a child that is still reading end of file.
  in_w.reset();

  // This wait is reached when the pipes closed before the child was reaped, or when the deadline
  // broke the loop. In the second case it kills the group at once and marks a time-out.
  if (!reaped) {
    for (;;) {
      pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
      // A waitpid error other than EINTR leaves wstatus at 0, which reads as exit status 0.
      if (w == pid || (w < 0 && errno != EINTR)) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        res.timed_out = true;
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      ::usleep(1000);
    }
  }
  // Nothing the child left behind in its group outlives the run.
  ::kill(-pid, SIGKILL);
  setEnd(wstatus, res);
  // A timed-out run reports status -1, while signal keeps the SIGKILL that setEnd read.
  if (res.timed_out) res.status = -1;
  res.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return res;
}

StreamedProcess::StreamedProcess(const std::vector<std::string>& args, const ProcessOptions& opts)
    : start_(std::chrono::steady_clock::now()), bound_(start_ + opts.timeout) {
  ProcessOptions o = opts;
  // Without stdin_text the child reads /dev/null.
  o.stdin_text.reset();
  Child child;
  // On a failed start res_ holds start_error and no pipes are kept.
  if (!spawnChild(args, o, child, res_)) return;
  pid_ = child.pid;
  out_ = std::move(child.out_r);
  err_ = std::move(child.err_r);
  setNonblocking(out_);
  setNonblocking(err_);
}

StreamedProcess::~StreamedProcess() {
  if (pid_ <= 0) return;
  // The group outlives a reaped leader while anything it started runs.
  ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

void StreamedProcess::readSome(std::chrono::milliseconds wait) {
  pollfd fds[2];
  Fd* owners[2];
  nfds_t n = 0;
  for (Fd* f : {&out_, &err_}) {
    if (f->get() >= 0) {
      fds[n] = {f->get(), POLLIN, 0};
      owners[n++] = f;
    }
  }
  // With both pipes closed, poll has no descriptors and only waits. A wait of 0 returns at once.
  if (::poll(fds, n, static_cast<int>(wait.count())) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents != 0) drain(*owners[i], owners[i] == &out_ ? res_.out : res_.err);
  }
}

bool StreamedProcess::pastBound() {
  if (std::chrono::steady_clock::now() < bound_) return false;
  // The group is killed only the first time the bound is found passed; later calls just return
  // true.
  if (!res_.timed_out && !reaped_ && pid_ > 0) ::kill(-pid_, SIGKILL);
  res_.timed_out = true;
  return true;
}

bool StreamedProcess::ReadUntil(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds within) {
  // For example, with the bound 3 s away and within 10 s, this waits at most 3 s, and the next
  // check kills the group.
  const auto until = std::min(std::chrono::steady_clock::now() + within, bound_);
  // Output read earlier is checked before anything new is read, so a match already there returns
  // true without waiting.
  while (!done(res_.out)) {
    // End of file on stdout also gives false, even when the child is still running.
    if (out_.get() < 0 || pastBound() || std::chrono::steady_clock::now() >= until) return false;
    readSome(msUntil(until));
  }
  return true;
}

// A child that writes to stdout afterwards gets SIGPIPE, which spawnChild reset to its default,
// unless it ignores that signal itself.
void StreamedProcess::CloseOutput() { out_.reset(); }

bool StreamedProcess::OutputFull() const {
  int queued = 0;
  // True when the pipe has less than PIPE_BUF bytes free; with a 65536-byte pipe and a 4096-byte
  // PIPE_BUF, that means more than 61440 bytes queued.
  return out_.get() >= 0 && ::ioctl(out_.get(), FIONREAD, &queued) == 0 &&
         queued > ::fcntl(out_.get(), F_GETPIPE_SZ) - PIPE_BUF;
}

ProcessResult StreamedProcess::Stop(int sig, std::chrono::milliseconds within) {
  if (pid_ <= 0 || reaped_) return res_;
  // sig 0 sends nothing and only waits. A signal goes to the leader, not to its group.
  if (sig != 0) ::kill(pid_, sig);
  const auto until = std::min(std::chrono::steady_clock::now() + within, bound_);
  for (;;) {
    int wstatus = 0;
    if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
      reaped_ = true;
      setEnd(wstatus, res_);
      // Everything it wrote is in the pipes by now.
      for (Fd* f : {&out_, &err_}) drain(*f, f == &out_ ? res_.out : res_.err);
      break;
    }
    // pastBound has killed the group, so the blocking wait ends. In this case setEnd is not
    // called, and status and signal keep their earlier values.
    if (pastBound()) {
      while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) {
      // When within runs out, the result returned is a copy marked timed_out; res_ is left
      // unchanged, so a later Stop can still reap the child.
      ProcessResult running = res_;
      running.timed_out = true;
      running.elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
      return running;
    }
    // Its output is left unread until it has ended: a child blocked in a
    // write stays blocked, as it would with a reader that went away.
    std::this_thread::sleep_for(std::min(msUntil(until), std::chrono::milliseconds(20)));
  }
  res_.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  return res_;
}

}  // namespace trel::testing
