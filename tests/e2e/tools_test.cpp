// The tools command of the real binary: the table, runs streamed after the
// command line, final errors and exit statuses, an interrupted run leaving
// nothing behind, and a run on a server over a real sshd.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Lines = std::vector<std::string>;

constexpr const char* kTable =
    "ping         Ping               host           4 probes: latency, packet loss\n"
    "traceroute   Traceroute         host           path to a host, 12 hops max\n"
    "dns          DNS lookup         name           resolve a name as this host does\n"
    "port         Port check         host:port      is a TCP port open?\n"
    "sweep        Ping sweep         prefix         which addresses answer in a /24\n"
    "arp          Neighbour table    -              ARP/IP neighbours with MACs\n"
    "route        Routes             -              the routing table\n"
    "ifaces       Interfaces         -              addresses, state and MTU\n"
    "listen       Listening ports    -              ss/netstat: what is listening here\n"
    "journal      Journal            unit (optional) recent warnings and errors (or one unit)\n"
    "storage      Storage            -              filesystems and block devices\n"
    "bigfiles     Disk usage         -              top-level space per directory\n"
    "thermal      Thermals           -              temperature, throttle flags, clock (Pi)\n";

std::string portCommand(const std::string& host, const std::string& port) {
  return "echo 'checking " + host + ":" + port + "'; if command -v nc >/dev/null 2>&1; then if nc -z -w 3 " + host +
         " " + port +
         "; then echo open; else echo 'closed or filtered'; fi; elif command -v bash >/dev/null 2>&1; then if bash "
         "-c 'exec 3<>/dev/tcp/" +
         host + "/" + port +
         "' 2>/dev/null; then echo open; else echo 'closed or filtered'; fi; else echo 'neither nc nor bash is "
         "available'; fi";
}

class ToolsCommand : public ::testing::Test {
 protected:
  std::map<std::string, std::string> env() const { return host_.Environment(); }
  ProcessResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    ProcessOptions o;
    o.env = env();
    for (auto& [k, v] : extra) o.env[k] = v;
    o.timeout = 2min;
    std::vector<std::string> all{"-c", home_.Path("conf"), "tools"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all, o);
  }
  TempDir home_{"trel-e2e-tools"};
  StandinHost host_;
};

