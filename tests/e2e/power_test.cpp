// The power command of the real binary against the stand-ins: confirmation,
// the commands it runs, its history entry, status output and exit statuses.
#include <gtest/gtest.h>
#include <time.h>

#include <string>
#include <vector>

#include "config/store.hpp"
#include "support/process.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

using Lines = std::vector<std::string>;

// Runs the real binary's power subcommand with a StandinHost supplying the environment, and checks
// its exact output, the calls host_ logged, and the history entries read back from the
// configuration store. Every test goes through PowerCommand, which points the child's
// TESSARN_TREL_HOME at a private directory, so history() and storePassword() open the same store
// the binary writes. The cases cover confirmation, sudo and the plain fallback, failure reporting,
// usage errors and status output. kWhatNow is the hint that follows an error message on standard
// error.
constexpr const char* kWhatNow =
    "\nwhat now?  tessarn-trel power status   shows what is pending and\n"
    "           whether this install is allowed to run it\n";

class PowerCommand : public ::testing::Test {
 protected:
  // Prepends "power" to args. When input is nullopt no text is given to the child, and the
  // confirmation table treats that as a refusal.
  ProcessResult power(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
    ProcessOptions o;
    o.env = host_.Environment();
    o.env["TESSARN_TREL_HOME"] = home_.path();
    o.stdin_text = std::move(input);
    o.timeout = std::chrono::milliseconds(60000);
    std::vector<std::string> all{"power"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all, o);
  }
  // Opens the store afresh on each call, so it sees entries the binary wrote since the last read.
  // If opening fails, it records a non-fatal failure and returns an empty list, so size
  // comparisons still run.
  std::vector<config::HistoryEntry> history() {
    auto store = config::Store::Open(home_.path());
    EXPECT_TRUE(store.ok());
    return store.ok() ? (*store)->History() : std::vector<config::HistoryEntry>{};
  }
  // An ASSERT failing here returns only from this helper. SudoSecret is written through
  // SetSettings into the store the binary will read.
  void storePassword(const std::string& pw) {
    auto store = config::Store::Open(home_.path());
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->SetSettings([&](config::Settings& s) { s.SudoSecret = pw; }).ok());
  }

  // The same directory serves as the child's home and as the store read by history().
  TempDir home_{"trel-power-home"};
  StandinHost host_;
};

