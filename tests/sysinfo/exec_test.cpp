// The host command runner on this machine: output, exit codes, standard
// input, environment, time-outs that end the whole command, and bounds.
#include "sysinfo/exec.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "sshx/ssh.hpp"
#include "sysinfo/collect.hpp"
#include "support/env.hpp"
#include "support/loopback.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A target with no device; the RunLocal tests pass it to Run so that each command runs here
// through the local shell.
const Target kLocal{"local", std::nullopt};

// Reads the pid that a command wrote with "echo $!". A missing or empty file leaves 0, so callers
// check for a value above 0 before they signal or wait on it.
pid_t readPid(const std::string& path) {
  std::ifstream f(path);
  pid_t pid = 0;
  f >> pid;
  return pid;
}

// Sets an environment variable for one test and puts the old value back.
TEST(RunLocal, OutputExitCodesAndStdin) {
  // Each case holds a command, its standard input, the expected captured output, the expected
  // error text (empty means OK) and the expected exit code.
  struct Case {
    std::string command, input, output, err;
    int code;
  };
  // Standard error lands in the same capture as standard output, in order. A death by signal gives
  // exit code -1 and a "signal: ..." text. An empty input gives the command /dev/null, so "cat"
  // ends at once instead of reading the test's own standard input.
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
    // Duration must be positive in every case, including the ones that fail.
    EXPECT_GT(r.Duration, 0ns);
  }
}

TEST(RunLocal, LargeStandardInputIsFedWhileOutputIsRead) {
  std::string input;
  // 20000 numbered lines make well over 100 KB, more than a pipe buffer holds. A runner that wrote
  // all the input before it read any output would deadlock while cat blocks on a full output pipe.
  for (int i = 0; i < 20000; ++i) input += "line " + std::to_string(i) + "\n";
  Result r = sysinfo::Run(kLocal, "cat", input, 10s);
  ASSERT_TRUE(r.OK()) << r.Err->text();
  EXPECT_EQ(r.Output, input);
}

TEST(RunLocal, ReplacesLocaleVariables) {
  trel::testing::ScopedEnv lang("LANG", "de_DE.UTF-8");
  trel::testing::ScopedEnv lcall("LC_ALL", "fr_FR.UTF-8");
  trel::testing::ScopedEnv other("TREL_EXEC_MARK", "kept");
  // LANG and LC_ALL are set to other locales beforehand. The command must see both as C, and env
  // must hold exactly one line for each (count 2), so they are overridden rather than added twice.
  // An unrelated variable passes through unchanged.
  Result r = sysinfo::Run(kLocal, "echo \"$LC_ALL $LANG $TREL_EXEC_MARK\"; env | grep -c -e '^LANG=' -e '^LC_ALL='", "", 10s);
  ASSERT_TRUE(r.OK()) << r.Output;
  EXPECT_EQ(r.Output, "C C kept\n2\n");
}

TEST(RunLocal, TimeOutKeepsOutputAndEndsTheWholeGroup) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("bg.pid");
  const auto start = Clock::now();
  // A background sleep records its pid and "early" is printed, then a pipeline blocks. After the 2
  // s time-out the text printed so far is kept and the exit code is 1.
  Result r = sysinfo::Run(kLocal, "sleep 600 & echo $! > " + pidfile + "; echo early; sleep 600 | cat", "", 2s);
  const auto took = Clock::now() - start;
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 2s");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "early\n");
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 1min);  // far from the 2 s time-out and the sleeps
  pid_t bg = readPid(pidfile);
  ASSERT_GT(bg, 0);
  // The background sleep shares the command's process group, so the time-out must have ended it as
  // well; a minute is allowed for it to disappear.
  EXPECT_TRUE(trel::testing::GoneWithin(bg, 1min)) << "background child " << bg << " outlived the time-out";
}

