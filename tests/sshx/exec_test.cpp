// One-shot execution: exec channels and the scripted device shell over a
// real sshd, and the shell helpers over an in-memory session.
#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/mem_transport.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/wait.hpp"
#include "sshx/session.hpp"
#include "sshx/ssh.hpp"
#include "sshx/transport.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using trel::testing::Sshd;

class ExecTest : public testing::SshdTest {};

TEST_F(ExecTest, ExecChannelResults) {
  const config::Device d = sshd_->KeyDevice(testing::ClientKey::kEd25519);
  ExecReturn ok = Exec(d, "echo hello; echo oops >&2", 10s);
  EXPECT_FALSE(ok.Err.has_value()) << ok.Err->text();
  EXPECT_EQ(ok.Result.Status, "ok");
  EXPECT_EQ(ok.Result.ExitCode, 0);
  EXPECT_EQ(ok.Result.Output.size(), std::string("hello\noops\n").size());
  EXPECT_GT(ok.Result.Duration, 0ns);

  ExecReturn three = Exec(d, "echo partial; exit 3", 10s);
  EXPECT_FALSE(three.Err.has_value());
  EXPECT_EQ(three.Result.Status, "error");
  EXPECT_EQ(three.Result.ExitCode, 3);
  EXPECT_EQ(three.Result.Output, "partial\n");

  ExecReturn killed = Exec(d, "kill -9 $$", 10s);
  EXPECT_FALSE(killed.Err.has_value());
  EXPECT_EQ(killed.Result.Status, "error");
  EXPECT_EQ(killed.Result.ExitCode, 1);

  // Zero means the default time-out, not an immediate one.
  ExecReturn zero = Exec(d, "sleep 0.3; echo late", 0s);
  EXPECT_FALSE(zero.Err.has_value());
  EXPECT_EQ(zero.Result.Status, "ok");
  EXPECT_EQ(zero.Result.Output, "late\n");
}

TEST_F(ExecTest, ExecChannelKeepsTheStartOfHugeOutput) {
  // 6 MB of "a": the first 4 MiB are kept and the cut is said at the end.
  ExecReturn r = Exec(sshd_->KeyDevice(testing::ClientKey::kEd25519),
                      "head -c 6000000 /dev/zero | tr '\\0' a", 30s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok");
  const std::string note = "\n[output cut at 4 MiB]";
  ASSERT_EQ(r.Result.Output.size(), (size_t{4} << 20) + note.size());
  EXPECT_EQ(r.Result.Output.find_first_not_of('a'), size_t{4} << 20);
  EXPECT_TRUE(r.Result.Output.ends_with(note));
}

TEST_F(ExecTest, ExecChannelTimeOutInterruptsTheCommand) {
  const auto sleep = trel::testing::UniqueSleep(417);
  const std::string& argv = sleep.argv;
  ASSERT_FALSE(trel::testing::ProcessRunning(argv)) << "left over from an earlier run";
  // The dial shares the time-out, so it is long enough for a loaded machine.
  const auto t0 = std::chrono::steady_clock::now();
  ExecReturn r = Exec(sshd_->KeyDevice(testing::ClientKey::kEd25519), sleep.command, 10s);
  // Ended by the time-out, far before the command would have ended.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2min);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "timed out after 10s");
  EXPECT_EQ(r.Result.Status, "timeout");
  EXPECT_EQ(r.Result.Output, "");
  EXPECT_TRUE(testing::waitUntil([&] { return !trel::testing::ProcessRunning(argv); }, 1min));
}

TEST_F(ExecTest, ConnectionFailuresAreErrors) {
  config::Device d = sshd_->PasswordDevice();
  d.Secret = "wrong";
  d.Port = 1;
  ExecReturn r = Exec(d, "true", 5s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text().rfind("ssh 127.0.0.1:1: ", 0), 0u) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "error");
  EXPECT_EQ(r.Result.ExitCode, 0);

  d.Type = "network";
  ExecReturn s = Exec(d, "show version", 5s);
  ASSERT_TRUE(s.Err.has_value());
  EXPECT_EQ(s.Result.Status, "error");
}

