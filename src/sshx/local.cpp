#include "sshx/local.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/fd.hpp"
#include "base/spawn.hpp"
#include "base/text.hpp"
#include "config/types.hpp"
#include "sshx/defaults.hpp"
#include "sshx/shell.hpp"
#include "sshx/transport.hpp"

extern char** environ;

namespace trel::sshx {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kKillAfter = std::chrono::seconds(2);
// After the shell has exited, output that stays away this long ends the
// stream (the last bytes it wrote may reach the master a little late).
constexpr int kQuietAfterExit = 100;  // milliseconds

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSignal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

// The session id of a process from /proc, or -1 when it is gone.
pid_t sessionOf(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return -1;
  buf[n] = '\0';
  // "pid (comm) state ppid pgrp session ...": comm may hold anything, so
  // count from its last ')'.
  char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  char state = 0;
  int ppid = 0, pgrp = 0, sid = -1;
  if (std::sscanf(p + 1, " %c %d %d %d", &state, &ppid, &pgrp, &sid) != 4) return -1;
  return static_cast<pid_t>(sid);
}

// Signals every process of the shell's session. Each is named by a pidfd
// opened before its session is checked again, so a number reused meanwhile
// is never signalled; the session id itself cannot be reused while the
// leader, our unreaped child, holds it.
void signalSession(pid_t leader, int leaderPidfd, int sig) {
  if (leaderPidfd >= 0) {
    pidfdSignal(leaderPidfd, sig);
  } else {
    ::kill(leader, sig);
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return;  // not ours any more
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long v = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || v <= 0) continue;
    const auto pid = static_cast<pid_t>(v);
    if (pid == leader || sessionOf(pid) != leader) continue;
    int fd = pidfdOpen(pid);
    if (fd < 0) continue;
    if (sessionOf(pid) == leader) pidfdSignal(fd, sig);
    ::close(fd);
  }
  ::closedir(d);
}

