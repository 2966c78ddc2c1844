/*
 * Starts real network daemons on loopback for tests and kills every process they started when
 * destroyed. Daemon::Start picks a free port, substitutes it into argv, spawns the server in a new
 * session, waits until the port accepts connections, and checks that the listener belongs to its
 * own process group, retrying on another port when it does not. Inetd binds its own ephemeral
 * listening socket; a background thread accepts connections and spawns argv for each one, with the
 * socket as standard input, output and error. Both destructors kill whole process groups through
 * `killGroup`.
 */
#include "support/daemons.hpp"
#include "support/listener.hpp"
#include "support/load_class.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace trel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 asks the kernel for any free port at bind time.
sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// fork + exec with a clean signal state in a new session; fds 0-2 from
// `io` when it is not -1, else /dev/null in and the parent's out and err.
pid_t spawn(const std::vector<std::string>& argv, int io) {
  // The pointers point into argv, which outlives the call, and the array is built before the fork,
  // so the child only sets up descriptors and execs.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // The parent returns here with the child's pid, or -1 when fork failed.
  if (pid != 0) return pid;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Signal handlers and ignored signals would otherwise be inherited from the test process and, in
  // the case of ignored signals, kept across exec.
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  // setsid makes the child a process-group leader, so killGroup's kill(-pid) also reaches anything
  // the daemon forks.
  setsid();
  if (io >= 0) {
    dup2(io, 0);
    dup2(io, 1);
    dup2(io, 2);
  } else {
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
  }
  execv(args[0], args.data());
  // _exit with 127 when execv fails, so the child does not run the test process's exit handlers.
  _exit(127);
}

// The group is signalled first and then the pid itself, which covers a child killed before its
// setsid ran; waitpid reaps it so no zombie is left.
void killGroup(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

// Binds port 0 and reads back the port the kernel chose; the socket closes on return, which
// releases the port. Returns -1 when any step fails.
int FreePort() {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  sockaddr_in a = loopback(0);
  int port = -1;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    socklen_t len = sizeof a;
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) port = ntohs(a.sin_port);
  }
  return port;
}

bool WaitListening(int port, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Each attempt uses a new socket, with 20 ms between attempts, until a connect succeeds or the
  // deadline passes.
  while (Clock::now() < deadline) {
    base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port);
    const bool ok = fd && connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

base::Result<std::unique_ptr<Daemon>> Daemon::Start(std::vector<std::string> argv) {
  ExpectLoadClass(argv.empty() ? "a daemon" : argv.front(), {"peer", "tmux"});
  // A port picked free may be taken by a parallel test's server before ours
  // binds it: then something listens there, but not ours, and the start is
  // retried on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::unique_ptr<Daemon> d(new Daemon());
    d->port_ = FreePort();
    if (d->port_ <= 0) return base::Error("no free port");
    std::vector<std::string> args = argv;
    for (auto& a : args) {
      auto at = a.find("{port}");
      // Only the first "{port}" in each argument is replaced (6 is its length), so "-p{port}"
      // becomes "-p40123" for port 40123.
      if (at != std::string::npos) a.replace(at, 6, std::to_string(d->port_));
    }
    d->pid_ = spawn(args, -1);
    if (d->pid_ < 0) return base::Error::FromErrno("fork", errno);
    // Returning here destroys d, whose destructor kills the spawned group.
    if (!WaitListening(d->port_)) return base::Errorf("{} did not start listening on {}", argv.front(), d->port_);
    // When the listener belongs to another process, d goes out of scope at the end of the
    // iteration, its group is killed, and the next attempt picks a new port.
    if (ListenerInGroup(d->port_, d->pid_)) return d;
  }
  return base::Errorf("{}: every port tried was taken by another server", argv.front());
}

Daemon::~Daemon() { killGroup(pid_); }

base::Result<std::unique_ptr<Inetd>> Inetd::Start(std::vector<std::string> argv) {
  ExpectLoadClass(argv.empty() ? "a daemon" : argv.front(), {"peer", "tmux"});
  std::unique_ptr<Inetd> d(new Inetd());
  d->argv_ = std::move(argv);
  d->listen_.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!d->listen_) return base::Error::FromErrno("socket", errno);
  sockaddr_in a = loopback(0);
  if (bind(d->listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return base::Error::FromErrno("bind", errno);
  socklen_t len = sizeof a;
  // Reads back the port the kernel assigned when binding to port 0.
  getsockname(d->listen_.get(), reinterpret_cast<sockaddr*>(&a), &len);
  d->port_ = ntohs(a.sin_port);
  if (listen(d->listen_.get(), 16) != 0) return base::Error::FromErrno("listen", errno);
  // The thread holds a raw pointer to the Inetd; the destructor joins it before any member is
  // destroyed.
  d->thread_ = std::thread([p = d.get()] { p->acceptLoop(); });
  return d;
}

void Inetd::acceptLoop() {
  while (!stopping_) {
    pollfd p{listen_.get(), POLLIN, 0};
    // The 50 ms poll timeout means stopping_ is checked at least that often, even when no client
    // connects.
    if (poll(&p, 1, 50) <= 0) continue;
    base::UniqueFd c(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!c) continue;
    // The child gets the socket without close-on-exec through dup2.
    pid_t pid = spawn(argv_, c.get());
    std::lock_guard lk(mu_);
    if (pid > 0) children_.push_back(pid);
  }
}

// The accept thread is joined first, so children_ can then be read without the lock and no new
// child can be added while they are killed.
Inetd::~Inetd() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  listen_.reset();
  for (pid_t pid : children_) killGroup(pid);
}

}  // namespace trel::testing