TEST_F(ExecTest, NetworkDeviceRunsThroughItsShell) {
  ExecReturn r = Exec(sshd_->NetworkDevice(), "show version", 10s);
  EXPECT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok");
  EXPECT_EQ(r.Result.ExitCode, 0);
  EXPECT_EQ(r.Result.Output,
            "Fake IOS Software, Version 15.2(7)E\nsw1 uptime is 3 weeks, 2 days\nsw1#");
}

// A device that is silent until it gets a line end, then answers it with
// its prompt and a command a second later: the command is sent after that
// prompt, so the prompt, coming after the echo of a command typed with the
// line end, does not end it early.
TEST_F(ExecTest, ASilentDevicesAnswerToItsWakeDoesNotEndTheCommand) {
  auto sshd = Sshd::Start(
      "IFS= read -r wake; printf 'sw1#'; IFS= read -r cmd; sleep 1; echo \"ran $cmd\"; printf 'sw1#'; sleep 30");
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  config::Device dev = (*sshd)->PasswordDevice();
  dev.Type = "network";
  ExecReturn r = Exec(dev, "show clock", 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok");
  EXPECT_NE(r.Result.Output.find("ran show clock"), std::string::npos) << r.Result.Output;
}

// A real shell whose prompt shows a host renamed by a command of the list
// ("hostname new" on a server; here the name comes from a variable, so the
// machine keeps its own): the command ends at the renamed prompt, not at
// its time-out, and so does the next.
TEST_F(ExecTest, ASequenceGoesOnAfterTheHostIsRenamed) {
  auto sshd = Sshd::Start("H=old PS1='root@${H}:~# ' exec /usr/bin/bash --norc --noprofile -i");
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  config::Device dev = (*sshd)->PasswordDevice();
  dev.Type = "network";
  SequenceReturn r = RunSequence(dev, {"H=new", "echo after-$H"}, 60s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  ASSERT_EQ(r.Results.size(), 2u);
  EXPECT_EQ(r.Results[0].Status, "ok") << r.Results[0].Output;
  EXPECT_EQ(r.Results[1].Status, "ok") << r.Results[1].Output;
  EXPECT_NE(r.Results[1].Output.find("after-new"), std::string::npos) << r.Results[1].Output;
}

TEST_F(ExecTest, ShellAnswersPagerAndConfirmations) {
  ExecReturn paged = Exec(sshd_->NetworkDevice(), "show long", 10s);
  EXPECT_EQ(paged.Result.Status, "ok") << paged.Result.Output;
  std::string want;
  for (int i = 1; i <= 30; ++i) want += "interface line " + std::to_string(i) + "\n";
  EXPECT_EQ(paged.Result.Output, want + "sw1#");

  ExecReturn confirm = Exec(sshd_->NetworkDevice(), "clear counters", 10s);
  EXPECT_EQ(confirm.Result.Status, "ok") << confirm.Result.Output;
  EXPECT_NE(confirm.Result.Output.find("Counters cleared."), std::string::npos)
      << confirm.Result.Output;

  ExecReturn dest = Exec(sshd_->NetworkDevice(), "copy running-config startup-config", 10s);
  EXPECT_EQ(dest.Result.Status, "ok") << dest.Result.Output;
  EXPECT_NE(dest.Result.Output.find("[OK]"), std::string::npos) << dest.Result.Output;
}

TEST_F(ExecTest, ShellErrorMarkerAndEchoEndingInAPromptCharacter) {
  ExecReturn bad = Exec(sshd_->NetworkDevice(), "show bogus", 10s);
  EXPECT_FALSE(bad.Err.has_value());
  EXPECT_EQ(bad.Result.Status, "error");
  EXPECT_EQ(ShellError(bad.Result.Output), "% Invalid input detected at '^' marker.");

  // The echo "show cpu over 90%" looks like a prompt; the command still
  // runs to the real one.
  ExecReturn pct = Exec(sshd_->NetworkDevice(), "show cpu over 90%", 10s);
  EXPECT_EQ(pct.Result.Status, "ok");
  EXPECT_EQ(pct.Result.Output,
            "CPU utilization for five seconds: 5%/0%; one minute: 4% (below 90 percent).\nsw1#");
}

TEST_F(ExecTest, ShellTimeOutSendsCtrlC) {
  const auto t0 = std::chrono::steady_clock::now();
  ExecReturn r = Exec(sshd_->NetworkDevice(), "show log follow", 1500ms);
  // Connecting (at most 12 s) and the prompt wait come before the 1.5 s;
  // the log would go on for ever.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2min);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Result.Status, "timeout");
  EXPECT_NE(r.Result.Output.find("log line 1\n"), std::string::npos) << r.Result.Output;
}

TEST_F(ExecTest, ConnectionDroppedMidCommandIsAnError) {
  const std::string ppidFile = sshd_->StateDir() + "/hang.ppid";
  std::filesystem::remove(ppidFile);
  std::jthread killer([&] {
    // The device's sshd parent is killed while the command runs: the TCP
    // connection ends without any goodbye on the channel.
    if (!testing::waitUntil([&] { return std::filesystem::exists(ppidFile); }, 1min)) return;
    int ppid = 0;
    std::ifstream(ppidFile) >> ppid;
    if (ppid > 1) kill(ppid, SIGKILL);
  });
  ExecReturn r = Exec(sshd_->NetworkDevice(), "show hang", 10s);
  EXPECT_EQ(r.Result.Status, "error") << r.Result.Output;
}

// The shell helpers over a scripted in-memory device.
struct MemSession {
  MemSession() {
    config::Device dev;
    dev.Protocol = "telnet";
    s = openShell(dev, std::make_unique<trel::testing::MemTransport>(mem), "\r\n");
  }
  std::shared_ptr<trel::testing::MemState> mem = std::make_shared<trel::testing::MemState>();
  std::unique_ptr<Shell> s;
};

TEST(ShellHelpers, TrimEcho) {
  struct Case {
    const char* output;
    const char* command;
    const char* want;
  };
  const Case cases[] = {
      {"sw1#show clock\n\n10:00\nsw1#", "show clock", "10:00\nsw1#"},
      {"\nshow clock\n10:00\nsw1#", " show clock ", "\n10:00\nsw1#"},
      {"show clock", "show clock", ""},
      {"10:00\nsw1#show clock\n\n", "show clock", "10:00"},
      {"10:00\nsw1#", "show clock", "10:00\nsw1#"},
      {"sw1#show clock\n10:00", "", "sw1#show clock\n10:00"},
      // Text before the command that does not end in a prompt character is
      // no echo.
      {"please show clock\n10:00", "show clock", "please show clock\n10:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(trimEcho(c.output, c.command), c.want);
  }
  EXPECT_TRUE(isEchoLine("  router> show ip  ", "show ip"));
  EXPECT_TRUE(isEchoLine("[admin@srv ~]$ uptime", "uptime"));
  EXPECT_FALSE(isEchoLine("> uptime", "uptime2"));
  EXPECT_FALSE(isEchoLine("uptime", ""));
}

TEST(ShellHelpers, ShellErrorFindsMarkersByByte) {
  struct Case {
    std::string output;
    std::string want;
  };
  const Case cases[] = {
      {"ok\n  % Invalid input detected at '^' marker.  \nsw1#", "% Invalid input detected at '^' marker."},
      {"x % INCOMPLETE Command.\n", "% INCOMPLETE Command."},
      // Characters whose Unicode lower case is longer than themselves come
      // first: the position found must still fit the original text.
      {"\xc8\xba\xc8\xba\xc8\xba \xe2\x84\xaa ERR % Unknown command 'x'\nnext", "% Unknown command 'x'"},
      {"\x1b[31m% Ambiguous command: \"sh\"\x1b[0m\nsw1#", "% Ambiguous command: \"sh\""},
      {"Unrecognized command found at '^' position.", "Unrecognized command found at '^' position."},
      {"all good\nsw1#", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(ShellError(c.output), c.want);
  }
}

TEST(ShellHelpers, ConfirmAnswers) {
  struct Case {
    const char* line;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Destination filename [startup-config]? ", ""},
      {"Proceed with reload? [confirm]", ""},
      {"Configuring from terminal, memory, or network [terminal]? ", ""},
      {"Delete flash:x.bin? (y/n)", "y"},
      {"Are you sure you want to continue? ", "y"},
      {"Continue? [yes/no]: ", std::nullopt},
      {"show version", std::nullopt},
      // Case is folded, escapes are stripped, and the patterns' folding
      // beyond ASCII still counts (U+017F long s).
      {"ARE YOU SURE? ", "y"},
      {"Delete? (Y/N)", "y"},
      {"\x1b[1mProceed? [Confirm]\x1b[0m", ""},
      {"Are you \xc5\xbfure? ", "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ConfirmAnswer(c.line), c.want);
  }
}

// Questions and pagers are answered where the device waits for them, on
// the last line left without its line break; the 31st question of one
// command is left open and ends it.
TEST(ShellHelpers, CollectAnswersAtMostThirtyConfirmations) {
  MemSession m;
  std::jthread device([&] {
    m.mem->Feed("clear all\n --More-- ");
    std::string want = " ";
    if (!m.mem->WaitWritten(want)) return;
    m.mem->Feed("\nlast\n");
    for (int i = 0; i < 31; ++i) {
      m.mem->Feed("Really clear? [confirm]");
      if (i == 30) break;
      want += "\n";
      if (!m.mem->WaitWritten(want)) return;
      m.mem->Feed("\n");
    }
  });
  Collected c = collectUntilPrompt(*m.s, "", 20s, "clear all");
  EXPECT_EQ(c.Status, "error");
  EXPECT_EQ(c.Question, "Really clear? [confirm]");
  EXPECT_EQ(m.mem->Written(), " " + std::string(30, '\n'));
  // The echo, "last" and the 31 questions (each line end after an answered
  // line makes an empty line); no pager line.
  std::vector<std::string> shown;
  for (const auto& l : c.Lines) {
    if (!l.empty()) shown.push_back(l);
  }
  ASSERT_EQ(shown.size(), 33u);
  EXPECT_EQ(shown[0], "clear all");
  EXPECT_EQ(shown[1], "last");
  EXPECT_EQ(shown.back(), "Really clear? [confirm]");
  EXPECT_EQ(ShellResult(c, "clear all").Output, "unanswered question: Really clear? [confirm]");
}

TEST(ShellHelpers, CollectEndings) {
  {
    // The echo ends in a prompt character; the real prompt ends the command.
    MemSession m;
    m.mem->Feed("echo 100%\n100 percent\nsw1#\n");
    Collected c = collectUntilPrompt(*m.s, "", 5s, "echo 100%");
    EXPECT_EQ(c.Status, "ok");
    EXPECT_EQ(c.Lines, (std::vector<std::string>{"echo 100%", "100 percent", "sw1#"}));
  }
  {
    MemSession m;
    m.mem->Feed("partial output\n");
    m.mem->Fail(base::Error("read: connection reset by peer"));
    EXPECT_EQ(collectUntilPrompt(*m.s, "", 5s).Status, "error");
  }
  {
    MemSession m;
    m.mem->End();
    EXPECT_EQ(collectUntilPrompt(*m.s, "", 5s).Status, "error");
  }
  {
    MemSession m;
    m.mem->Feed("bye\n");
    m.mem->End();
    EXPECT_EQ(collectUntilPrompt(*m.s, "", 5s).Status, "ok");
  }
  {
    // Quiet for 1.2 s after some output counts as done.
    MemSession m;
    m.mem->Feed("working\n");
    const auto t0 = std::chrono::steady_clock::now();
    Collected c = collectUntilPrompt(*m.s, "", 5min);
    EXPECT_EQ(c.Status, "ok");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1min) << "the time-out ended it, not the quiet";
  }
  {
    MemSession m;
    Collected c = collectUntilPrompt(*m.s, "", 300ms);
    EXPECT_EQ(c.Status, "timeout");
    EXPECT_EQ(m.mem->Written(), "\x03");
  }
}

TEST(ShellHelpers, WaitPromptEndings) {
  {
    MemSession m;
    m.mem->Feed("banner\nrouter-1>");
    EXPECT_TRUE(WaitPrompt(*m.s, "", 10s).ok());
  }
  {
    MemSession m;
    m.mem->Feed("banner\nREADY\n");
    EXPECT_TRUE(WaitPrompt(*m.s, "^READY$", 10s).ok());
  }
  {
    MemSession m;
    m.mem->Feed("banner\n");
    m.mem->End();
    auto st = WaitPrompt(*m.s, "", 10s);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "connection closed");
  }
  {
    MemSession m;
    auto st = WaitPrompt(*m.s, "", 100ms);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), "no prompt within 100ms");
  }
}

TEST(ShellHelpers, AutoAnswerAndPager) {
  MemSession m;
  EXPECT_TRUE(HandlePager(*m.s, "\x1b[7m--More--\x1b[0m"));
  EXPECT_FALSE(HandlePager(*m.s, "more text"));
  EXPECT_TRUE(HandlePager(*m.s, " --MORE-- "));
  EXPECT_FALSE(HandlePager(*m.s, "--Mor"));
  // Markers that begin alike are each tried where one fails, one that
  // ends the line counts, and one cut short by the line's end does not.
  EXPECT_TRUE(HandlePager(*m.s, "x---(MORE)"));
  EXPECT_TRUE(HandlePager(*m.s, "lines 1-20 MORE>"));
  EXPECT_FALSE(HandlePager(*m.s, "---(more"));
  EXPECT_TRUE(AutoAnswer(*m.s, "Press any key to continue"));
  EXPECT_TRUE(AutoAnswer(*m.s, "Erase all? (y/n)"));
  EXPECT_FALSE(AutoAnswer(*m.s, "sw1#"));
  EXPECT_EQ(m.mem->Written(), "     y\n");
}

TEST(SessionDebug, LinesGoToStandardErrorWhenSwitchedOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TESSARN_TREL_DEBUG", "Yes", 1);
        MemSession m;
        m.mem->Feed("a\tb \"q\"\n");
        m.mem->End();
        while (!m.s->Lines().Drained()) m.s->Lines().RecvFor(10ms);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), R"re(\[line\] "a       b \\"q\\"")re");
}

// With a sink set, the lines go there and nothing reaches standard error.
TEST(SessionDebug, LinesGoToTheSinkWhenOneIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TESSARN_TREL_DEBUG", "1", 1);
        std::string got;
        SetDebugSink([&](std::string_view t) { got.append(t); });
        {
          MemSession m;
          m.mem->Feed("one\ntwo\n");
          m.mem->End();
          while (!m.s->Lines().Drained()) m.s->Lines().RecvFor(10ms);
        }
        SetDebugSink({});
        std::fputs(got == "[line] \"one\"\n[line] \"two\"\n" ? "sink ok" : got.c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), R"re(^sink ok$)re");
}

}  // namespace
}  // namespace trel::sshx
