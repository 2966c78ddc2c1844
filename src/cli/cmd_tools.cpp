// tools: list the diagnostic tools, or run one on a host and stream its
// output line by line.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/flagset.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/systarget.hpp"
#include "config/store.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/plaintext.hpp"
#include "sysinfo/tools.hpp"

namespace trel::cli {
namespace {

// A file descriptor with one owner.
class fd {
 public:
  explicit fd(int v = -1) : v_(v) {}
  ~fd() {
    if (v_ >= 0) ::close(v_);
  }
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
  int get() const { return v_; }
  bool valid() const { return v_ >= 0; }
  void reset(int v) {
    if (v_ >= 0) ::close(v_);
    v_ = v;
  }

 private:
  int v_;
};

// While a tool runs, SIGINT, SIGTERM and SIGHUP stop its stream instead of
// ending this process: the command runs in a session of its own, so only we
// can end it, and nothing it started may outlive us. The signals are
// blocked before the stream's threads start (they inherit the mask) and
// read from a signalfd by one watcher thread.
class stopOnSignal {
 public:
  stopOnSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (::pthread_sigmask(SIG_BLOCK, &set, &old_) != 0) return;
    masked_ = true;
    sig_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!sig_.valid() || !wake_.valid()) return;
    watcher_ = std::jthread([this] { watch(); });
  }
  ~stopOnSignal() {
    if (watcher_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
      watcher_.join();
    }
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  stopOnSignal(const stopOnSignal&) = delete;
  stopOnSignal& operator=(const stopOnSignal&) = delete;

  // The stream a signal stops; stopped at once when one already came.
  void Watch(std::shared_ptr<sysinfo::Stream> s) {
    std::lock_guard lk(mu_);
    stream_ = std::move(s);
    if (signal_ != 0) stream_->Stop();
  }
  // The signal that arrived, or 0.
  int Signal() const { return signal_.load(); }

 private:
  void watch() {
    for (;;) {
      pollfd fds[2] = {{sig_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      signalfd_siginfo info{};
      if (::read(sig_.get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
      std::lock_guard lk(mu_);
      if (signal_ == 0) signal_ = static_cast<int>(info.ssi_signo);
      if (stream_) stream_->Stop();
    }
  }

  sigset_t old_{};
  bool masked_ = false;
  fd sig_, wake_;
  std::mutex mu_;
  std::shared_ptr<sysinfo::Stream> stream_;
  std::atomic<int> signal_{0};
  std::jthread watcher_;
};

void listTools(Io& io) {
  std::string out;
  for (const sysinfo::Tool& t : sysinfo::Tools()) {
    out += base::PadRight(t.ID, 12) + " " + base::PadRight(t.Label, 18) + " " +
           base::PadRight(t.ArgLabel.empty() ? "-" : t.ArgLabel, 14) + " " + t.Help + "\n";
  }
  Print(io, out);
}

}  // namespace

int CmdTools(config::Store& store, const Words& words, Io& io) {
  Words rest = words;
  std::string op = "list";
  if (!rest.empty() && !rest.front().starts_with("-")) {
    op = rest.front();
    rest.erase(rest.begin());
  }

  base::FlagSet flags("tools");
  std::string* tool = flags.String("tool", "", "tool id (see: tessarn-trel tools list)");
  std::string* arg = flags.String("arg", "", "tool argument (host, host:port, /24 prefix …)");
  HostOutcome host = sysTarget(store, flags, rest, io);
  if (!host.Host) return host.ExitStatus;
  const HostTarget& h = *host.Host;

  if (op == "list" || tool->empty()) {
    listTools(io);
    return 0;
  }

  stopOnSignal signals;
  sysinfo::ToolRun run = sysinfo::ExecuteTool(h.Target, *tool, *arg, h.Timeout);
  if (run.Err) return Fail(io, *run.Err);
  signals.Watch(run.Stream);

  Print(io, fmt::format("$ {}  (on {})\n", run.Command, h.Target.String()));
  bool writing = true;
  while (std::optional<std::string> line = run.Stream->Lines().Recv()) {
    if (!writing) continue;
    Print(io, sysinfo::PlainText(*line) + "\n");
    if (std::ferror(io.out) != 0) {
      // Nobody reads our output any more: end the tool rather than let it run on.
      writing = false;
      run.Stream->Stop();
    }
  }
  std::optional<base::Error> final_err;
  if (std::optional<std::optional<base::Error>> v = run.Stream->Done().Recv()) final_err = *v;
  if (final_err) Fail(io, *final_err);
  if (const int sig = signals.Signal()) return 128 + sig;
  return final_err || !writing ? 1 : 0;
}

}  // namespace trel::cli