TEST_F(ToolsCommand, TableWheneverNoToolIsNamed) {
  for (const Lines& args : {Lines{}, Lines{"list"}, Lines{"run"}, Lines{"list", "--tool", "ping"},
                            Lines{"--arg", "x"}, Lines{"frob"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, kTable);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(run({"--tool"}).status, 2);
}

TEST_F(ToolsCommand, RunStreamsAfterTheCommandLine) {
  Listener l;
  const std::string port = std::to_string(l.port());
  // Any operation word other than "list" runs the named tool.
  for (const char* op : {"run", "x"}) {
    ProcessResult r = run({op, "--tool", "port", "--arg", " 127.0.0.1:" + port + " "});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, "$ " + portCommand("127.0.0.1", port) + "  (on local)\nchecking 127.0.0.1:" + port + "\nopen\n");
    EXPECT_EQ(r.err, "");
  }
  ProcessResult r = run({"run", "--tool", "ifaces"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.rfind("$ ip -br addr 2>/dev/null || ifconfig -a 2>/dev/null  (on local)\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nlo "), std::string::npos) << r.out;
}

TEST_F(ToolsCommand, RefusedBeforeAnythingRuns) {
  struct Case {
    Lines args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "--tool", "nope"}, "error: unknown tool \"nope\"\n"},
      {{"run", "--tool", "PING", "--arg", "127.0.0.1"}, "error: unknown tool \"PING\"\n"},
      {{"run", "--tool", "ping"}, "error: enter a host or IP address\n"},
      {{"run", "--tool", "ping", "--arg", "127.0.0.1;reboot"}, "error: \"127.0.0.1;reboot\" is not a valid host name\n"},
      {{"run", "--tool", "dns", "--arg=-x"}, "error: \"-x\" is not a valid host name\n"},
      {{"run", "--tool", "port", "--arg", "127.0.0.1"}, "error: use host:port, for example 192.168.1.1:22\n"},
      {{"run", "--tool", "port", "--arg", "127.0.0.1:70000"}, "error: \"70000\" is not a valid port\n"},
      {{"run", "--tool", "sweep", "--arg", "127.0.0.1"},
       "error: \"127.0.0.1\" is not a valid /24 prefix (use 192.168.1)\n"},
      {{"run", "--tool", "journal", "--arg", "a..b"}, "error: \"a..b\" is not a valid unit name\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(ToolsCommand, FinalErrorOnStandardError) {
  // Host output reaches the terminal without its escape sequences.
  host_.Script("journalctl", "printf 'No journal \\033[31mfiles\\033[0m were found.\\n'; exit 1\n");
  ProcessResult r = run({"run", "--tool", "journal", "--arg", "sshd"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.out, "$ journalctl -u sshd -n 80 --no-pager 2>&1  (on local)\nNo journal [31mfiles[0m were found.\n");
  EXPECT_EQ(r.err, "error: exit status 1\n");

  // Four probes take three seconds; the --timeout flag ends the run first.
  r = run({"run", "--tool", "ping", "--arg", "127.0.0.1", "--timeout", "1"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.out.rfind("$ ping -c 4 -w 8 -n 127.0.0.1  (on local)\nPING 127.0.0.1", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "error: timed out\n");
}

// The binary running a tool, its standard output on a pipe.
class toolRun {
 public:
  toolRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> all = {TREL_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string kv = *e;
      if (env.count(kv.substr(0, kv.find('='))) == 0) envs.push_back(kv);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    EXPECT_EQ(::posix_spawn(&pid_, TREL_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[1]);
    out_ = p[0];
  }
  ~toolRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  toolRun(const toolRun&) = delete;
  toolRun& operator=(const toolRun&) = delete;

  // Reads until `lines` whole lines are there.
  bool waitLines(size_t lines, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n')) < lines) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      pollfd pfd{out_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      text_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // The session of the tool's shell: the binary's child leading its own.
  pid_t toolSession() const { return ChildSession(pid_, "sh"); }
  // True once the pipe of its output is full (no room for another write of
  // PIPE_BUF bytes): its next write blocks.
  bool outputFull() const {
    int queued = 0;
    return ::ioctl(out_, FIONREAD, &queued) == 0 && queued > ::fcntl(out_, F_GETPIPE_SZ) - PIPE_BUF;
  }
  // Signals the binary and waits for its end: the exit status, kKilledBy +
  // the signal that ended it, or -1 while it still runs at the limit.
  static constexpr int kKilledBy = 1000;
  int stop(int sig, std::chrono::seconds limit) {
    ::kill(pid_, sig);
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : kKilledBy + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST_F(ToolsCommand, InterruptedRunLeavesNothingBehind) {
  struct Case {
    int sig;
    int status;
    Lines args;
  };
  // A real ping of 127.0.0.1; a sweep whose (fake) pings never answer.
  ASSERT_TRUE(host_.dir().Write("fake/ping", "#!/bin/sh\nexec sleep 600\n", 0755));
  const Case cases[] = {
      {SIGINT, 130, {"run", "--tool", "ping", "--arg", "127.0.0.1"}},
      {SIGTERM, 143, {"run", "--tool", "sweep", "--arg", "127.0.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2]);
    std::map<std::string, std::string> e = env();
    if (c.args[2] == "sweep") e["PATH"] = host_.dir().Path("fake") + ":" + e["PATH"];
    std::vector<std::string> args = {"-c", home_.Path("conf"), "tools"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    toolRun t(args, e);
    ASSERT_TRUE(t.waitLines(2, 1min)) << t.text();
    const pid_t sid = t.toolSession();
    ASSERT_NE(sid, 0);
    EXPECT_GT(SessionMembers(sid).size(), 0u);
    EXPECT_EQ(t.stop(c.sig, 1min), c.status) << t.text();
    // Far from the fake ping's 10 min: the session ends with the run.
    EXPECT_TRUE(SessionGoneWithin(sid, 1min)) << SessionMembers(sid).size() << " processes left";
  }
}

// A tool whose output nobody reads any more holds the command in a
// blocked write; a signal still ends it (with the signal's own effect,
// after the grace) and the tool's session with it.
TEST_F(ToolsCommand, SignalEndsARunBlockedOnItsOutput) {
  ASSERT_TRUE(host_.dir().Write("flood/ping", "#!/bin/sh\nexec yes 0123456789abcdef\n", 0755));
  std::map<std::string, std::string> e = env();
  e["PATH"] = host_.dir().Path("flood") + ":" + e["PATH"];
  toolRun t({"-c", home_.Path("conf"), "tools", "run", "--tool", "ping", "--arg", "127.0.0.1"}, e);
  ASSERT_TRUE(t.waitLines(2, 1min)) << t.text();
  const pid_t sid = t.toolSession();
  ASSERT_NE(sid, 0);
  ASSERT_TRUE(waitUntil([&] { return t.outputFull(); }, 1min)) << "the binary blocks in its write";
  // Ended by the signal (after the grace), not by an exit, and not left hanging.
  EXPECT_EQ(t.stop(SIGTERM, 60s), toolRun::kKilledBy + SIGTERM);
  EXPECT_TRUE(SessionGoneWithin(sid, 1min)) << SessionMembers(sid).size() << " processes left";
}

TEST_F(ToolsCommand, RemoteHost) {
  auto sshd = Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  ProcessResult r = run({"run", "--tool", "storage", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()),
                         "--user", kServerUser, "--password-env", "SRV_PW"},
                        {{"SRV_PW", kServerPassword}});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.rfind("$ df -h 2>/dev/null; echo; lsblk 2>/dev/null || true  (on 127.0.0.1)\nFilesystem", 0), 0u)
      << r.out;

  r = run({"run", "--tool", "storage", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()), "--user",
           kServerUser, "--password", "wrong", "--timeout", "10"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace trel::testing