TEST(RunLocal, TimeOutEndsEvenWhenAnEscapedChildHoldsThePipe) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("escaped.pid");
  const auto start = Clock::now();
  // setsid moves the background sleep into a session of its own, out of reach of a group kill,
  // while it still holds the output pipe. Run must still return near the 1 s time-out instead of
  // waiting for end of file.
  Result r = sysinfo::Run(kLocal, "setsid sleep 600 & echo $! > " + pidfile + "; sleep 600", "", 1s);
  const auto took = Clock::now() - start;
  pid_t escaped = readPid(pidfile);
  // The escaped sleep is killed here by hand, because the runner's kill of the group cannot reach
  // it.
  if (escaped > 0) ::kill(escaped, SIGKILL);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 1s");
  EXPECT_LT(took, 1min);
}

TEST(RunLocal, FinishedCommandDoesNotWaitLongForBackgroundChildren) {
  testing::TempDir dir;
  const std::string pidfile = dir.Path("bg.pid");
  const auto start = Clock::now();
  // The shell exits after "done" while a background sleep keeps the output pipe open. Run must
  // report success well before the 5 min time-out.
  Result r = sysinfo::Run(kLocal, "sleep 600 & echo $! > " + pidfile + "; echo done", "", 5min);
  const auto took = Clock::now() - start;
  pid_t bg = readPid(pidfile);
  if (bg > 0) ::kill(bg, SIGKILL);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "done\n");
  EXPECT_LT(took, 1min);  // far from the time-out and the child's sleep
}

TEST(RunLocal, NonPositiveTimeOutMeansThirtySeconds) {
  // A zero time-out taken literally would end the command at once. The 0.3 s sleep finishing shows
  // that a positive default replaces it, and -5s is treated the same way.
  Result r = sysinfo::Run(kLocal, "sleep 0.3; echo slept", "", 0s);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "slept\n");
  r = sysinfo::Run(kLocal, "echo neg", "", -5s);
  EXPECT_TRUE(r.OK());
}

TEST(RunLocal, CapturedOutputIsBounded) {
  // 6000000 bytes are more than kMaxRunOutput. The capture keeps exactly kMaxRunOutput bytes and
  // appends the note, so "tail" is lost. The cut is not an error.
  Result r = sysinfo::Run(kLocal, "head -c 6000000 /dev/zero | tr '\\0' a; echo tail", "", 20s);
  ASSERT_TRUE(r.OK());
  const std::string note = "\n[output cut at 4 MiB]";
  ASSERT_EQ(r.Output.size(), kMaxRunOutput + note.size());
  EXPECT_EQ(r.Output.substr(0, 10), "aaaaaaaaaa");
  EXPECT_EQ(r.Output.substr(kMaxRunOutput), note);
}

TEST(RunLocal, NoShellOnThePath) {
  testing::TempDir empty;
  // With PATH pointing at an empty directory no shell can be found. Run and OpenStream both fail
  // with the same text before anything starts, with exit code 1 and no output.
  trel::testing::ScopedEnv path("PATH", empty.path().c_str());
  Result r = sysinfo::Run(kLocal, "echo hi", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "no shell on this platform");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  auto s = OpenStream(kLocal, "echo hi", 5s);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no shell on this platform");
}

TEST(RunLocal, ChildGetsACleanSignalMaskAndDefaultDispositions) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  // The test thread blocks SIGUSR1 and SIGTERM and ignores SIGUSR2 before Run. The child prints
  // its own blocked and ignored masks from /proc/self/status, and both must come out empty.
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ign {}, old_usr2 {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ign, &old_usr2);
  Result r = sysinfo::Run(kLocal, "sed -n 's/^SigBlk:\t//p; s/^SigIgn:\t//p' /proc/self/status", "", 10s);
  // Both changes are undone before any assertion, so a failure cannot leave the test process with
  // an altered signal state.
  sigaction(SIGUSR2, &old_usr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(r.OK()) << r.Output;
  std::istringstream in(r.Output);
  unsigned long long blocked = 0, ignored = 0;
  in >> std::hex >> blocked >> ignored;
  // Signals 32 and 33 belong to the C library's threads.
  EXPECT_EQ(blocked & ~0x180000000ULL, 0u) << r.Output;
  EXPECT_EQ(ignored & ~0x180000000ULL, 0u) << r.Output;
}

