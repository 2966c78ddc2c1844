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

#include "sshx/ssh.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/privilege.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// Target with no device: the tests run its commands here, through the fixture's recorded programs,
// so every command line shows up in Calls() and Log().
const Target kLocal{"local", std::nullopt};
// The only password the scripted sudo accepts; any other, such as "wrong-pw", makes it fail.
constexpr const char* kRightPassword = testing::StandinHost::kPassword;

// Every stand-in call recorded in a fresh directory, a scripted sudo and a
// fake `id` (not root unless a test says so).
class PowerStandins : public ::testing::Test {
 protected:
  // Apply runs before each test body, so Uid, NoPassword and Script in a test change a host that
  // is already in place.
  void SetUp() override { host_.Apply(); }

  void Uid(int uid) { host_.Uid(uid); }
  void NoPassword() { host_.NoPasswordNeeded(); }
  void Script(const std::string& name, const std::string& body) { host_.Script(name, body); }
  // Each recorded command line in call order, across all programs, with its arguments joined by
  // spaces; Log() gives the same runs raw, one line each with tab-separated arguments.
  std::vector<std::string> Calls() const { return host_.Calls(); }
  // What the n-th run of that program read on standard input, counting from 1 per program name:
  // with a password, sudo run 1 is the `sudo -n true` probe and run 2 is the `sudo -S` call.
  std::string StdinOf(const std::string& name, int n) const { return host_.StdinOf(name, n); }
  std::string Log() const { return host_.Log(); }

  testing::StandinHost host_;
};

using Lines = std::vector<std::string>;

// With a password and a non-root uid, Power first probes `sudo -n true`; that fails because the
// scripted sudo wants a password. It then sends the password with a newline on sudo's standard
// input only. The command sudo starts reads nothing, and the password appears in no argument list.
// The stat call checks that the path the delayed-action test's message names was never created.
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

// After `sudo -S` rejects the password, no fallback such as `shutdown -h now` is tried, and sudo's
// non-zero exit code stays in the result.
TEST_F(PowerStandins, WrongPasswordStopsAfterTheFirstCommand) {
  ActionResult r = Power(kLocal, {"shutdown", 0, ""}, "wrong-pw", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "sudo rejected the stored password");
  EXPECT_EQ(r.Reason, ActionReason::kPasswordRejected);
  EXPECT_EQ(Calls(), (Lines{"sudo -n true", "sudo -S -p '' sh -c systemctl poweroff"}));
  EXPECT_NE(r.Res.ExitCode, 0);
}

// As uid 0 the command runs directly and sudo is never called. The log is not cleared between the
// two halves, so the second expected list starts with the first call. As uid 1000 with
// passwordless sudo, the probe succeeds and `sudo -n` is used, so neither sudo (its run 2) nor
// systemctl (its run 2) reads anything.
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

// With an empty password there is no probe. Each fallback is tried under `sudo -n`, which is
// refused, and then plainly. The scripted systemctl fails, but the plain `shutdown -h now`
// succeeds, so the chain stops there without an error.
TEST_F(PowerStandins, WithoutPasswordFallsBackToAPlainRun) {
  Script("systemctl", "echo 'Failed to connect to bus' >&2; exit 1\n");
  ActionResult r = Power(kLocal, {"shutdown", 0, ""}, "", 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c systemctl poweroff", "systemctl poweroff", "sudo -n sh -c shutdown -h now",
                            "shutdown -h now"}));
}

// An empty password with passwordless sudo skips the probe. The `sudo -n` run succeeds, so no
// plain retry follows.
TEST_F(PowerStandins, PasswordlessSudoRunsOnce) {
  NoPassword();
  ActionResult r = RunPrivileged(kLocal, "shutdown -c", "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c shutdown -c", "shutdown -c"}));
}

// systemctl exits 1, but its output announces the reboot (see mentionsAction), so the action
// counts as done, no further fallback runs, and that output is kept.
TEST_F(PowerStandins, AnnouncedRebootCountsAsDone) {
  Script("systemctl", "echo 'System is REBOOTING now'; exit 1\n");
  ActionResult r = Power(kLocal, {"reboot", 0, ""}, "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Calls(), (Lines{"sudo -n sh -c systemctl reboot", "systemctl reboot"}));
  EXPECT_EQ(r.Res.Output, "System is REBOOTING now\n");
}

// All four fallbacks fail, each once under `sudo -n` and once plainly: 4 × 2 = 8 calls. The error
// text is built from the description, the first two stderr lines of the last command (firstLines
// with 2 drops "third"), the list of commands tried and the sudoers hint. The exit code is the
// last command's.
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
  EXPECT_EQ(r.Reason, ActionReason::kNoPrivilege);
  EXPECT_EQ(Calls().size(), 8u);  // each command under sudo -n, then plainly
  EXPECT_EQ(r.Res.ExitCode, 1);

  // A lone RunPrivileged with no password has no fallback list, so its error is the short generic
  // one.
  ActionResult plain = RunPrivileged(kLocal, "halt -p", "", 10s);
  ASSERT_TRUE(plain.Err.has_value());
  EXPECT_EQ(plain.Err->text(), "not permitted (no passwordless sudo)");
  EXPECT_EQ(plain.Reason, ActionReason::kNoPrivilege);
}

