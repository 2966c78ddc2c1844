#include "sshx/local.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/proctable.hpp"
#include "support/tempdir.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The text after "<mark>=" on the first line that has it. Marks are sent as
// "X$((7*6))" so that the echo of the command line never matches "X42=".
// The line must come: the limit only ends a hung shell, far beyond a start
// under emulation on a machine busier than its cores.
std::optional<std::string> waitFor(Session& s, const std::string& mark, std::chrono::milliseconds limit = 2min) {
  const std::string want = mark + "42=";
  auto until = Clock::now() + limit;
  while (auto line = s.Lines().RecvUntil(until)) {
    size_t at = line->Raw.find(want);
    if (at != std::string::npos) return line->Raw.substr(at + want.size());
  }
  return std::nullopt;
}

// True once the session's lines have ended, within the limit.
bool endsWithin(Session& s, std::chrono::milliseconds limit) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (!s.Lines().RecvUntil(until) && Clock::now() < until) return true;
  }
  return false;
}

std::string loginName() {
  struct passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? pw->pw_name : "";
}

TEST(LocalShell, ChoosesTheShell) {
  struct Case {
    std::string shell, envShell;
    std::set<std::string> present;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"/bin/zsh", "/bin/dash", {}, "/bin/zsh"},
      {"", "/bin/dash", {"/bin/bash"}, "/bin/dash"},
      {"", "", {"/bin/bash", "/bin/sh"}, "/bin/bash"},
      {"", "", {"/usr/bin/bash", "/bin/sh"}, "/usr/bin/bash"},
      {"", "", {"/bin/sh"}, "/bin/sh"},
      {"", "", {}, "no shell found (set $SHELL)"},
  };
  for (const auto& c : cases) {
    auto r = chooseLocalShell(c.shell, c.envShell, [&](const std::string& p) { return c.present.count(p) > 0; });
    EXPECT_EQ(r.ok() ? *r : r.error().text(), c.want);
  }
}

TEST(LocalShell, EnvironmentEntriesLastOneWins) {
  EXPECT_EQ(localEnvironment({"TERM=dumb", "A=1", "USER=x"}, "bob", {"A=2", "TERM=vt100"}),
            (std::vector<std::string>{"TERM=vt100", "A=2", "USER=bob", "TESSARN_TREL_SHELL=1", "LOGNAME=bob"}));
  EXPECT_EQ(localEnvironment({"PATH=/bin"}, "", {}),
            (std::vector<std::string>{"PATH=/bin", "TERM=xterm-256color", "TESSARN_TREL_SHELL=1"}));
}

TEST(LocalShell, RunsWithItsEnvironmentDirectoryAndSize) {
  testing::TempDir dir;
  // A home of its own: the machine's start-up files of an interactive bash
  // (which may take their time) are not what is tested.
  auto s = OpenLocal({.Shell = "/bin/bash", .Dir = dir.path(), .Env = {"EXTRA=x y", "HOME=" + dir.path()},
                      .Cols = 91, .Rows = 27});
  ASSERT_TRUE(s.ok()) << s.error().text();
  Session& sh = **s;
  EXPECT_EQ(sh.Fingerprint(), "local shell");
  ASSERT_TRUE(sh.Send("echo \"E$((7*6))=$TERM,$TESSARN_TREL_SHELL,$USER,$LOGNAME,$EXTRA,$PWD,$(tty)\"").ok());
  auto env = waitFor(sh, "E");
  ASSERT_TRUE(env.has_value());
  const std::string user = loginName();
  EXPECT_TRUE(env->starts_with("xterm-256color,1," + user + "," + user + ",x y," + dir.path() + ",/dev/pts/")) << *env;

  ASSERT_TRUE(sh.Send("echo \"S$((7*6))=$(stty size)\"").ok());
  EXPECT_EQ(waitFor(sh, "S"), "27 91");
  ASSERT_TRUE(sh.Resize(120, 40).ok());
  ASSERT_TRUE(sh.Resize(0, 50).ok()) << "nothing to do is no error";
  ASSERT_TRUE(sh.Send("echo \"S$((7*6))=$(stty size)\"").ok());
  EXPECT_EQ(waitFor(sh, "S"), "40 120");
  // The terminal is the shell's controlling terminal: /dev/tty opens.
  ASSERT_TRUE(sh.Send("echo \"J$((7*6))=$( (exec 3</dev/tty) 2>/dev/null && echo ctty || echo none)\"").ok());
  EXPECT_EQ(waitFor(sh, "J"), "ctty");
  EXPECT_TRUE(sh.Close().ok());
}

TEST(LocalShell, ExitEndsTheSessionWithoutError) {
  auto s = OpenLocal({.Shell = "/bin/sh"});
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE((*s)->Send("echo \"P$((7*6))=$$\"; exit").ok());
  auto pid = waitFor(**s, "P");
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(endsWithin(**s, 1min));
  EXPECT_FALSE((*s)->Err().has_value()) << (*s)->Err()->text();
  EXPECT_TRUE(testing::GoneWithin(std::stoi(*pid), 1min));
}

