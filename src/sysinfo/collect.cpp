#include "sysinfo/collect.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/text.hpp"
#include "sshx/exec.hpp"
#include "sysinfo/plaintext.hpp"

extern char** environ;

namespace trel::sysinfo {
namespace {

using Clock = std::chrono::steady_clock;

// Our own script prints a few hundred kilobytes on the busiest host; the cap
// only guards memory against a runaway.
constexpr size_t kMaxOutput = size_t{64} << 20;

class fd {
 public:
  fd() = default;
  explicit fd(int v) : v_(v) {}
  fd(const fd&) = delete;
  fd& operator=(const fd&) = delete;
  fd(fd&& o) noexcept : v_(o.release()) {}
  fd& operator=(fd&& o) noexcept {
    if (this != &o) {
      reset();
      v_ = o.release();
    }
    return *this;
  }
  ~fd() { reset(); }
  int get() const { return v_; }
  int release() { return std::exchange(v_, -1); }
  void reset() {
    if (v_ >= 0) ::close(v_);
    v_ = -1;
  }

 private:
  int v_ = -1;
};

// The path of an executable named `name` on PATH, or empty.
std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest = path;
  while (true) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return {};
}

// The process environment with LC_ALL and LANG set to C (earlier values
// dropped so the child sees one of each).
std::vector<std::string> collectorEnv() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv = *e;
    if (base::HasPrefix(kv, "LC_ALL=") || base::HasPrefix(kv, "LANG=")) continue;
    env.emplace_back(kv);
  }
  env.emplace_back("LC_ALL=C");
  env.emplace_back("LANG=C");
  return env;
}

// The platform's wording of a wait status: "exit status 3", "signal: killed".
base::Error waitError(int status) {
  if (WIFEXITED(status)) return base::Errorf("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    std::string name = ::strsignal(WTERMSIG(status));
    if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    return base::Errorf("signal: {}", name);
  }
  return base::Errorf("wait status {}", status);
}

class spawnAttrs {
 public:
  spawnAttrs() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  spawnAttrs(const spawnAttrs&) = delete;
  spawnAttrs& operator=(const spawnAttrs&) = delete;
  ~spawnAttrs() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ScriptOutput runLocalScript(std::chrono::nanoseconds timeout) { return runLocalShell(CollectorScript(), timeout); }

ScriptOutput runLocalShell(std::string_view script, std::chrono::nanoseconds timeout) {
  const std::string sh = lookPath("sh");
  if (sh.empty()) return {"", base::Error("the local shell is unavailable on this platform")};

  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return {"", base::Error::FromErrno("pipe", errno)};
  fd readEnd(p[0]);
  fd writeEnd(p[1]);

  // A process group of its own, so the deadline ends the tools the script
  // started along with it; a clean signal mask and default dispositions.
  spawnAttrs sa;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setflags(sa.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(sa.attr(), 0);
  posix_spawnattr_setsigmask(sa.attr(), &none);
  posix_spawnattr_setsigdefault(sa.attr(), &all);
  posix_spawn_file_actions_addopen(sa.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(sa.actions(), writeEnd.get(), 1);
  posix_spawn_file_actions_addopen(sa.actions(), 2, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env = collectorEnv();
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string a0 = "sh";
  std::string a1 = "-c";
  std::string a2(script);
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, sh.c_str(), sa.actions(), sa.attr(), argv, envp.data());
  if (rc != 0) return {"", base::Error::FromErrno("fork/exec " + sh, rc)};
  writeEnd.reset();

  std::string out;
  bool timedOut = false;
  const auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (true) {
    int waitMs = -1;
    if (!timedOut) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        ::kill(-pid, SIGKILL);
        timedOut = true;
      } else {
        waitMs = static_cast<int>(std::min<int64_t>(left + 1, 1 << 30));
      }
    }
    pollfd pfd{readEnd.get(), POLLIN, 0};
    const int n = ::poll(&pfd, 1, timedOut ? 1000 : waitMs);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      if (timedOut) break;  // a stray holder of the pipe survived the kill
      continue;
    }
    const ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (out.size() < kMaxOutput) out.append(buf, std::min(static_cast<size_t>(got), kMaxOutput - out.size()));
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  std::optional<base::Error> err;
  if (timedOut) {
    err = base::Error(fmt::format("collector timed out after {}s",
                                  std::chrono::duration_cast<std::chrono::seconds>(timeout).count()),
                      base::ErrorKind::kTimeout);
  } else if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    err = waitError(status);
  }
  // Partial output (a run killed at its deadline after printing) counts.
  if (err && out.empty()) return {"", err};
  return {std::move(out), std::nullopt};
}

ScriptOutput runScript(const Target& target, std::chrono::nanoseconds timeout) {
  if (target.IsLocal()) return runLocalScript(timeout);
  const config::Device& dev = *target.Device;
  if (dev.Type == "network") {
    return {"", base::Errorf("{} is a network device — system metrics need a shell (server/pi type)", dev.Name)};
  }
  const std::string command = "LC_ALL=C sh -c " + shellQuote(CollectorScript());
  sshx::ExecReturn r = sshx::Exec(dev, command, timeout);
  if (r.Err) return {std::move(r.Result.Output), std::move(r.Err)};
  // The report always starts with the host line; without it the host's
  // shell printed something else (or nothing), which is no sample.
  if (!base::HasPrefix(r.Result.Output, "host ")) {
    const std::string first(base::TrimSpace(r.Result.Output.substr(0, r.Result.Output.find('\n'))));
    return {std::move(r.Result.Output),
            first.empty() ? base::Errorf("collector printed nothing ({})", r.Result.Status)
                          : base::Errorf("collector failed ({}): {}", r.Result.Status, PlainText(first.substr(0, 200)))};
  }
  return {std::move(r.Result.Output), std::nullopt};
}

}  // namespace trel::sysinfo