// The message is trimmed of its surrounding whitespace and single-quoted for `sh -c`, with each '
// written as '\''. shutdown therefore receives the message verbatim as its fourth argument, and
// the stat check shows that the $(...) inside was never run.
TEST_F(PowerStandins, DelayedActionCarriesTheQuotedMessage) {
  const std::string hostile = "it's late $(touch /tmp/trel-never) `id`; reboot";
  ActionResult r = Power(kLocal, {"reboot", 5, "  " + hostile + "\n"}, "", 10s);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(Log(), "sudo\t-n\tsh\t-c\tshutdown -r +5 'it'\\''s late $(touch /tmp/trel-never) `id`; reboot'\n"
                   "shutdown\t-r\t+5\t" + hostile + "\n");
  struct stat st {};
  EXPECT_NE(::stat("/tmp/trel-never", &st), 0);
}

// An unknown action is rejected before any program runs, so even the password probe is skipped and
// the log stays empty.
TEST_F(PowerStandins, UnknownActionRunsNothing) {
  ActionResult r = Power(kLocal, {"frob", 0, ""}, "pw", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "unknown power action \"frob\"");
  EXPECT_EQ(Log(), "");
}

// Root needs no command. Otherwise a non-empty password is checked with `sudo -S -p '' true` and
// an empty one with `sudo -n true`. Only the empty-password case can succeed, and only when
// passwordless sudo is set.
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
       {"stored password", false, "sudo rejected the stored password — set it again in Settings",
        ActionReason::kPasswordRejected},
       {"sudo -S -p '' true"}},
      {1000, false, "",
       {"none", false, "no sudo: store the password in Settings, or add a NOPASSWD rule for shutdown/systemctl",
        ActionReason::kNoPrivilege},
       {"sudo -n true"}},
      {1000, true, "", {"passwordless sudo", true, "passwordless sudo works"}, {"sudo -n true"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want.Message);
    // Each case clears the log and removes the nopasswd marker, so it starts from
    // password-required sudo whatever the previous case set; Uid is set again for the same reason.
    host_.ClearLog();
    ::unlink(host_.dir().Path("scripts/nopasswd").c_str());
    Uid(c.uid);
    if (c.nopasswd) NoPassword();
    PrivilegeCheck got = CheckPrivilege(kLocal, c.password, 0s);
    EXPECT_EQ(got.Mode, c.want.Mode);
    EXPECT_EQ(got.OK, c.want.OK);
    EXPECT_EQ(got.Message, c.want.Message);
    EXPECT_EQ(got.Reason, c.want.Reason);
    EXPECT_EQ(Calls(), c.calls);
  }
  // A sudo that fails for another reason: only the first stderr line is kept, after "sudo refused:
  // ". The uid is still 1000 from the last case.
  Script("sudo", "echo 'sudo: unable to resolve host x' >&2; echo more >&2; exit 1\n");
  PrivilegeCheck got = CheckPrivilege(kLocal, "pw", 5s);
  EXPECT_EQ(got.Message, "sudo refused: sudo: unable to resolve host x");
}

// For shutdown and reboot, a delay of 0 or less gives the immediate fallback chain and ignores the
// message. A positive delay gives one `shutdown -h|-r +N` with the message quoted, or dropped if
// it is only whitespace. cancel ignores both delay and message. ScheduleHint is the last command
// of the list, "" for an unknown action, whose Describe still uses the raw name.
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

// Case is ignored, "shutting down" counts for shutdown, "rebooting" for reboot, and both spellings
// of canceled count for cancel; an unknown action matches nothing.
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

// The text is trimmed as a whole, then at most n lines are joined with " / ". A blank line inside
// is kept as an empty part, which is why "x /  / y" has two spaces.
TEST(FirstLines, JoinsTheFirstLines) {
  EXPECT_EQ(firstLines("  \n a\nb\nc\n  ", 2), "a / b");
  EXPECT_EQ(firstLines("one", 3), "one");
  EXPECT_EQ(firstLines("", 2), "");
  EXPECT_EQ(firstLines("x\ny", 1), "x");
  EXPECT_EQ(firstLines("x\n\ny", 3), "x /  / y");
}

