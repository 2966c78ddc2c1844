// Line streams on this machine: line splitting, the final error, time-outs,
// Stop ending the whole command, and a reader that takes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sshx/ssh.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/exec.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A target without a device, so OpenStream runs the command on this machine.
const Target kLocal{"local", std::nullopt};

// True once the process leads a session of its own.
bool inOwnSession(pid_t pid, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    // A process's /proc stat line starts "pid (name) state ppid pgrp session …". Searching for the
    // last ")" skips a name that holds spaces or parentheses.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (std::getline(f, stat)) {
      size_t close = stat.rfind(')');
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      long ppid = 0, pgrp = 0, sid = 0;
      rest >> state >> ppid >> pgrp >> sid;
      // While the file is not yet readable or the session differs, the loop polls every 5 ms until
      // the limit.
      if (sid == pid) return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

struct Drained {
  std::vector<std::string> lines;
  std::optional<base::Error> final_err;
  bool closed = false;      // Lines closed before the limit
  bool one_value = false;   // Done gave exactly one value and then closed
};

// Reads every line until Lines closes (or the limit passes), then the one
// final error, and checks that Done is closed after it. The limit only ends
// a hang: the commands that are to be stopped or timed out sleep far longer.
Drained drain(Stream& s, std::chrono::milliseconds limit = 2min) {
  Drained d;
  auto until = Clock::now() + limit;
  while (auto line = s.Lines().RecvUntil(until)) d.lines.push_back(*line);
  // Drained is true only once Lines is closed and empty. A time-out leaves it false, and Done is
  // then not read.
  d.closed = s.Lines().Drained();
  if (!d.closed) return d;
  auto v = s.Done().TryRecv();  // put there before Lines closed: no wait
  if (v) {
    d.final_err = *v;
    // The single final value must be followed by an empty, closed Done.
    d.one_value = !s.Done().TryRecv().has_value() && s.Done().Drained();
  }
  return d;
}

// A failed open records a test failure and returns null, so each caller's ASSERT_TRUE stops its
// test.
std::shared_ptr<Stream> open(const std::string& command, std::chrono::nanoseconds timeout = 2min) {
  auto s = OpenStream(kLocal, command, timeout);
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? *s : nullptr;
}

TEST(StreamLocal, SplitsLinesAndEndsCleanly) {
  struct Case {
    std::string command;
    std::vector<std::string> lines;
  };
  // Every trailing carriage return is stripped, but one inside a line is kept. An unterminated
  // last line is still delivered, and stderr lines arrive on the same stream.
  const Case cases[] = {
      {"printf 'a\\r\\nb\\r\\r\\n\\nc\\n'", {"a", "b", "", "c"}},
      {"printf 'one\\ntwo without newline'", {"one", "two without newline"}},
      {"printf 'mid\\rcr kept\\n'", {"mid\rcr kept"}},
      {"echo out; echo err >&2", {"out", "err"}},
      {"true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto s = open(c.command);
    ASSERT_TRUE(s);
    Drained d = drain(*s);
    ASSERT_TRUE(d.closed);
    EXPECT_EQ(d.lines, c.lines);
    EXPECT_TRUE(d.one_value);
    EXPECT_FALSE(d.final_err.has_value());
  }
}

// A local non-zero exit becomes the final error, and ExitCode recovers the number from it.
TEST(StreamLocal, NonZeroExitEndsWithExitStatus) {
  auto s = open("echo before; exit 2");
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.lines, std::vector<std::string>{"before"});
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "exit status 2");
  EXPECT_EQ(ExitCode(d.final_err), 2);
}

// The pipe to cat keeps output open after the echo, so only the 1 s time-out can end the read.
TEST(StreamLocal, TimeOutEndsWithTimedOut) {
  const auto start = Clock::now();
  auto s = open("echo x; sleep 600 | cat", 1s);
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.lines, std::vector<std::string>{"x"});
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "timed out");
  EXPECT_LT(Clock::now() - start, 1min);
}

TEST(StreamLocal, NonPositiveTimeOutMeansSixtySeconds) {
  auto s = open("sleep 0.2; echo fine", 0s);
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  EXPECT_EQ(d.lines, std::vector<std::string>{"fine"});
  EXPECT_FALSE(d.final_err.has_value());
}

// The background sleeps print their PIDs first, and "ready" marks the end of that list. Stop must
// then end the whole process group, including the pipeline, and report exit status -1.
TEST(StreamLocal, StopEndsPipelinesAndBackgroundChildren) {
  auto s = open("sleep 600 & echo $!; sleep 601 | sleep 602 & echo $!; echo ready; wait", 10min);
  ASSERT_TRUE(s);
  std::vector<pid_t> pids;
  while (auto line = s->Lines().RecvFor(1min)) {
    if (*line == "ready") break;
    pids.push_back(std::stoi(*line));
  }
  ASSERT_EQ(pids.size(), 2u);
  for (pid_t p : pids) ASSERT_TRUE(trel::testing::Alive(p));
  const auto stopped = Clock::now();
  s->Stop();
  s->Stop();  // a second call does nothing
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_LT(Clock::now() - stopped, 1min);
  EXPECT_TRUE(d.one_value);
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "exit status -1");
  for (pid_t p : pids) EXPECT_TRUE(trel::testing::GoneWithin(p, 1min)) << "pid " << p << " still runs";
  s->Stop();  // after the end: harmless
}