TEST(RunLocal, NoDescriptorOfOursLeaksIntoTheChild) {
  // The shell lists what it holds: beyond 0, 1 and 2 nothing may be the
  // output pipe again, nor the runner's eventfd or pidfd.
  Result r = sysinfo::Run(kLocal, "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink $f)\"; done", "x", 10s);
  // Standard input is given "x", so fd 0 is a pipe as well and a leaked copy of it can be
  // recognised by its target.
  ASSERT_TRUE(r.OK());
  std::istringstream in(r.Output);
  std::map<std::string, std::string> fds;
  // Each line is "fd target"; the map keys the readlink target by descriptor number.
  for (std::string fd, target; in >> fd >> target;) fds[fd] = target;
  ASSERT_TRUE(fds.count("1")) << r.Output;
  for (const auto& [fd, target] : fds) {
    if (fd == "0" || fd == "1" || fd == "2") continue;
    EXPECT_NE(target, fds["1"]) << "fd " << fd;
    EXPECT_NE(target, fds["0"]) << "fd " << fd;
    EXPECT_EQ(target.find("eventfd"), std::string::npos) << "fd " << fd;
    EXPECT_EQ(target.find("pidfd"), std::string::npos) << "fd " << fd;
  }
}

// ExitCode maps no error to 0, an exit status to its number, a signal to -1, and any other error
// to 1. That includes the remote "Process exited with status 7" text and a malformed "exit status
// x". An exit status wrapped in another error still yields its number.
TEST(ExitCodeRule, FromErrors) {
  EXPECT_EQ(ExitCode(std::optional<base::Error>{}), 0);
  EXPECT_EQ(ExitCode(ExitStatusError(3)), 3);
  EXPECT_EQ(ExitCode(SignalError(SIGKILL)), -1);
  EXPECT_EQ(ExitCode(base::Error("timed out after 2s")), 1);
  EXPECT_EQ(ExitCode(base::Error("Process exited with status 7")), 1);  // remote: always 1
  EXPECT_EQ(ExitCode(base::Error::Wrap("while running", ExitStatusError(5))), 5);
  EXPECT_EQ(ExitCode(base::Error("exit status x")), 1);

  // trimExitError keeps "no error" as none and rewrites any error as "exit status N", with N taken
  // from ExitCode. A signal therefore becomes "exit status -1" and an arbitrary error becomes
  // "exit status 1".
  EXPECT_FALSE(trimExitError(std::nullopt).has_value());
  auto t = trimExitError(SignalError(SIGKILL));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->text(), "exit status -1");
  EXPECT_EQ(ExitCode(t), -1);
  EXPECT_EQ(trimExitError(ExitStatusError(2))->text(), "exit status 2");
  EXPECT_EQ(trimExitError(base::Error("boom"))->text(), "exit status 1");
}

TEST(RunRemote, NetworkDeviceIsRefusedBeforeAnyConnection) {
  trel::testing::StallingPeer peer;  // would hold a dial open
  config::Device dev;
  dev.Name = "sw1";
  dev.Host = "127.0.0.1";
  dev.Port = peer.port();
  dev.Type = "network";
  // A device of type "network" is refused with a fixed message and exit code 1 before any dial, so
  // the peer never sees a connection.
  Result r = sysinfo::Run(Target{"sw1", dev}, "uptime", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "sw1 is a network device — this needs a shell (server/pi type)");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_EQ(peer.accepted(), 0) << "the device was called";
}