TEST_F(PowerCommand, ConfirmationDecides) {
  const std::string prompt = "about to reboot now on local\ncommand: reboot\ntype 'yes' to continue: ";
  struct Case {
    std::optional<std::string> input;
    bool runs;
  };
  // The answer counts only if its first word is "yes" in any case, after leading spaces are
  // skipped: "YES" and "  yes please" run, while "yess" and "y" do not. Either way the exit status
  // is 0.
  const Case cases[] = {
      {"no\n", false}, {"\n", false}, {std::nullopt, false}, {"yess\n", false}, {"y\n", false},
      {"YES\n", true}, {"  yes please\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.value_or("<closed>"));
    host_.ClearLog();
    const size_t before = history().size();
    ProcessResult r = power({"reboot"}, c.input);
    EXPECT_EQ(r.status, 0) << r.Describe();
    if (c.runs) {
      EXPECT_EQ(r.out, prompt + "reboot now accepted\n");
      // The default sudo runs its command, so systemctl is logged right after it.
      EXPECT_EQ(host_.Calls(), (Lines{"sudo -n sh -c systemctl reboot", "systemctl reboot"}));
      EXPECT_EQ(history().size(), before + 1);
    } else {
      EXPECT_EQ(r.out, prompt + "aborted\n");
      EXPECT_TRUE(host_.Calls().empty());
      EXPECT_EQ(history().size(), before);
    }
  }
}

TEST_F(PowerCommand, DelayedShutdownRecordsAndQuotesTheMessage) {
  // The failing sudo makes the binary run shutdown directly, so the log holds both calls.
  host_.Script("sudo", "exit 1\n");  // no passwordless sudo: the plain run follows
  host_.Script("shutdown", "echo 'Shutdown scheduled for Tue 22:10:00 UTC, use shutdown -c to cancel.'\n");
  ProcessResult r = power({"shutdown", "--in", "5", "--yes", "--message", "it's late; $(touch /tmp/trel-never)"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // find returns the index of "accepted"; adding 9 keeps its 8 letters plus the newline and drops
  // whatever follows.
  EXPECT_EQ(r.out.substr(0, r.out.find("accepted") + 9),
            "Shutdown scheduled for Tue 22:10:00 UTC, use shutdown -c to cancel.\nshut down in 5 minute(s) accepted\n");
  // The log separates arguments with tabs. In the sudo form the message is single-quoted, with
  // each ' written as '\'', so $(...) stays literal. The direct run gets the message as one
  // argument.
  EXPECT_EQ(host_.Log(),
            "sudo\t-n\tsh\t-c\tshutdown -h +5 'it'\\''s late; $(touch /tmp/trel-never)'\n"
            "shutdown\t-h\t+5\tit's late; $(touch /tmp/trel-never)\n");
  auto h = history();
  ASSERT_EQ(h.size(), 1u);
  // The recorded command keeps --in but drops --yes and --message.
  EXPECT_EQ(h[0].Command, "power shutdown --in 5");
  EXPECT_EQ(h[0].Source, "power");
  EXPECT_EQ(h[0].Status, "ok");
  EXPECT_EQ(h[0].Device, "local");
  EXPECT_EQ(h[0].Host, "local");
  EXPECT_EQ(h[0].ExitCode, 0);
  EXPECT_EQ(h[0].Output, "Shutdown scheduled for Tue 22:10:00 UTC, use shutdown -c to cancel.");
}

TEST_F(PowerCommand, CancelPrintsThePhraseOnly) {
  ProcessResult r = power({"cancel", "--yes"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out, "cancel a pending shutdown accepted\n");
  EXPECT_EQ(host_.Calls(), (Lines{"sudo -n sh -c shutdown -c", "shutdown -c"}));
  EXPECT_EQ(history().at(0).Command, "power cancel");
}

// With sudo and all three commands failing, the error names the last reason and every command
// tried.
TEST_F(PowerCommand, FailureReportsTheReasonAndLeavesHistory) {
  host_.Script("sudo", "echo 'sudo: a password is required' >&2; exit 1\n");
  for (const char* name : {"systemctl", "shutdown"}) host_.Script(name, "echo 'Failed to talk to init daemon.' >&2; exit 1\n");
  host_.Script("reboot", "echo 'reboot: must be superuser.' >&2; exit 1\n");
  ProcessResult r = power({"restart", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string err =
      "reboot now failed: reboot: must be superuser. · tried systemctl reboot, shutdown -r now, reboot · set a sudo "
      "password in Settings, or add\n"
      "  NOPASSWD: /usr/sbin/shutdown, /usr/bin/systemctl poweroff, /usr/bin/systemctl reboot\n"
      "to /etc/sudoers.d/tessarn on local";
  // History keeps the error text without the "error: " prefix, the echoed stderr line or the hint.
  EXPECT_EQ(r.err, "error: " + err + "\nreboot: must be superuser.\n" + kWhatNow);
  auto h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].Status, "error");
  EXPECT_EQ(h[0].Output, err);
  EXPECT_EQ(h[0].ExitCode, 1);
  // "restart" is recorded under the name "reboot".
  EXPECT_EQ(h[0].Command, "power reboot");
}

TEST_F(PowerCommand, StoredPasswordTravelsOnStandardInputOnly) {
  storePassword(StandinHost::kPassword);
  ProcessResult r = power({"off", "--yes"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // sudo -n true fails against the stored password, so the binary sends the password on sudo's
  // standard input with -S and an empty prompt. StdinOf("sudo", 2) reads the input of the second
  // sudo call.
  EXPECT_EQ(host_.Calls(), (Lines{"sudo -n true", "sudo -S -p '' sh -c systemctl poweroff", "systemctl poweroff"}));
  EXPECT_EQ(host_.StdinOf("sudo", 2), std::string(StandinHost::kPassword) + "\n");
  EXPECT_EQ(host_.StdinOf("systemctl", 1), "");
  EXPECT_EQ(host_.Log().find("right-pw"), std::string::npos);

  // A rejected password stops the run before systemctl is reached.
  storePassword("wrong");
  host_.ClearLog();
  r = power({"poweroff", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "error: sudo rejected the stored password\n");
  EXPECT_EQ(host_.Calls(), (Lines{"sudo -n true", "sudo -S -p '' sh -c systemctl poweroff"}));
}

TEST_F(PowerCommand, UsageAndFlagErrors) {
  const std::string usage = "error: usage: tessarn-trel power shutdown|reboot|cancel|status [--in MIN] [--yes]\n";
  // The action must match exactly, so "Reboot", an empty word, a missing action and a flag alone
  // all give the usage line and status 1.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"frob"}, {"Reboot"}, {""}, {"--yes"}}) {
    ProcessResult r = power(args);
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err, usage);
  }
  // A flag that fails to parse exits with 2 rather than 1.
  ProcessResult r = power({"--in", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "invalid value \"x\" for flag -in: parse error");
  // An unknown device is rejected before any command runs or any history entry is written.
  r = power({"reboot", "--device", "nope", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no device named \"nope\"\n");
  EXPECT_TRUE(host_.Calls().empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(PowerCommand, StatusInTextAndJSON) {
  // As uid 0 the planned command is halt -p and privilege is reported as root.
  host_.Uid(0);
  ProcessResult r = power({"status"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.substr(r.out.find("privilege")),
            "privilege   root — Tessarn runs as root\nplanned     halt -p\n");
  EXPECT_EQ(r.out.substr(0, 24), "host        local\npendin");
  EXPECT_EQ(r.err, "");

  host_.Uid(1000);
  host_.Script("sudo", "echo 'sudo: a password is required' >&2; exit 1\n");
  // "check" with --json exits 1 when the install is not allowed to act. The keys are asserted in
  // alphabetical order.
  r = power({"check", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.substr(0, 23), "{\"allowed\":false,\"at\":\"");
  EXPECT_NE(r.out.find("\"detail\":\"no sudo: store the password in Settings, or add a NOPASSWD rule for "
                       "shutdown/systemctl\",\"host\":\"local\",\"mode\":\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"planned\":\"halt -p\",\"privilege\":\"none\"}\n"), std::string::npos) << r.out;

  // "pending" prints the text report and adds the warning on stderr.
  r = power({"pending"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nthis install cannot act: power, services and wi-fi changes will fail\n");
  EXPECT_NE(r.out.find("privilege   none — no sudo: store"), std::string::npos);
  EXPECT_TRUE(history().empty());
}

// A schedule file of systemd's is staged in a private mount namespace, so
// that the pending line can be seen without touching the machine's /run.
TEST_F(PowerCommand, PendingScheduleAfterADelayedAction) {
  // Skips the test where unshare cannot mount a private /run.
  ProcessOptions probe;
  probe.program = "unshare";
  ProcessResult p = RunProcess({"-m", "sh", "-c", "mount -t tmpfs tmpfs /run"}, probe);
  if (p.status != 0) GTEST_SKIP() << "no private mount namespace here: " << p.Describe();

  // This is now plus 300 seconds, in microseconds; a clock at 1000 s gives 1300000000.
  const long long at_usec = (static_cast<long long>(::time(nullptr)) + 300) * 1000000LL;
  // Inside sh -c, "sh" becomes $0 and the remaining words become $@, so the exec replaces the
  // staging shell with the binary.
  const std::string stage = "mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/shutdown && printf 'USEC=" +
                            std::to_string(at_usec) +
                            "\\nMODE=poweroff\\n' > /run/systemd/shutdown/scheduled && exec \"$@\"";
  ProcessOptions o;
  o.program = "unshare";
  o.env = host_.Environment();
  o.env["TESSARN_TREL_HOME"] = home_.path();
  o.env["TZ"] = "UTC";
  o.timeout = std::chrono::milliseconds(60000);
  ProcessResult r = RunProcess({"-m", "sh", "-c", stage, "sh", TREL_BINARY, "power", "shutdown", "--in", "5", "--yes"}, o);
  ASSERT_EQ(r.status, 0) << r.Describe();
  const std::string head = "shut down in 5 minute(s) accepted\npending:  shut down scheduled for ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  // A second may pass between staging and reading, so 4m5x is accepted as well as 5m0s.
  EXPECT_TRUE(r.out.find("(in 5m0s)\n") != std::string::npos || r.out.find("(in 4m5") != std::string::npos) << r.out;

  // Each run stages a fresh namespace, so the schedule file is present again for cancel and for
  // status.
  r = RunProcess({"-m", "sh", "-c", stage, "sh", TREL_BINARY, "power", "cancel", "--yes"}, o);
  EXPECT_EQ(r.out, "cancel a pending shutdown accepted\n");

  r = RunProcess({"-m", "sh", "-c", stage, "sh", TREL_BINARY, "power", "status", "--json"}, o);
  EXPECT_NE(r.out.find("\"mode\":\"poweroff\",\"pending\":true"), std::string::npos) << r.out;
  // The timestamp is checked only by its leading "20" and by the Z that ends it before "detail".
  EXPECT_NE(r.out.find("\"at\":\"20"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Z\",\"detail\""), std::string::npos) << r.out;
}

}  // namespace
}  // namespace trel::testing
