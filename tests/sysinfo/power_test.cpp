// Privileged execution and power actions against the stand-ins: the exact
// command lines tried, where the sudo password goes, and the fallbacks.
#include "sysinfo/power.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.hpp"
#include "sysinfo/privilege.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

const Target kLocal{"local", std::nullopt};
constexpr const char* kRightPassword = "right-pw 'q\" $(touch /tmp/trel-never)";

// A sudo stand-in script: "-n" works only when the file nopasswd exists;
// "-S -p ''" runs the command when the password line that arrived on its
// standard input is kRightPassword, else answers as sudo does.
constexpr const char* kFakeSudo = R"SH(dir=$TREL_STANDIN_DIR
case "$1" in
  -n) shift
      if [ -f "$dir/nopasswd" ]; then exec "$@"; fi
      echo "sudo: a password is required" >&2; exit 1 ;;
  -S) shift 3
      n=$(grep -c '^sudo' "$TREL_STANDIN_LOG")
      pw=$(cat "$TREL_STANDIN_STDIN/sudo.$n.stdin")
      if [ "$pw" = "$(cat "$dir/password")" ]; then exec "$@"; fi
      echo "Sorry, try again." >&2
      echo "sudo: 1 incorrect password attempt" >&2
      exit 1 ;;
esac
exit 1
)SH";

// Records every stand-in call in a fresh directory and puts a fake `id`
// first on PATH, so "root" and "not root" can both be played.
class PowerStandins : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("scripts/sudo.sh", kFakeSudo);
    dir_.Write("scripts/password", kRightPassword);
    ::mkdir(dir_.Path("stdin").c_str(), 0755);
    setenv("TREL_STANDIN_LOG", dir_.Path("log").c_str(), 1);
    setenv("TREL_STANDIN_DIR", dir_.Path("scripts").c_str(), 1);
    setenv("TREL_STANDIN_STDIN", dir_.Path("stdin").c_str(), 1);
    old_path_ = std::getenv("PATH");
    setenv("PATH", (dir_.Path("bin") + ":" + old_path_).c_str(), 1);
    Uid(1000);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("TREL_STANDIN_LOG");
    unsetenv("TREL_STANDIN_DIR");
    unsetenv("TREL_STANDIN_STDIN");
  }

  void Uid(int uid) { dir_.Write("bin/id", "#!/bin/sh\necho " + std::to_string(uid) + "\n", 0755); }
  void NoPassword() { dir_.Write("scripts/nopasswd", ""); }
  // NAME.sh answers for the stand-in NAME.
  void Script(const std::string& name, const std::string& body) { dir_.Write("scripts/" + name + ".sh", body); }

  // The recorded calls, arguments joined by blanks ('' for an empty one).
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::istringstream in(dir_.Read("log").value_or(""));
    for (std::string line; std::getline(in, line);) {
      std::string call;
      std::istringstream fields(line);
      for (std::string f; std::getline(fields, f, '\t');) {
        if (!call.empty()) call += ' ';
        call += f.empty() ? "''" : f;
      }
      calls.push_back(call);
    }
    return calls;
  }
  // What the n-th call of NAME (from 1) read on its standard input.
  std::string StdinOf(const std::string& name, int n) const {
    return dir_.Read("stdin/" + name + "." + std::to_string(n) + ".stdin").value_or("<none>");
  }
  std::string Log() const { return dir_.Read("log").value_or(""); }

  testing::TempDir dir_{"trel-power"};
  std::string old_path_;
};

using Lines = std::vector<std::string>;

TEST_F(PowerStandins, PasswordGoesToSudoOnStandardInputOnly) {
  ActionResult r = Power(kLocal, {"reboot", 0, ""}, kRightPassword, 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(Calls(), (Lines{"sudo -n true", "sudo -S -p '' sh -c systemctl reboot", "systemctl reboot"}));
  EXPECT_EQ(StdinOf("sudo", 1), "");
  EXPECT_EQ(StdinOf("sudo", 2), std::string(kRightPassword) + "\n");
  EXPECT_EQ(StdinOf("systemctl", 1), "");
  EXPECT_EQ(Log().find("right-pw"), std::string::npos);  // never an argument
  struct stat st {};
  EXPECT_NE(::stat("/tmp/trel-never", &st), 0);
}

TEST_F(PowerStandins, WrongPasswordStopsAfterTheFirstCommand) {
  ActionResult r = Power(kLocal, {"shutdown", 0, ""}, "wrong-pw", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "sudo rejected the stored password");
  EXPECT_EQ(Calls(), (Lines{"sudo -n true", "sudo -S -p '' sh -c systemctl poweroff"}));
  EXPECT_NE(r.Res.ExitCode, 0);
}

TEST_F(PowerStandins, RootOrPasswordlessHostNeverSeesThePassword) {
  Uid(0);
  ActionResult r = RunPrivileged(kLocal, "systemctl poweroff", kRightPassword, 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"systemctl poweroff"}));
  EXPECT_EQ(StdinOf("systemctl", 1), "");

  Uid(1000);
  NoPassword();
  r = RunPrivileged(kLocal, "systemctl reboot", kRightPassword, 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"systemctl poweroff", "sudo -n true", "sudo -n sh -c systemctl reboot", "systemctl reboot"}));
  EXPECT_EQ(StdinOf("sudo", 2), "");
  EXPECT_EQ(StdinOf("systemctl", 2), "");
}