TEST(LocalShell, ExitEndsTheSessionWhileABackgroundJobHoldsTheTerminal) {
  testing::TempDir home;
  auto s = OpenLocal({.Shell = "/bin/bash", .Env = {"HOME=" + home.path()}});
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE((*s)->Send("sleep 300 & echo \"B$((7*6))=$!\"").ok());
  auto job = waitFor(**s, "B");
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE((*s)->Send("echo \"L$((7*6))=last words\"; exit").ok());
  EXPECT_EQ(waitFor(**s, "L"), "last words");
  EXPECT_TRUE(endsWithin(**s, 1min));
  EXPECT_FALSE((*s)->Err().has_value());
  EXPECT_TRUE(testing::Alive(std::stoi(*job)));
  EXPECT_TRUE((*s)->Close().ok());
  EXPECT_TRUE(testing::GoneWithin(std::stoi(*job), 1min)) << "Close ends what the shell left behind";
}

TEST(LocalShell, CloseEndsJobsThatIgnoreTheHangUp) {
  testing::TempDir home;
  auto s = OpenLocal({.Shell = "/bin/bash", .Env = {"HOME=" + home.path()}, .Title = "  "});
  ASSERT_TRUE(s.ok()) << s.error().text();
  Session& sh = **s;
  // One job in the background and one in the foreground (each a process
  // group of its own under job control), both deaf to SIGHUP.
  ASSERT_TRUE(sh.Send("sh -c 'trap \"\" HUP; exec sleep 300' & echo \"B$((7*6))=$! $$\"").ok());
  auto bg = waitFor(sh, "B");
  ASSERT_TRUE(bg.has_value());
  const pid_t job = std::stoi(bg->substr(0, bg->find(' ')));
  const pid_t shell = std::stoi(bg->substr(bg->find(' ') + 1));
  ASSERT_TRUE(sh.Send("sh -c 'trap \"\" HUP; echo \"F$((7*6))=$$\"; exec sleep 301'").ok());
  auto fg = waitFor(sh, "F");
  ASSERT_TRUE(fg.has_value());
  const pid_t front = std::stoi(*fg);
  ASSERT_TRUE(testing::Alive(job) && testing::Alive(front) && testing::Alive(shell));

  // The order is what is proved: the hang-up at once (the shell ends on it),
  // the kill of the rest 2 s later, and Close waiting for neither. The
  // bounds are far from both the moment each step needs and its failure.
  auto t0 = Clock::now();
  EXPECT_TRUE(sh.Close().ok());
  // Only the kill ends the two jobs: alive once Close has returned, Close
  // did not wait for it.
  EXPECT_TRUE(testing::Alive(job) && testing::Alive(front)) << "Close waited for the kill";
  EXPECT_TRUE(testing::GoneWithin(shell, 1min)) << "the shell ends on the hang-up";
  EXPECT_TRUE(testing::Alive(job)) << "the job was meant to outlive the hang-up";
  EXPECT_TRUE(testing::GoneWithin(job, 1min));
  EXPECT_TRUE(testing::GoneWithin(front, 1min));
  EXPECT_GE(Clock::now() - t0, 1800ms) << "the kill came before its 2 s";
  EXPECT_TRUE(testing::SessionGoneWithin(shell, 1min));
  EXPECT_TRUE(endsWithin(sh, 1min));
}

TEST(LocalShell, StartFailuresAreErrors) {
  auto s = OpenLocal({.Shell = "/nonexistent/shell"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "start /nonexistent/shell: fork/exec /nonexistent/shell: no such file or directory");
  s = OpenLocal({.Shell = "/bin/sh", .Dir = "/nonexistent/dir"});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "start /bin/sh: chdir /nonexistent/dir: no such file or directory");
}

TEST(LocalShell, ChildrenStartedMeanwhileInheritNoTerminalSide) {
  // The descriptors of a child, as `ls -l` shows their targets.
  auto ptyLinks = [] {
    testing::ProcessOptions opts;
    opts.program = "/bin/sh";
    auto r = testing::RunProcess({"-c", "ls -l /proc/$$/fd"}, opts);
    int n = 0;
    size_t pos = 0;
    while ((pos = r.out.find("/dev/p", pos)) != std::string::npos) {
      ++n;
      ++pos;
    }
    return n;
  };
  const int baseline = ptyLinks();
  std::atomic<int> leaked{0};
  {
    // Stopped and joined however the loop ends, so a failed assertion fails
    // this test instead of ending the program on a joinable thread.
    std::jthread spawner([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        if (ptyLinks() > baseline) ++leaked;
      }
    });
    for (int i = 0; i < 6; ++i) {
      auto s = OpenLocal({.Shell = "/bin/sh"});
      ASSERT_TRUE(s.ok()) << s.error().text();
      ASSERT_TRUE((*s)->Send("echo \"R$((7*6))=\"").ok());
      EXPECT_TRUE(waitFor(**s, "R").has_value());
      (void)(*s)->Close();
    }
  }
  EXPECT_EQ(leaked, 0);
}

}  // namespace
}  // namespace trel::sshx