TEST(RunRemote, TargetNamedLocalRunsHere) {
  config::Device dev;
  dev.Name = "local";
  dev.Host = "127.0.0.1";
  dev.Type = "network";
  // The name "local" takes precedence over a network-type device with a host: the command runs on
  // this machine instead of being refused.
  Result r = sysinfo::Run(Target{"local", dev}, "echo here", "", 5s);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "here\n");
}

// A server reached over the real sshd on 127.0.0.1.
class RunOverSSH : public testing::SshdTest {
 protected:
  void SetUp() override {
    // If the sshd set-up failed, the test stops here rather than building a target from a server
    // that never started.
    ASSERT_NO_FATAL_FAILURE(SshdTest::SetUp());
    target_ = Target{"srv", sshd_->PasswordDevice()};
    target_.Device->Name = "srv";
  }
  Target target_;
};

TEST_F(RunOverSSH, OutputStdinAndExitStatus) {
  Result r = sysinfo::Run(target_, "cat; echo done", "abc\n", 15s);
  ASSERT_TRUE(r.OK()) << r.Err->text() << "\n" << sshd_->Log();
  EXPECT_EQ(r.Output, "abc\ndone\n");
  EXPECT_EQ(r.ExitCode, 0);

  // End-of-file even without input; standard error travels apart from
  // standard output (their relative order is not certain), so it comes alone.
  r = sysinfo::Run(target_, "cat; echo err >&2", "", 15s);
  EXPECT_TRUE(r.OK());
  EXPECT_EQ(r.Output, "err\n");

  // A remote non-zero exit keeps the SSH library's error text and the output, but its exit code is
  // 1, not the 3 the local runner would give.
  r = sysinfo::Run(target_, "echo kept; exit 3", "", 15s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "Process exited with status 3");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "kept\n");
}