// The setsid child leaves the group Stop kills while still holding the output pipe, so the stream
// has to close without waiting for the pipe to reach end-of-file.
TEST(StreamLocal, StopEndsInBoundedTimeWhenAnEscapedChildHoldsThePipe) {
  auto s = open("setsid sleep 600 & echo $!; sleep 600", 10min);
  ASSERT_TRUE(s);
  auto first = s->Lines().RecvFor(1min);
  ASSERT_TRUE(first.has_value());
  pid_t escaped = std::stoi(*first);
  // setsid runs a moment after the echo: wait until it has left the group.
  ASSERT_TRUE(inOwnSession(escaped, 1min));
  const auto stopped = Clock::now();
  s->Stop();
  Drained d = drain(*s);
  ::kill(escaped, SIGKILL);
  ASSERT_TRUE(d.closed);
  EXPECT_LT(Clock::now() - stopped, 1min);
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "exit status -1");
}

// The line queue holds kLineQueue lines. The 513th offer waits kOfferWait and is dropped, and Done
// still receives its value with nobody reading Lines.
TEST(StreamLocal, ReaderThatTakesNothingLosesOnlyTheOverflow) {
  const auto start = Clock::now();
  auto s = open("seq 1 513", 2min);
  ASSERT_TRUE(s);
  // The final error arrives although nobody reads: the 513th line waits its
  // 3 s for room and is dropped.
  auto final_err = s->Done().RecvFor(2min);
  ASSERT_TRUE(final_err.has_value());
  // The outer optional is the received value, and its empty inner error means the command
  // succeeded.
  EXPECT_FALSE(final_err->has_value());
  EXPECT_GE(Clock::now() - start, Stream::kOfferWait);
  auto until = Clock::now() + 1min;
  while (!s->Lines().Closed() && Clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(s->Lines().Closed());
  EXPECT_EQ(s->Lines().Size(), Stream::kLineQueue);
  std::vector<std::string> lines;
  while (auto l = s->Lines().TryRecv()) lines.push_back(*l);
  ASSERT_EQ(lines.size(), 512u);
  EXPECT_EQ(lines.front(), "1");
  EXPECT_EQ(lines.back(), "512");
}

// More than a megabyte without a newline stops reading, so "after" is lost, but the exit status of
// 4 is still reported.
TEST(StreamLocal, OverlongLineStopsReadingButTheCommandEnds) {
  auto s = open("echo first; head -c 1100000 /dev/zero | tr '\\0' a; echo; echo after; exit 4");
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.lines, std::vector<std::string>{"first"});
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "exit status 4");
}

// Destroying the stream at the end of this scope must kill the command's background child as well.
TEST(StreamLocal, DroppingTheStreamEndsTheCommand) {
  pid_t bg = 0;
  const auto start = Clock::now();
  {
    auto s = open("sleep 600 & echo $!; wait", 10min);
    ASSERT_TRUE(s);
    auto line = s->Lines().RecvFor(1min);
    ASSERT_TRUE(line.has_value());
    bg = std::stoi(*line);
  }
  EXPECT_LT(Clock::now() - start, 1min);
  EXPECT_TRUE(trel::testing::GoneWithin(bg, 1min));
}

// Targets a test sshd reached through its password device.
class StreamOverSSH : public testing::SshdTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SshdTest::SetUp());
    target_ = Target{"srv", sshd_->PasswordDevice()};
  }
  std::shared_ptr<Stream> openRemote(const std::string& command, std::chrono::nanoseconds timeout) {
    auto s = OpenStream(target_, command, timeout);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : nullptr;
  }
  Target target_;
};

// Over SSH a non-zero exit gives no final error, unlike the local stream, and the unterminated
// "last" still arrives.
TEST_F(StreamOverSSH, LinesAndNoErrorForAFailingCommand) {
  auto s = openRemote("printf 'a\\r\\nb\\n'; printf last; exit 2", 2min);
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.lines, (std::vector<std::string>{"a", "b", "last"}));
  EXPECT_TRUE(d.one_value);
  EXPECT_FALSE(d.final_err.has_value()) << d.final_err->text();
}

// The first stream must end by time-out, and the second by Stop, which over SSH ends with no error
// rather than exit status -1.
TEST_F(StreamOverSSH, TimeOutAndStop) {
  // The time-out counts from the start, connection included: room for a
  // slow dial on a loaded machine.
  auto s = openRemote("echo x; sleep 600", 20s);
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.lines, std::vector<std::string>{"x"});
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_EQ(d.final_err->text(), "timed out");

  s = openRemote("echo y; sleep 600", 10min);
  ASSERT_TRUE(s);
  auto first = s->Lines().RecvFor(1min);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, "y");
  const auto stopped = Clock::now();
  s->Stop();
  d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_LT(Clock::now() - stopped, 1min);
  EXPECT_TRUE(d.one_value);
  EXPECT_FALSE(d.final_err.has_value());
}

// Port 1 refuses the connection. Opening still succeeds, and the dial failure arrives as the final
// error naming the address.
TEST_F(StreamOverSSH, ConnectionFailureIsTheFinalError) {
  target_.Device->Port = 1;
  auto s = openRemote("echo never", 1min);
  ASSERT_TRUE(s);
  Drained d = drain(*s);
  ASSERT_TRUE(d.closed);
  EXPECT_TRUE(d.lines.empty());
  ASSERT_TRUE(d.final_err.has_value());
  EXPECT_NE(d.final_err->text().find("ssh 127.0.0.1:1"), std::string::npos) << d.final_err->text();
}

}  // namespace
}  // namespace trel::sysinfo
