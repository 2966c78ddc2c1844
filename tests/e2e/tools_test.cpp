// The tools command of the real binary: the table, runs streamed after the
// command line, final errors and exit statuses, an interrupted run leaving
// nothing behind, and a run on a server over a real sshd.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The exact text the tools command prints whenever no tool is named; tests compare it byte for
// byte, so any change to a name, label, argument column or description must be made here as well.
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

// Rebuilds the shell line the binary echoes after "$ " for the port tool. It tries nc first, then
// bash's /dev/tcp, then prints a fallback message. The expected output is compared character for
// character, so this must match the quoting and spacing exactly.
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
  // Its environment goes to every run. Its Calls() list must stay empty when a run is refused, and
  // Script() replaces a host command with a shell snippet.
  StandinHost host_;
};

TEST_F(ToolsCommand, TableWheneverNoToolIsNamed) {
  // Each list names no tool: no arguments, "list" or "run" alone, "list" with a tool, a stray
  // "--arg", or an unknown word. All of them give the table with status 0.
  for (const Lines& args : {Lines{}, Lines{"list"}, Lines{"run"}, Lines{"list", "--tool", "ping"},
                            Lines{"--arg", "x"}, Lines{"frob"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, kTable);
    EXPECT_EQ(r.err, "");
  }
  // "--tool" with no value is the one form that fails here, with status 2 rather than the table.
  EXPECT_EQ(run({"--tool"}).status, 2);
}

TEST_F(ToolsCommand, RunStreamsAfterTheCommandLine) {
  // Keeps a TCP port listening on loopback, so the port tool is expected to report "open".
  Listener l;
  const std::string port = std::to_string(l.port());
  // Any operation word other than "list" runs the named tool.
  for (const char* op : {"run", "x"}) {
    // The argument is padded with blanks on both sides. The expected output shows it trimmed, with
    // the port sitting directly after the host.
    ProcessResult r = run({op, "--tool", "port", "--arg", " 127.0.0.1:" + port + " "});
    EXPECT_EQ(r.status, 0) << r.Describe();
    // Output is "$ <command>  (on local)\n" followed by the tool's own lines, so the command line
    // always comes first.
    EXPECT_EQ(r.out, "$ " + portCommand("127.0.0.1", port) + "  (on local)\nchecking 127.0.0.1:" + port + "\nopen\n");
    EXPECT_EQ(r.err, "");
  }
  ProcessResult r = run({"run", "--tool", "ifaces"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  // rfind(x, 0) == 0 tests that the output starts with x.
  EXPECT_EQ(r.out.rfind("$ ip -br addr 2>/dev/null || ifconfig -a 2>/dev/null  (on local)\n", 0), 0u) << r.out;
  // The loopback interface at the start of a line shows that the interface listing really ran.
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
    // Every refusal gives status 1 and an empty standard output, with only the message on standard
    // error.
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // No case reached the host, so validation happens before any command is sent.
  EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(ToolsCommand, FinalErrorOnStandardError) {
  // Host output reaches the terminal without its escape sequences.
  host_.Script("journalctl", "printf 'No journal \\033[31mfiles\\033[0m were found.\\n'; exit 1\n");
  ProcessResult r = run({"run", "--tool", "journal", "--arg", "sshd"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  // The ESC bytes are removed but the rest of each sequence stays: "\033[31m" arrives as "[31m".
  EXPECT_EQ(r.out, "$ journalctl -u sshd -n 80 --no-pager 2>&1  (on local)\nNo journal [31mfiles[0m were found.\n");
  EXPECT_EQ(r.err, "error: exit status 1\n");

  // Four probes take three seconds; the --timeout flag ends the run first.
  r = run({"run", "--tool", "ping", "--arg", "127.0.0.1", "--timeout", "1"});
  // The run is cut short after one second, yet what was printed before the deadline is still on
  // standard output.
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.out.rfind("$ ping -c 4 -w 8 -n 127.0.0.1  (on local)\nPING 127.0.0.1", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "error: timed out\n");
}

// The binary running a tool, its standard output on a pipe.
class toolRun : public StreamedProcess {
 public:
  toolRun(const std::vector<std::string>& args, std::map<std::string, std::string> env)
      : StreamedProcess(args, {.env = std::move(env)}) {}
  // Reads until `lines` whole lines are there.
  bool waitLines(size_t lines, std::chrono::milliseconds limit) {
    // Counts newlines in everything read so far and stops once there are at least `lines` of them
    // or `limit` passes.
    return ReadUntil(
        [lines](const std::string& out) { return static_cast<size_t>(std::count(out.begin(), out.end(), '\n')) >= lines; },
        limit);
  }
  // The session of the tool's shell: the binary's child leading its own.
  pid_t toolSession() const { return ChildSession(pid(), "sh"); }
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
    // Two lines mean the command line and at least one more have been written, so the tool's shell
    // is already running before its session is looked up.
    ASSERT_TRUE(t.waitLines(2, 1min)) << t.out();
    const pid_t sid = t.toolSession();
    // A zero pid means no child shell leading its own session was found.
    ASSERT_NE(sid, 0);
    // The session has members before the signal, so the later check that it is gone proves
    // something.
    EXPECT_GT(SessionMembers(sid).size(), 0u);
    const ProcessResult r = t.Stop(c.sig, 1min);
    EXPECT_EQ(r.status, c.status) << r.Describe();
    // Far from the fake ping's 10 min: the session ends with the run.
    EXPECT_TRUE(SessionGoneWithin(sid, 1min)) << SessionMembers(sid).size() << " processes left";
  }
}

// A tool whose output nobody reads any more holds the command in a
// blocked write; a signal still ends it (with the signal's own effect,
// after the grace) and the tool's session with it.
TEST_F(ToolsCommand, SignalEndsARunBlockedOnItsOutput) {
  // A ping that writes without end. Nobody reads the pipe, so it fills and the binary blocks
  // writing to it.
  ASSERT_TRUE(host_.dir().Write("flood/ping", "#!/bin/sh\nexec yes 0123456789abcdef\n", 0755));
  std::map<std::string, std::string> e = env();
  e["PATH"] = host_.dir().Path("flood") + ":" + e["PATH"];
  toolRun t({"-c", home_.Path("conf"), "tools", "run", "--tool", "ping", "--arg", "127.0.0.1"}, e);
  ASSERT_TRUE(t.waitLines(2, 1min)) << t.out();
  const pid_t sid = t.toolSession();
  ASSERT_NE(sid, 0);
  // Proceeds only once the pipe is full, so the signal arrives while the binary is stuck in its
  // write.
  ASSERT_TRUE(waitUntil([&] { return t.OutputFull(); }, 1min)) << "the binary blocks in its write";
  // Ended by the signal (after the grace), not by an exit, and not left hanging.
  const ProcessResult r = t.Stop(SIGTERM, 60s);
  EXPECT_EQ(r.signal, SIGTERM) << r.Describe();
  // Status is -1 when the process ended by a signal, and timed_out stays false because it ended
  // within the 60 s given to Stop.
  EXPECT_EQ(r.status, -1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(SessionGoneWithin(sid, 1min)) << SessionMembers(sid).size() << " processes left";
}

TEST_F(ToolsCommand, RemoteHost) {
  auto sshd = Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  // The password travels in the SRV_PW environment variable named by --password-env, not on the
  // command line.
  ProcessResult r = run({"run", "--tool", "storage", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()),
                         "--user", kServerUser, "--password-env", "SRV_PW"},
                        {{"SRV_PW", kServerPassword}});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.rfind("$ df -h 2>/dev/null; echo; lsblk 2>/dev/null || true  (on 127.0.0.1)\nFilesystem", 0), 0u)
      << r.out;

  // A wrong password with a 10 s limit must fail with status 1. Only the "error: " prefix is
  // checked, because the exact message is not fixed here.
  r = run({"run", "--tool", "storage", "--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()), "--user",
           kServerUser, "--password", "wrong", "--timeout", "10"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace trel::testing