TEST_F(RunOverSSH, TimeOutGivesEmptyOutput) {
  const auto start = Clock::now();
  // Unlike the local runner, a remote time-out discards the output already received, so "early" is
  // lost.
  Result r = sysinfo::Run(target_, "echo early; sleep 600", "", 2s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 2s");
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_LT(Clock::now() - start, 1min);
}

TEST_F(RunOverSSH, CapturedOutputIsBounded) {
  // 5000000 bytes over SSH are cut at the same bound and carry the same note.
  Result r = sysinfo::Run(target_, "head -c 5000000 /dev/zero | tr '\\0' b", "", 30s);
  ASSERT_TRUE(r.OK()) << r.Err->text();
  EXPECT_EQ(r.Output.size(), kMaxRunOutput + std::string("\n[output cut at 4 MiB]").size());
}

// A listener that accepts connections and never says a word: the SSH
// set-up hangs until the dial time-out.
class SilentListener {
 public:
  // Binds an ephemeral loopback port and listens, but never calls accept. The kernel still
  // completes TCP connections into the backlog of 8, so a client connects and then waits for a
  // greeting that never comes. If any step fails, port_ stays 0, which the tests assert against.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A server that accepts and never greets is given up at the key exchange's
// own 12 s, whatever the command's time-out: that bounds the TCP connect
// only, so a short one cannot fail a slow login.
TEST_F(RunOverSSH, SilentServerIsGivenUpAtTheHandshakeBound) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  config::Device dev = target_.Device.value();
  dev.Port = silent.port();
  const trel::testing::ProgramHandshakeBound bound;
  struct Case {
    std::chrono::seconds timeout, at_least, below;
  };
  // Both a 2 s and a 5 min time-out must end near the 12 s handshake bound. The short one must not
  // cut the handshake short, and the long one must not stretch it.
  for (const Case& c : {Case{2s, 12s, 2min}, Case{5min, 12s, 2min}}) {
    const auto start = Clock::now();
    Result r = sysinfo::Run(Target{"srv", dev}, "true", "", c.timeout);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(r.Err.has_value());
    EXPECT_EQ(r.ExitCode, 1);
    // 100 ms of slack below the 12 s bound allows for differences between the clocks.
    EXPECT_GE(took, c.at_least - 100ms) << r.Err->text();
    EXPECT_LT(took, c.below) << r.Err->text();
  }
}

// A stop closes the command's channel: Run returns at once with the
// canceled error and no output, and the connection is closed.
TEST_F(RunOverSSH, StopEndsTheRemoteCommandAtOnce) {
  // The tests search for this sleep's argv, so a copy already running from an earlier run would
  // make every later check meaningless.
  const auto sleep = trel::testing::UniqueSleep(307);
  const std::string& argv = sleep.argv;
  ASSERT_FALSE(trel::testing::ProcessRunning(argv)) << "left over from an earlier run";
  std::stop_source src;
  std::promise<Clock::time_point> stoppedAt;
  std::jthread stopper([&] {
    // The stop comes once the remote command runs, however slow the start.
    const auto limit = Clock::now() + 60s;
    while (!trel::testing::ProcessRunning(argv) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
    stoppedAt.set_value(Clock::now());
    src.request_stop();
  });
  // exec replaces the remote shell with the sleep, so the process found by its argv is the command
  // itself.
  Result r = sysinfo::Run(target_, "echo started; exec " + sleep.command, "", 10min, src.get_token());
  const auto returned = Clock::now();
  EXPECT_LT(returned - stoppedAt.get_future().get(), 1min);  // the kind tells a stop from the sleep's end
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->Is(base::ErrorKind::kCanceled)) << r.Err->text();
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  // The remote process may take a moment to end after its channel closes, so it is polled for up
  // to 20 s.
  const auto limit = Clock::now() + 20s;
  while (trel::testing::ProcessRunning(argv) && Clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(trel::testing::ProcessRunning(argv)) << "the remote command outlived the stop";
}

// A stop ends a dial that would wait for its whole time-out, and the
// collector's run on a device with it.
TEST_F(RunOverSSH, StopEndsTheDial) {
  SilentListener silent;
  ASSERT_GT(silent.port(), 0);
  config::Device dev = target_.Device.value();
  dev.Port = silent.port();
  dev.Type = "server";
  struct Case {
    std::string what;
    std::function<std::optional<base::Error>(std::stop_token)> run;
  };
  const Case cases[] = {
      {"Run", [&](std::stop_token st) { return sysinfo::Run(Target{"srv", dev}, "true", "", 5min, st).Err; }},
      {"collector", [&](std::stop_token st) { return runScript(Target{"srv", dev}, 5min, st).Err; }},
  };
  // Each case gets a fresh stop source and stopper thread. The stop comes after 300 ms, long
  // before the silent peer or the 5 min time-out would end the dial.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::stop_source src;
    std::promise<Clock::time_point> stoppedAt;
    std::jthread stopper([&] {
      // The peer is silent for ever: wherever the stop finds the dial, it ends it.
      std::this_thread::sleep_for(300ms);
      stoppedAt.set_value(Clock::now());
      src.request_stop();
    });
    std::optional<base::Error> err = c.run(src.get_token());
    EXPECT_LT(Clock::now() - stoppedAt.get_future().get(), 1min);
    ASSERT_TRUE(err.has_value());
    EXPECT_TRUE(err->Is(base::ErrorKind::kCanceled)) << err->text();
  }
}

TEST_F(RunOverSSH, ConnectionFailure) {
  config::Device dev = target_.Device.value();
  // Port 1 refuses the connection at once. The error text must name the "ssh host:port" that
  // failed.
  dev.Port = 1;  // nothing listens there
  Result r = sysinfo::Run(Target{"srv", dev}, "true", "", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_EQ(r.Output, "");
  EXPECT_NE(r.Err->text().find("ssh 127.0.0.1:1"), std::string::npos) << r.Err->text();
}

}  // namespace
}  // namespace trel::sysinfo