TEST_F(PowerStandins, WithoutPasswordFallsBackToAPlainRun) {
  Script("systemctl", "echo 'Failed to connect to bus' >&2; exit 1\n");
  ActionResult r = Power(kLocal, {"shutdown", 0, ""}, "", 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c systemctl poweroff", "systemctl poweroff", "sudo -n sh -c shutdown -h now",
                            "shutdown -h now"}));
}

TEST_F(PowerStandins, PasswordlessSudoRunsOnce) {
  NoPassword();
  ActionResult r = RunPrivileged(kLocal, "shutdown -c", "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c shutdown -c", "shutdown -c"}));
}

TEST_F(PowerStandins, AnnouncedRebootCountsAsDone) {
  Script("systemctl", "echo 'System is REBOOTING now'; exit 1\n");
  ActionResult r = Power(kLocal, {"reboot", 0, ""}, "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c systemctl reboot", "systemctl reboot"}));
  EXPECT_EQ(r.Res.Output, "System is REBOOTING now\n");
}

TEST_F(PowerStandins, EveryFallbackFailing) {
  for (const char* name : {"systemctl", "shutdown", "poweroff"}) Script(name, "echo 'Failed to talk to init daemon.' >&2; exit 1\n");
  Script("halt", "echo 'halt: must be superuser.' >&2; echo 'second line' >&2; echo third >&2; exit 1\n");
  ActionResult r = Power(kLocal, {"shutdown", 0, ""}, "", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(),
            "shut down now failed: halt: must be superuser. / second line · tried systemctl poweroff, shutdown -h now, "
            "poweroff, halt -p · set a sudo password in Settings, or add\n"
            "  NOPASSWD: /usr/sbin/shutdown, /usr/bin/systemctl poweroff, /usr/bin/systemctl reboot\n"
            "to /etc/sudoers.d/tessarn on local");
  EXPECT_EQ(Calls().size(), 8u);  // each command under sudo -n, then plainly
  EXPECT_EQ(r.Res.ExitCode, 1);

  ActionResult plain = RunPrivileged(kLocal, "halt -p", "", 10s);
  ASSERT_TRUE(plain.Err.has_value());
  EXPECT_EQ(plain.Err->text(), "not permitted (no passwordless sudo)");
}

TEST_F(PowerStandins, DelayedActionCarriesTheQuotedMessage) {
  const std::string hostile = "it's late $(touch /tmp/trel-never) `id`; reboot";
  ActionResult r = Power(kLocal, {"reboot", 5, "  " + hostile + "\n"}, "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Log(), "sudo\t-n\tsh\t-c\tshutdown -r +5 'it'\\''s late $(touch /tmp/trel-never) `id`; reboot'\n"
                   "shutdown\t-r\t+5\t" + hostile + "\n");
  struct stat st {};
  EXPECT_NE(::stat("/tmp/trel-never", &st), 0);
}

TEST_F(PowerStandins, UnknownActionRunsNothing) {
  ActionResult r = Power(kLocal, {"frob", 0, ""}, "pw", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "unknown power action \"frob\"");
  EXPECT_EQ(Log(), "");
}