// Ends closed shells in the background: the hang-up at once, the kill of
// whatever is left of the session 2 seconds later, then the reaping. The
// shell stays unreaped until then, so its process and session ids cannot be
// reused while they are signalled. At exit the pending kills are done at
// once.
class Reaper {
 public:
  static Reaper& get() {
    static Reaper r;
    return r;
  }
  void hangUp(pid_t pid, int pidfd) {
    std::lock_guard lk(mu_);
    q_.push_back({pid, pidfd, Clock::now() + kKillAfter, true});
    if (!th_.joinable()) th_ = std::thread([this] { run(); });
    cv_.notify_one();
  }
  ~Reaper() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_one();
    if (th_.joinable()) th_.join();
  }

 private:
  struct Pending {
    pid_t pid;
    int pidfd;
    Clock::time_point killAt;
    bool hup;
  };
  void run() {
    (void)pthread_setname_np(pthread_self(), "trel-pty-reap");
    std::unique_lock lk(mu_);
    for (;;) {
      for (auto& p : q_) {
        if (!p.hup) continue;
        p.hup = false;
        Pending copy = p;
        lk.unlock();
        signalSession(copy.pid, copy.pidfd, SIGHUP);
        lk.lock();
      }
      const auto now = Clock::now();
      std::list<Pending> due;
      for (auto it = q_.begin(); it != q_.end();) {
        if (stop_ || it->killAt <= now) {
          due.push_back(*it);
          it = q_.erase(it);
        } else {
          ++it;
        }
      }
      if (!due.empty()) {
        lk.unlock();
        for (auto& p : due) {
          signalSession(p.pid, p.pidfd, SIGKILL);
          int status = 0;
          while (::waitpid(p.pid, &status, 0) < 0 && errno == EINTR) {
          }
          if (p.pidfd >= 0) ::close(p.pidfd);
        }
        lk.lock();
        continue;
      }
      if (stop_ && q_.empty()) return;
      bool pendingHup = false;
      for (auto& p : q_) pendingHup = pendingHup || p.hup;
      if (pendingHup) continue;
      if (q_.empty()) {
        cv_.wait(lk);
      } else {
        auto next = q_.front().killAt;
        for (auto& p : q_) next = std::min(next, p.killAt);
        cv_.wait_until(lk, next);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<Pending> q_;
  bool stop_ = false;
  std::thread th_;
};

// The master side of the pseudo-terminal and the shell behind it.
class LocalTransport final : public Transport {
 public:
  LocalTransport(int master, pid_t pid, int pidfd)
      : master_(master), pid_(pid), pidfd_(pidfd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Writes wait for room in poll, where Close can wake them.
    (void)::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  ~LocalTransport() override {
    (void)Close();
    if (wake_ >= 0) ::close(wake_);
  }
  LocalTransport(const LocalTransport&) = delete;
  LocalTransport& operator=(const LocalTransport&) = delete;

  base::Status Close() override {
    if (closed_.exchange(true)) return base::Status::Ok();
    // The hang-up goes to the shell now; the rest of its session and the
    // kill 2 s later are the reaper's, so nobody waits here.
    if (pidfd_ >= 0) {
      pidfdSignal(pidfd_, SIGHUP);
    } else {
      ::kill(pid_, SIGHUP);
    }
    Reaper::get().hangUp(pid_, pidfd_);
    if (wake_ >= 0) {
      uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    std::lock_guard rl(readMu_);  // a blocked Read has left by now
    std::lock_guard wl(writeMu_);  // and so has a blocked Write
    std::lock_guard fl(fdMu_);
    int rc = ::close(master_);
    master_ = -1;
    if (rc != 0 && errno != EINTR) return base::Error::FromErrno("close /dev/ptmx", errno);
    return base::Status::Ok();
  }

  ReadResult Read(std::span<char> buf) override {
    std::lock_guard rl(readMu_);
    for (;;) {
      if (closed_ || master_ < 0 || ended_) return {0, EndOfStream()};
      // Once the shell has exited, a job it left in the background may
      // still hold the slave side, so the master would never report the
      // end: the stream ends when the output has gone quiet instead.
      const bool exited = shellExited_;
      pollfd fds[3] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
      const nfds_t n_fds = exited || pidfd_ < 0 ? 2 : 3;
      int rc = ::poll(fds, n_fds, exited ? kQuietAfterExit : -1);
      if (rc < 0) {
        if (errno == EINTR) continue;
        return {0, base::Error::FromErrno("poll /dev/ptmx", errno)};
      }
      if (fds[1].revents != 0) return {0, EndOfStream()};
      if (rc == 0 && exited) {
        ended_ = true;
        return {0, EndOfStream()};
      }
      if (n_fds == 3 && fds[2].revents != 0) shellExited_ = true;
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n > 0) return {static_cast<size_t>(n), std::nullopt};
      if (n == 0) return {0, EndOfStream()};
      if (errno == EINTR || errno == EAGAIN) continue;
      // Linux reports EIO once no process holds the slave side: the shell
      // and everything it started have ended.
      if (errno == EIO) return {0, EndOfStream()};
      return {0, base::Error::FromErrno("read /dev/ptmx", errno)};
    }
  }

  base::Result<size_t> Write(std::string_view bytes) override {
    // Close may come at any time: the write waits for room in poll beside
    // the wake descriptor, and Close takes writeMu_ before closing the master.
    std::lock_guard wl(writeMu_);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(kWriteTimeout);
    size_t done = 0;
    while (done < bytes.size()) {
      const int fd = master_;
      if (closed_ || fd < 0) return base::Error("file already closed", base::ErrorKind::kClosed);
      ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN) return base::Error::FromErrno("write /dev/ptmx", errno);
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return base::Error("write /dev/ptmx: i/o timeout", base::ErrorKind::kTimeout);
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, wake_ >= 0 ? 2 : 1, static_cast<int>(left.count()) + 1) < 0 && errno != EINTR) {
        return base::Error::FromErrno("poll /dev/ptmx", errno);
      }
    }
    return done;
  }

  std::string fingerprint() override { return "local shell"; }

  base::Status resize(int cols, int rows) override {
    if (cols < 1 || rows < 1) return base::Status::Ok();
    std::lock_guard fl(fdMu_);
    if (master_ < 0) return base::Error("file already closed", base::ErrorKind::kClosed);
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return base::Error::FromErrno("set window size", errno);
    return base::Status::Ok();
  }

 private:
  std::atomic<int> master_;
  const pid_t pid_;
  const int pidfd_;  // handed to the reaper on Close, which closes it
  const int wake_;   // makes a blocked Read return on Close
  std::atomic<bool> closed_{false};
  bool shellExited_ = false;  // Read's own: the shell's pidfd reported its end
  bool ended_ = false;
  std::mutex readMu_;  // held by Read; Close takes it before closing the master
  std::mutex writeMu_;  // held by Write; the same
  std::mutex fdMu_;    // resize against Close
};

struct UserInfo {
  std::string name;
  std::string home;
};

UserInfo currentUser() {
  UserInfo u;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
    if (found->pw_name != nullptr) u.name = found->pw_name;
    if (found->pw_dir != nullptr) u.home = found->pw_dir;
  }
  return u;
}

bool pathExists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

