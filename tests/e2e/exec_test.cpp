// exec, test and template runs of the real binary against a real sshd: a
// server-type user on exec channels and a network-type user whose login runs
// a scripted device shell (prompt, pager, confirmation, error marker).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/tmux.hpp"

namespace trel {
namespace {

using trel::testing::ProcessResult;
using trel::testing::RunProcess;
using trel::testing::Sshd;
using trel::testing::TempDir;

// A port on 127.0.0.1 that nothing listens on: bound, then released.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return 1;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

// Splits standard output into its lines (without the line feeds).
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class Exec : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = Sshd::Shared();
    if (s.ok()) sshd_ = *s;
    else start_error_ = s.error().text();
  }

  void SetUp() override {
    ASSERT_NE(sshd_, nullptr) << start_error_;
    addr_ = sshd_->Addr();
    ASSERT_TRUE(trel::testing::AddSshDevice(dir_.Path("conf"), "Srv-1", sshd_->Port(), trel::testing::kServerUser,
                                            "server"));
    ASSERT_TRUE(trel::testing::AddSshDevice(dir_.Path("conf"), "sw1", sshd_->Port(), trel::testing::kNetworkUser, ""));
  }

  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", dir_.Path("conf")});
    trel::testing::ProcessOptions opts;
    opts.env = {{"SRV_PW", trel::testing::kServerPassword},
                {"NET_PW", trel::testing::kNetworkPassword}};
    opts.timeout = std::chrono::minutes(2);
    return RunProcess(args, opts);
  }
  void expectOk(std::vector<std::string> args) {
    ProcessResult r = run(std::move(args));
    ASSERT_EQ(r.status, 0) << r.Describe();
  }
  // The history as JSON lines, newest first.
  std::vector<std::string> history() { return lines(run({"history", "--json", "--limit", "0"}).out); }

  static inline Sshd* sshd_ = nullptr;
  static inline std::string start_error_;
  TempDir dir_{"trel-e2e-exec"};
  std::string addr_;
};

