// The host command runner on this machine: output, exit codes, standard
// input, environment, time-outs that end the whole command, and bounds.
#include "sysinfo/exec.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "sshx/ssh.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Target kLocal{"local", std::nullopt};

// True while the process runs (a zombie no longer counts).
bool alive(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to the deadline for the process to be gone.
bool goneWithin(pid_t pid, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (alive(pid)) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

pid_t readPid(const std::string& path) {
  std::ifstream f(path);
  pid_t pid = 0;
  f >> pid;
  return pid;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(RunLocal, OutputExitCodesAndStdin) {
  struct Case {
    std::string command, input, output, err;
    int code;
  };
  const Case cases[] = {
      {"echo hi", "", "hi\n", "", 0},
      {"echo out; echo err >&2; echo out2", "", "out\nerr\nout2\n", "", 0},
      {"echo partial; exit 3", "", "partial\n", "exit status 3", 3},
      {"kill -KILL $$", "", "", "signal: killed", -1},
      {"kill -TERM $$", "", "", "signal: terminated", -1},
      {"cat", "secret line\n", "secret line\n", "", 0},
      {"cat; echo end", "", "end\n", "", 0},  // no input: /dev/null, not our stdin
      {"exit 0", "ignored by the command", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Result r = sysinfo::Run(kLocal, c.command, c.input, 10s);
    EXPECT_EQ(r.Output, c.output);
    EXPECT_EQ(r.ExitCode, c.code);
    EXPECT_EQ(r.OK(), c.err.empty());
    if (r.Err) {
      EXPECT_EQ(r.Err->text(), c.err);
    }
    EXPECT_GT(r.Duration, 0ns);
  }
}

TEST(RunLocal, LargeStandardInputIsFedWhileOutputIsRead) {
  std::string input;
  for (int i = 0; i < 20000; ++i) input += "line " + std::to_string(i) + "\n";
  Result r = sysinfo::Run(kLocal, "cat", input, 10s);
  ASSERT_TRUE(r.OK()) << r.Err->text();
  EXPECT_EQ(r.Output, input);
}

TEST(RunLocal, ReplacesLocaleVariables) {
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  ScopedEnv lcall("LC_ALL", "fr_FR.UTF-8");
  ScopedEnv other("TREL_EXEC_MARK", "kept");
  Result r = sysinfo::Run(kLocal, "echo \"$LC_ALL $LANG $TREL_EXEC_MARK\"; env | grep -c -e '^LANG=' -e '^LC_ALL='", "", 10s);
  ASSERT_TRUE(r.OK()) << r.Output;
  EXPECT_EQ(r.Output, "C C kept\n2\n");
}

TEST(RunLocal, TimeOutKeepsOutputAndEndsTheWholeGroup) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("bg.pid");
  const auto start = Clock::now();
  Result r = sysinfo::Run(kLocal, "sleep 60 & echo $! > " + pidfile + "; echo early; sleep 60 | cat", "", 2s);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 2s");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "early\n");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 5s);
  pid_t bg = readPid(pidfile);
  ASSERT_GT(bg, 0);
  EXPECT_TRUE(goneWithin(bg, 2000ms)) << "background child " << bg << " outlived the time-out";
}

TEST(RunLocal, TimeOutEndsEvenWhenAnEscapedChildHoldsThePipe) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("escaped.pid");
  const auto start = Clock::now();
  Result r = sysinfo::Run(kLocal, "setsid sleep 30 & echo $! > " + pidfile + "; sleep 30", "", 1s);
  const auto took = Clock::now() - start;
  pid_t escaped = readPid(pidfile);
  if (escaped > 0) ::kill(escaped, SIGKILL);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 1s");
  EXPECT_LT(took, 4s);
}

TEST(RunLocal, FinishedCommandDoesNotWaitLongForBackgroundChildren) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("bg.pid");
  const auto start = Clock::now();
  Result r = sysinfo::Run(kLocal, "sleep 30 & echo $! > " + pidfile + "; echo done", "", 20s);
  const auto took = Clock::now() - start;
  pid_t bg = readPid(pidfile);
  if (bg > 0) ::kill(bg, SIGKILL);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "done\n");
  EXPECT_LT(took, 4s);
}

TEST(RunLocal, NonPositiveTimeOutMeansThirtySeconds) {
  Result r = sysinfo::Run(kLocal, "sleep 0.3; echo slept", "", 0s);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "slept\n");
  r = sysinfo::Run(kLocal, "echo neg", "", -5s);
  EXPECT_TRUE(r.OK());
}

TEST(RunLocal, CapturedOutputIsBounded) {
  Result r = sysinfo::Run(kLocal, "head -c 6000000 /dev/zero | tr '\\0' a; echo tail", "", 20s);
  ASSERT_TRUE(r.OK());
  const std::string note = "\n[output cut at 4 MiB]";
  ASSERT_EQ(r.Output.size(), kMaxRunOutput + note.size());
  EXPECT_EQ(r.Output.substr(0, 10), "aaaaaaaaaa");
  EXPECT_EQ(r.Output.substr(kMaxRunOutput), note);
}