base::Result<std::string> chooseLocalShell(std::string_view shell, std::string_view envShell,
                                           const std::function<bool(const std::string&)>& exists) {
  if (!shell.empty()) return std::string(shell);
  if (!envShell.empty()) return std::string(envShell);
  for (const char* c : {"/bin/bash", "/usr/bin/bash", "/bin/sh"}) {
    if (exists(c)) return std::string(c);
  }
  return base::Error("no shell found (set $SHELL)");
}

std::vector<std::string> localEnvironment(const std::vector<std::string>& base, std::string_view user,
                                          const std::vector<std::string>& extra) {
  std::vector<std::string> all = base;
  all.emplace_back("TERM=xterm-256color");
  all.emplace_back("TESSARN_TREL_SHELL=1");
  if (!user.empty()) {
    all.push_back("USER=" + std::string(user));
    all.push_back("LOGNAME=" + std::string(user));
  }
  all.insert(all.end(), extra.begin(), extra.end());
  // The last entry of a name wins, in the place of its first.
  std::vector<std::string> out;
  std::unordered_map<std::string, size_t> at;
  for (auto& kv : all) {
    std::string name = kv.substr(0, kv.find('='));
    auto [it, fresh] = at.try_emplace(name, out.size());
    if (fresh) {
      out.push_back(kv);
    } else {
      out[it->second] = kv;
    }
  }
  return out;
}

base::Result<PTY> openPTY() {
  base::UniqueFd master(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return base::Error::FromErrno("open /dev/ptmx", errno);
  int unlock = 0;
  if (::ioctl(master.get(), TIOCSPTLCK, &unlock) != 0) return base::Error::FromErrno("unlock pty", errno);
  int n = -1;
  if (::ioctl(master.get(), TIOCGPTN, &n) != 0) return base::Error::FromErrno("pty number", errno);
  const std::string path = "/dev/pts/" + std::to_string(n);
  int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return base::Error::FromErrno("open " + path, errno);
  return PTY{master.release(), slave, n};
}

base::Result<std::unique_ptr<Session>> OpenLocal(const LocalOptions& opts) {
  const char* envShell = std::getenv("SHELL");
  TREL_ASSIGN_OR_RETURN(std::string shell, chooseLocalShell(opts.Shell, envShell != nullptr ? envShell : "", pathExists));
  TREL_ASSIGN_OR_RETURN(PTY pty, openPTY());
  base::UniqueFd master(pty.master), slave(pty.slave);

  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(opts.Cols > 0 ? opts.Cols : kDefaultCols);
  ws.ws_row = static_cast<unsigned short>(opts.Rows > 0 ? opts.Rows : kDefaultRows);
  (void)::ioctl(master.get(), TIOCSWINSZ, &ws);

  const UserInfo user = currentUser();
  std::string dir = opts.Dir;
  if (!dir.empty()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return base::Error::Wrap("start " + shell, base::Error::FromErrno("chdir " + dir, errno));
  } else {
    const char* home = std::getenv("HOME");
    dir = home != nullptr && *home != '\0' ? std::string(home) : user.home;
    if (!pathExists(dir)) dir.clear();  // then our own working directory
  }
  std::vector<std::string> own;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) own.emplace_back(*e);
  std::vector<std::string> env = localEnvironment(own, user.name, opts.Env);

  base::Spawn spawn;
  // A session of its own; the slave, opened by the new session leader
  // without O_NOCTTY, becomes its controlling terminal.
  spawn.NewSession();
  spawn.Open(STDIN_FILENO, "/dev/pts/" + std::to_string(pty.number), O_RDWR);
  spawn.Dup2(STDIN_FILENO, STDOUT_FILENO);
  spawn.Dup2(STDIN_FILENO, STDERR_FILENO);
  spawn.CloseFrom(STDERR_FILENO + 1);
  if (!dir.empty()) spawn.Chdir(dir);
  auto started = spawn.Run(shell, {shell}, env);
  if (!started.ok()) return base::Error::Wrap("start " + shell, started.error());
  const pid_t pid = *started;
  slave.reset();
  const int pidfd = pidfdOpen(pid);

  config::Device dev;
  dev.Name = base::TrimSpace(opts.Title).empty() ? std::string("local shell") : opts.Title;
  dev.Host = "localhost";
  dev.Protocol = "ssh";  // no login answering
  dev.Type = "server";
  auto tr = std::make_unique<LocalTransport>(master.release(), pid, pidfd);
  return std::unique_ptr<Session>(openShell(dev, std::move(tr), "\n"));
}

void KeepLocalReaper() { (void)Reaper::get(); }

}  // namespace trel::sshx