// One command on a server runs on an exec channel; the device name is found
// ignoring case and the stored spelling is printed and recorded.
TEST_F(Exec, ServerCommandOverTheExecChannel) {
  ProcessResult r = run({"exec", "--device", "srv-1", "--cmd", "printf 'a\\n\\n'; echo oops >&2"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 6u) << r.out;
  EXPECT_EQ(got[0], "→ Srv-1 · " + addr_);
  EXPECT_EQ(got[1], "$ printf 'a\\n\\n'; echo oops >&2");
  // Standard output and error arrive together, in one stream.
  EXPECT_EQ(got[2] + "|" + got[3] + "|" + got[4], "a||oops");
  EXPECT_TRUE(RE2::FullMatch(got[5], R"(\[ok · (\d+ms|\d+(\.\d+)?s)\])")) << got[5];

  // A non-zero exit status is a result "error" (status 1), not a failure to run.
  r = run({"run", "--device", "SRV-1", "--cmd", "exit 3", "--json"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(RE2::FullMatch(r.out,
                             "\\{\"command\":\"exit 3\",\"device\":\"Srv-1\",\"durationMs\":\\d+,"
                             "\"host\":\"" + addr_ + "\",\"output\":\"\",\"status\":\"error\"\\}\n"))
      << r.out;

  const std::vector<std::string> h = history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_TRUE(RE2::PartialMatch(h[0], "\"device\":\"Srv-1\",\"host\":\"" + addr_ +
                                          "\",\"command\":\"exit 3\",\"source\":\"exec\","
                                          "\"status\":\"error\",\"durationMs\":\\d+,"
                                          "\"output\":\"\"\\}$"))
      << h[0];
  EXPECT_TRUE(RE2::PartialMatch(h[1], "\"source\":\"exec\",\"status\":\"ok\",\"durationMs\":\\d+,"
                                      "\"output\":\"a\\\\n\\\\noops\\\\n\"\\}$"))
      << h[1];
}

// A device's output with a title, an alternate-screen switch and a clear:
// on the user's terminal (a real pty) none of them takes effect and no
// control reaches the pane; through a pipe the bytes are the device's own.
TEST_F(Exec, DeviceOutputOnATerminalIsPlainAndThroughAPipeAsSent) {
  const std::string cmd = "printf 'be\\033]0;pwned\\007fore\\033[?1049h\\033[2Jvisible\\tend\\n'";
  ProcessResult r = run({"exec", "--device", "Srv-1", "--cmd", cmd});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.out.find("\nbe\x1b]0;pwned\afore\x1b[?1049h\x1b[2Jvisible\tend\n"), std::string::npos) << r.out;

  trel::testing::Tmux tmux(dir_);
  const std::string raw = dir_.Path("pane.out");
  ASSERT_TRUE(tmux.start(120, 40,
                         "read go; " + trel::testing::shq(TREL_BINARY) + " -c " + trel::testing::shq(dir_.Path("conf")) +
                             " exec --device Srv-1 --cmd " + trel::testing::shq(cmd) + "; echo rc=$?; sleep 600"));
  const std::string title = tmux.format("#{pane_title}");
  tmux.pipeTo(raw);
  tmux.keys({"Enter"});
  ASSERT_TRUE(tmux.waitText("rc=0", std::chrono::seconds(60))) << tmux.text();
  EXPECT_NE(tmux.text().find("before"), std::string::npos) << tmux.text();
  EXPECT_EQ(tmux.format("#{alternate_on}"), "0");
  EXPECT_EQ(tmux.format("#{pane_title}"), title);
  const std::string written = trel::testing::readFile(raw);
  EXPECT_NE(written.find("beforevisible\tend"), std::string::npos) << written;
  EXPECT_EQ(written.find('\x1b'), std::string::npos) << written;
}

// Three commands on a network device share one shell: the pager is answered
// and kept out of the output, the confirmation answered, the echo cut off.
TEST_F(Exec, NetworkSequenceThroughTheShell) {
  ProcessResult r = run({"exec", "--device", "sw1", "--json", "--cmd", "show version", "--cmd",
                         "show long", "--cmd", "clear counters"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 3u) << r.out;
  const std::string head = "\\{\"command\":\"([^\"]*)\",\"device\":\"sw1\",\"durationMs\":\\d+,"
                           "\"host\":\"" + addr_ + "\",\"output\":\"(.*)\",\"status\":\"ok\"\\}";
  std::string cmd, out;
  ASSERT_TRUE(RE2::FullMatch(got[0], head, &cmd, &out)) << got[0];
  EXPECT_EQ(cmd, "show version");
  EXPECT_EQ(out,
            "Fake IOS Software, Version 15.2(7)E\\nsw1 uptime is 3 weeks, 2 days\\nsw1#");
  ASSERT_TRUE(RE2::FullMatch(got[1], head, &cmd, &out)) << got[1];
  EXPECT_EQ(cmd, "show long");
  EXPECT_EQ(out.find("More"), std::string::npos) << out;
  for (int i = 1; i <= 30; ++i) {
    EXPECT_NE(out.find("interface line " + std::to_string(i)), std::string::npos) << i;
  }
  ASSERT_TRUE(RE2::FullMatch(got[2], head, &cmd, &out)) << got[2];
  EXPECT_EQ(cmd, "clear counters");
  EXPECT_NE(out.find("Counters cleared."), std::string::npos) << out;

  const std::vector<std::string> h = history();
  ASSERT_EQ(h.size(), 3u);
  EXPECT_NE(h[0].find("\"command\":\"clear counters\",\"source\":\"exec\""), std::string::npos);
  EXPECT_NE(h[2].find("\"command\":\"show version\",\"source\":\"exec\""), std::string::npos);
}

TEST_F(Exec, NetworkCommandInTextForm) {
  ProcessResult r = run({"exec", "--device", "sw1", "--cmd", "show version"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  const std::vector<std::string> got = lines(r.out);
  ASSERT_EQ(got.size(), 6u) << r.out;
  EXPECT_EQ(got[0], "→ sw1 · " + addr_);
  EXPECT_EQ(got[1], "$ show version");
  EXPECT_EQ(got[2], "Fake IOS Software, Version 15.2(7)E");
  EXPECT_EQ(got[3], "sw1 uptime is 3 weeks, 2 days");
  EXPECT_EQ(got[4], "sw1#");
  EXPECT_TRUE(RE2::FullMatch(got[5], R"(\[ok · (\d+ms|\d+(\.\d+)?s)\])")) << got[5];

  // The device's error marker makes the result "error" and the status 1.
  r = run({"exec", "--device", "sw1", "--cmd", "show bogus"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("% Invalid input detected at '^' marker.\nsw1#\n[error · "),
            std::string::npos)
      << r.out;
}

// A template run records every result with its own source; the second
// command's error does not stop the third, and the run ends with status 1.
TEST_F(Exec, TemplateRunOnANetworkDevice) {
  expectOk({"template", "save", "Checks", "--cmd", "show version", "--cmd", "show bogus",
            "--cmd", "show cpu over 90%"});
  ProcessResult r = run({"template", "checks", "--device", "SW1", "--cmd", "ignored"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("$ show version\nFake IOS"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$ show bogus\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("$ show cpu over 90%\nCPU utilization"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ignored"), std::string::npos);
  const std::vector<std::string> h = history();
  ASSERT_EQ(h.size(), 3u);
  const char* want[] = {"show cpu over 90%\",\"source\":\"template:Checks\",\"status\":\"ok\"",
                        "show bogus\",\"source\":\"template:Checks\",\"status\":\"error\"",
                        "show version\",\"source\":\"template:Checks\",\"status\":\"ok\""};
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(h[i].find(want[i]), std::string::npos) << h[i];
}

TEST_F(Exec, ReachabilityTests) {
  ProcessResult r = run({"test", "--device", "srv-1"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(RE2::FullMatch(r.out, "✓ Srv-1 \\(" + addr_ + "\\): reachable in \\d+ ms · Linux .+\n"))
      << r.out;
  r = run({"test", "--device", "sw1"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(RE2::FullMatch(r.out, "✓ sw1 \\(" + addr_ +
                                        "\\): reachable in \\d+ ms · prompt detected\n"))
      << r.out;

  const std::string closed = std::to_string(closedPort());
  r = run({"test", "--host", "127.0.0.1", "--port", closed, "--timeout", "3"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_TRUE(RE2::FullMatch(r.out, "✗ 127.0.0.1 \\(127.0.0.1:" + closed + "\\): .+\n")) << r.out;
  EXPECT_NE(r.out.find("refused"), std::string::npos) << r.out;
}

// A refused connection is an outcome: printed, recorded, then its error on
// standard error and status 1.
TEST_F(Exec, RefusedConnectionIsPrintedAndRecorded) {
  const std::string closed = std::to_string(closedPort());
  ProcessResult r = run({"exec", "--host", "127.0.0.1", "--port", closed, "--user", "x",
                         "--password-env", "SRV_PW", "--cmd", "id", "--json"});
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_TRUE(RE2::FullMatch(r.out, "\\{\"command\":\"id\",\"device\":\"127.0.0.1\","
                                    "\"durationMs\":\\d+,\"host\":\"127.0.0.1:" + closed +
                                    "\",\"output\":\"\",\"status\":\"error\"\\}\n"))
      << r.out;
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(trel::testing::kServerPassword), std::string::npos);
  const std::vector<std::string> h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("\"source\":\"exec\",\"status\":\"error\""), std::string::npos);
}

// With history switched off, exec records nothing; a template run still does.
TEST_F(Exec, DisabledHistoryStopsOnlyExec) {
  std::optional<std::string> data = dir_.Read("conf/data.json");
  ASSERT_TRUE(data);
  const std::string key = "\"settings\": {";
  const size_t at = data->find(key);
  ASSERT_NE(at, std::string::npos) << *data;
  data->insert(at + key.size(), "\n    \"disableHistory\": true,");
  ASSERT_TRUE(dir_.Write("conf/data.json", *data, 0600));

  ProcessResult r = run({"exec", "--device", "srv-1", "--cmd", "true", "--cmd", "echo two"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(history().empty());
  expectOk({"template", "save", "t", "--cmd", "echo three"});
  expectOk({"template", "t", "--device", "srv-1"});
  const std::vector<std::string> h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_NE(h[0].find("\"command\":\"echo three\",\"source\":\"template:t\""), std::string::npos);
}

TEST_F(Exec, FlagAndTargetErrors) {
  ProcessResult r = run({"exec", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -bogus\nUsage of exec:\n")) << r.err;
  r = run({"exec", "--device", "srv-1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: pass at least one --cmd\n");
  r = run({"exec", "--device", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no device named \"nosuch\"\n");
  r = run({"test", "--json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -json\nUsage of test:\n")) << r.err;
}

}  // namespace
}  // namespace trel