// TZ is forced to UTC so the clock time in Describe is fixed, then restored or unset afterwards;
// tzset makes each change take effect.
TEST(Schedule, ParseAndDescribe) {
  const char* old_tz = std::getenv("TZ");
  std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();

  // Empty text, whitespace or NONE means nothing is scheduled. Other text counts as scheduled, and
  // any mode but reboot is described as a shut down.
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

  // Keys and values are trimmed, the later MODE wins and is lowercased, and USEC is in
  // microseconds: 1797372300000000 µs × 1000 gives the nanoseconds.
  s = ParseSchedule(" MODE = x \nUSEC= 1797372300000000 \nWALL_MESSAGE=bye\nMODE=PowerOff\n");
  EXPECT_EQ(s.Mode, "poweroff");
  EXPECT_EQ(s.At.unix_nanos, 1797372300LL * 1'000'000'000);
  // 300 s minus 0.6 s leaves 4m59.4s, which Describe shows truncated as 4m59s.
  base::Time now = s.At;
  now.unix_nanos -= (299LL * 1000 + 400) * 1'000'000;  // 4m59.4s before
  EXPECT_EQ(s.Describe(now), "shut down scheduled for 22:05:00 (in 4m59s)");

  if (old_tz) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Port 1 on loopback refuses the connection; ScheduledShutdown reports nothing pending instead of
// an error.
TEST(Schedule, UnreachableHostHasNothingPending) {
  config::Device dev;
  dev.Name = "gone";
  dev.Host = "127.0.0.1";
  dev.Port = 1;
  dev.Type = "server";
  dev.User = "nobody";
  EXPECT_FALSE(ScheduledShutdown(Target{"gone", dev}).Set);
}

// Real sudo on a server reached over the real sshd; what it runs as root
// resolves to the stand-ins.
class PowerOverSSH : public ::testing::Test {
 protected:
  // The known-hosts file is switched to the test's own directory before the first ssh connection,
  // which the target built next will use.
  void SetUp() override {
    auto h = testing::SudoHost::Start();
    ASSERT_TRUE(h.ok()) << h.error().text();
    host_ = std::move(*h);
    sshx::SetKnownHostsFile(dir_.Path("known_hosts"));
    target_ = Target{"sudohost", host_->Device()};
  }
  testing::TempDir dir_{"trel-power-ssh"};
  std::unique_ptr<testing::SudoHost> host_;
  Target target_;
};

// The recorded call joins shutdown's arguments with spaces, so the message shows unquoted. In the
// second command, a leading "\n" is added so the match also works when uid=0 is the very first
// line.
TEST_F(PowerOverSSH, CorrectPasswordRunsTheCommandAsRoot) {
  PrivilegeCheck chk = CheckPrivilege(target_, testing::kSudoPassword, 15s);
  EXPECT_EQ(chk.Mode, "stored password");
  EXPECT_TRUE(chk.OK) << chk.Message;

  ActionResult r = Power(target_, {"shutdown", 5, "bye now"}, testing::kSudoPassword, 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text() << "\n" << r.Res.Output;
  EXPECT_EQ(host_->Calls(), Lines{"shutdown -h +5 bye now"});

  host_->ClearLog();
  r = RunPrivileged(target_, "echo uid=$(id -u)", testing::kSudoPassword, 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  // sudo may warn first (an unresolvable host name, say).
  EXPECT_NE(("\n" + r.Res.Output).find("\nuid=0\n"), std::string::npos) << r.Res.Output;
}

// Power stops at the first, rejected sudo call with exit code 1, and no recorded program is
// reached.
TEST_F(PowerOverSSH, WrongPasswordIsRejectedAfterTheFirstCommand) {
  PrivilegeCheck chk = CheckPrivilege(target_, "not-the-password", 15s);
  EXPECT_EQ(chk.Mode, "stored password");
  EXPECT_FALSE(chk.OK);
  EXPECT_EQ(chk.Message, "sudo rejected the stored password — set it again in Settings");

  ActionResult r = Power(target_, {"reboot", 0, ""}, "not-the-password", 20s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "sudo rejected the stored password");
  EXPECT_EQ(r.Res.ExitCode, 1);
  EXPECT_TRUE(host_->Calls().empty());
}

// With no password the check reports "none", and RunPrivileged falls back to a plain run as the
// login user. A plain run that exits non-zero (4 here) turns into the generic "not permitted"
// error.
TEST_F(PowerOverSSH, WithoutPasswordSudoRefusesAndThePlainRunIsTaken) {
  PrivilegeCheck chk = CheckPrivilege(target_, "", 15s);
  EXPECT_EQ(chk.Mode, "none");
  EXPECT_FALSE(chk.OK);

  ActionResult r = RunPrivileged(target_, "echo plain $(id -un)", "", 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Res.Output, std::string("plain ") + testing::kSudoUser + "\n");

  r = RunPrivileged(target_, "echo plain; exit 4", "", 20s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "not permitted (no passwordless sudo)");
  EXPECT_TRUE(host_->Calls().empty());
}

}  // namespace
}  // namespace trel::sysinfo