TEST(RunLocal, NoShellOnThePath) {
  testing::TempDir empty;
  ScopedEnv path("PATH", empty.path().c_str());
  Result r = sysinfo::Run(kLocal, "echo hi", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "no shell on this platform");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  auto s = OpenStream(kLocal, "echo hi", 5s);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no shell on this platform");
}

TEST(ExitCodeRule, FromErrors) {
  EXPECT_EQ(ExitCode(std::optional<base::Error>{}), 0);
  EXPECT_EQ(ExitCode(ExitStatusError(3)), 3);
  EXPECT_EQ(ExitCode(SignalError(SIGKILL)), -1);
  EXPECT_EQ(ExitCode(base::Error("timed out after 2s")), 1);
  EXPECT_EQ(ExitCode(base::Error("Process exited with status 7")), 1);  // remote: always 1
  EXPECT_EQ(ExitCode(base::Error::Wrap("while running", ExitStatusError(5))), 5);
  EXPECT_EQ(ExitCode(base::Error("exit status x")), 1);

  EXPECT_FALSE(trimExitError(std::nullopt).has_value());
  auto t = trimExitError(SignalError(SIGKILL));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->text(), "exit status -1");
  EXPECT_EQ(ExitCode(t), -1);
  EXPECT_EQ(trimExitError(ExitStatusError(2))->text(), "exit status 2");
  EXPECT_EQ(trimExitError(base::Error("boom"))->text(), "exit status 1");
}

TEST(RunRemote, NetworkDeviceIsRefusedBeforeAnyConnection) {
  config::Device dev;
  dev.Name = "sw1";
  dev.Host = "127.0.0.1";
  dev.Port = 1;
  dev.Type = "network";
  Result r = sysinfo::Run(Target{"sw1", dev}, "uptime", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "sw1 is a network device — this needs a shell (server/pi type)");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_LT(r.Duration, 1s);
}

TEST(RunRemote, TargetNamedLocalRunsHere) {
  config::Device dev;
  dev.Name = "local";
  dev.Host = "127.0.0.1";
  dev.Type = "network";
  Result r = sysinfo::Run(Target{"local", dev}, "echo here", "", 5s);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "here\n");
}

// A server reached over the real sshd on 127.0.0.1.
class RunOverSSH : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::Sshd::Shared();
    ASSERT_TRUE(s.ok()) << s.error().text();
    sshd_ = *s;
    sshx::SetKnownHostsFile(dir_.Path("known_hosts"));
    target_ = Target{"srv", sshd_->PasswordDevice()};
    target_.Device->Name = "srv";
  }
  testing::TempDir dir_{"trel-run-ssh"};
  testing::Sshd* sshd_ = nullptr;
  Target target_;
};

TEST_F(RunOverSSH, OutputStdinAndExitStatus) {
  // Standard error travels apart from standard output, so only their
  // presence is certain, not their order.
  Result r = sysinfo::Run(target_, "cat; echo done; echo err >&2", "abc\n", 15s);
  ASSERT_TRUE(r.OK()) << r.Err->text() << "\n" << sshd_->Log();
  EXPECT_NE(r.Output.find("abc\ndone\n"), std::string::npos) << r.Output;
  EXPECT_NE(r.Output.find("err\n"), std::string::npos) << r.Output;
  EXPECT_EQ(r.Output.size(), 13u);
  EXPECT_EQ(r.ExitCode, 0);

  r = sysinfo::Run(target_, "cat; echo after", "", 15s);  // end-of-file even without input
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "after\n");

  r = sysinfo::Run(target_, "echo kept; exit 3", "", 15s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "Process exited with status 3");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "kept\n");
}

TEST_F(RunOverSSH, TimeOutGivesEmptyOutput) {
  const auto start = Clock::now();
  Result r = sysinfo::Run(target_, "echo early; sleep 30", "", 2s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 2s");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_LT(Clock::now() - start, 6s);
}

TEST_F(RunOverSSH, CapturedOutputIsBounded) {
  Result r = sysinfo::Run(target_, "head -c 5000000 /dev/zero | tr '\\0' b", "", 30s);
  ASSERT_TRUE(r.OK()) << r.Err->text();
  EXPECT_EQ(r.Output.size(), kMaxRunOutput + std::string("\n[output cut at 4 MiB]").size());
}

TEST_F(RunOverSSH, ConnectionFailure) {
  config::Device dev = target_.Device.value();
  dev.Port = 1;  // nothing listens there
  Result r = sysinfo::Run(Target{"srv", dev}, "true", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_NE(r.Err->text().find("ssh 127.0.0.1:1"), std::string::npos) << r.Err->text();
}

}  // namespace
}  // namespace trel::sysinfo