TEST_F(PowerStandins, CheckPrivilegeModes) {
  struct Case {
    int uid;
    bool nopasswd;
    std::string password;
    PrivilegeCheck want;
    Lines calls;
  };
  const Case cases[] = {
      {0, false, kRightPassword, {"root", true, "Tessarn runs as root"}, {}},
      {1000, false, kRightPassword, {"stored password", true, "the stored sudo password works"},
       {"sudo -S -p '' true"}},
      {1000, false, "nope",
       {"stored password", false, "sudo rejected the stored password — set it again in Settings"},
       {"sudo -S -p '' true"}},
      {1000, false, "",
       {"none", false, "no sudo: store the password in Settings, or add a NOPASSWD rule for shutdown/systemctl"},
       {"sudo -n true"}},
      {1000, true, "", {"passwordless sudo", true, "passwordless sudo works"}, {"sudo -n true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.Message);
    ::unlink(dir_.Path("log").c_str());
    ::unlink(dir_.Path("scripts/nopasswd").c_str());
    Uid(c.uid);
    if (c.nopasswd) NoPassword();
    PrivilegeCheck got = CheckPrivilege(kLocal, c.password, 0s);
    EXPECT_EQ(got.Mode, c.want.Mode);
    EXPECT_EQ(got.OK, c.want.OK);
    EXPECT_EQ(got.Message, c.want.Message);
    EXPECT_EQ(Calls(), c.calls);
  }
  Script("sudo", "echo 'sudo: unable to resolve host x' >&2; echo more >&2; exit 1\n");
  PrivilegeCheck got = CheckPrivilege(kLocal, "pw", 5s);
  EXPECT_EQ(got.Message, "sudo refused: sudo: unable to resolve host x");
}

TEST(PowerRequest, CommandsDescribeAndHint) {
  struct Case {
    PowerRequest req;
    std::vector<std::string> commands;
    std::string describe, hint;
  };
  const Case cases[] = {
      {{"shutdown", 0, "ignored"}, {"systemctl poweroff", "shutdown -h now", "poweroff", "halt -p"}, "shut down now",
       "halt -p"},
      {{"shutdown", -3, ""}, {"systemctl poweroff", "shutdown -h now", "poweroff", "halt -p"}, "shut down now",
       "halt -p"},
      {{"shutdown", 5, ""}, {"shutdown -h +5"}, "shut down in 5 minute(s)", "shutdown -h +5"},
      {{"reboot", 0, ""}, {"systemctl reboot", "shutdown -r now", "reboot"}, "reboot now", "reboot"},
      {{"reboot", 5, "it's late"}, {"shutdown -r +5 'it'\\''s late'"}, "reboot in 5 minute(s)",
       "shutdown -r +5 'it'\\''s late'"},
      {{"reboot", 1, "   "}, {"shutdown -r +1"}, "reboot in 1 minute(s)", "shutdown -r +1"},
      {{"cancel", 0, ""}, {"shutdown -c"}, "cancel a pending shutdown", "shutdown -c"},
      {{"cancel", 7, "x"}, {"shutdown -c"}, "cancel a pending shutdown", "shutdown -c"},
      {{"frob", 2, ""}, {}, "frob in 2 minute(s)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.describe);
    EXPECT_EQ(c.req.Commands(), c.commands);
    EXPECT_EQ(c.req.Describe(), c.describe);
    EXPECT_EQ(ScheduleHint(c.req), c.hint);
  }
}

TEST(PowerRequest, MentionsAction) {
  EXPECT_TRUE(mentionsAction("Shutdown scheduled for Tue", "shutdown"));
  EXPECT_TRUE(mentionsAction("SHUTTING DOWN", "shutdown"));
  EXPECT_TRUE(mentionsAction("Rebooting.", "reboot"));
  EXPECT_TRUE(mentionsAction("reboot scheduled", "reboot"));
  EXPECT_TRUE(mentionsAction("Shutdown canceled.", "cancel"));
  EXPECT_TRUE(mentionsAction("shutdown cancelled", "cancel"));
  EXPECT_FALSE(mentionsAction("Rebooting.", "shutdown"));
  EXPECT_FALSE(mentionsAction("shutting down", "frob"));
}

TEST(FirstLines, JoinsTheFirstLines) {
  EXPECT_EQ(firstLines("  \n a\nb\nc\n  ", 2), "a / b");
  EXPECT_EQ(firstLines("one", 3), "one");
  EXPECT_EQ(firstLines("", 2), "");
  EXPECT_EQ(firstLines("x\ny", 1), "x");
  EXPECT_EQ(firstLines("x\n\ny", 3), "x /  / y");
}

TEST(Schedule, ParseAndDescribe) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();

  EXPECT_FALSE(ParseSchedule("").Set);
  EXPECT_FALSE(ParseSchedule("NONE\n").Set);
  EXPECT_EQ(ParseSchedule("  \n").Describe(), "nothing scheduled");

  Schedule s = ParseSchedule("MODE=reboot\nUSEC=0\n");
  EXPECT_TRUE(s.Set);
  EXPECT_EQ(s.Mode, "reboot");
  EXPECT_TRUE(s.At.IsZero());
  EXPECT_EQ(s.Describe(), "reboot scheduled");

  EXPECT_EQ(ParseSchedule("MODE=poweroff").Describe(), "shut down scheduled");
  EXPECT_EQ(ParseSchedule("garbage without equals").Describe(), "shut down scheduled");
  EXPECT_TRUE(ParseSchedule("MODE=reboot\nUSEC=abc\n").At.IsZero());

  s = ParseSchedule(" MODE = x \nUSEC= 1797372300000000 \nWALL_MESSAGE=bye\nMODE=PowerOff\n");
  EXPECT_EQ(s.Mode, "poweroff");
  EXPECT_EQ(s.At.unix_nanos, 1797372300LL * 1'000'000'000);
  base::Time now = s.At;
  now.unix_nanos -= (299LL * 1000 + 400) * 1'000'000;  // 4m59.4s before
  EXPECT_EQ(s.Describe(now), "shut down scheduled for 22:05:00 (in 4m59s)");

  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(Schedule, UnreachableHostHasNothingPending) {
  config::Device dev;
  dev.Name = "gone";
  dev.Host = "127.0.0.1";
  dev.Port = 1;
  dev.Type = "server";
  dev.User = "nobody";
  EXPECT_FALSE(ScheduledShutdown(Target{"gone", dev}).Set);
}

}  // namespace
}  // namespace trel::sysinfo
