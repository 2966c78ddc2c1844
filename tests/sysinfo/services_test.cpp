// Systemd services: the unit-name check, the listing parser and its order,
// and the commands run on this machine (through the stand-ins) and on a
// real sshd.
#include "sysinfo/services.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/quote.hpp"
#include "sshx/ssh.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Target with no device: its commands run here, through the fixture's recorded programs.
const Target kLocal{"local", std::nullopt};

// What systemctl prints when systemd is not the init system.
constexpr const char* kNoSystemd =
    "echo \"System has not been booted with systemd as init system (PID 1). Can't operate.\" >&2\n"
    "echo 'Failed to connect to bus: Host is down' >&2\nexit 1\n";

// Reads PID 1's command name, so ListStatusAndLogs can pick which listing result to expect.
bool systemdRuns() {
  std::ifstream f("/proc/1/comm");
  std::string comm;
  std::getline(f, comm);
  return comm == "systemd";
}

// Failed in either field gives failed and key 0. Active with running or exited gives running and
// key 1. Activating or deactivating gives starting or stopping and key 2. Inactive or empty gives
// stopped, and other active values pass through as the state, all with key 3.
TEST(Service, StateAndSortKey) {
  struct Case {
    std::string active, sub, state;
    int key;
  };
  const Case cases[] = {
      {"failed", "failed", "failed", 0},     {"active", "failed", "failed", 0},
      {"active", "running", "running", 1},   {"active", "exited", "running", 1},
      {"activating", "start", "starting", 2}, {"deactivating", "stop", "stopping", 2},
      {"inactive", "dead", "stopped", 3},    {"", "", "stopped", 3},
      {"reloading", "reload", "reloading", 3}, {"maintenance", "x", "maintenance", 3},
  };
  for (const Case& c : cases) {
    Service s;
    s.Active = c.active;
    s.Sub = c.sub;
    EXPECT_EQ(s.State(), c.state) << c.active << "/" << c.sub;
    EXPECT_EQ(s.SortKey(), c.key) << c.active << "/" << c.sub;
  }
}

// The name is trimmed first and may be at most 80 characters of ASCII letters, digits and @ : + _
// - . characters. It may not contain "..", or start with '-', so it cannot be read as an option
// after trimming. Spaces, quotes, shell syntax, newlines and non-ASCII bytes are refused.
TEST(ValidUnit, Cases) {
  struct Case {
    std::string name;
    bool ok;
  };
  const Case cases[] = {
      {"ssh.service", true},
      {"  ssh.service \t", true},
      {"getty@tty1.service", true},
      {"sys-fs-fuse-connections.mount", true},
      {"a:b+c_d-e.service", true},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"", false},
      {"   ", false},
      {"../etc", false},
      {"a..service", false},
      {"-H", false},  // an option to systemctl, not a unit
      {"--root=/tmp", false},
      {" -x.service", false},
      {"ssh service", false},
      {"ssh;reboot", false},
      {"$(reboot)", false},
      {"a'b", false},
      {"ssh.service\nreboot", false},
      {"caf\xc3\xa9.service", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUnit(c.name), c.ok) << c.name;
}

// Lines before the marker line are "unit load active sub description", and runs of whitespace in
// the description become single spaces. Units not ending in .service and lines with fewer than
// four fields are dropped. Lines after the marker mark units enabled, and blank lines are skipped.
// The order is SortKey, then unit name: alpha and cron (0), boot, ssh and zeta (1), down and net
// (2), old (3).
TEST(ParseServices, FieldsEnabledAndOrder) {
  const std::string out =
      "zeta.service loaded active running Zeta\n"
      "ssh.service loaded active running OpenBSD   Secure Shell\tserver\n"
      "cron.service loaded failed failed Regular background program processing daemon\n"
      "apt.timer loaded active waiting Daily apt\n"
      "dbus.socket loaded active running D-Bus Socket\n"
      "short.service loaded active\n"
      "boot.service loaded active exited\n"
      "alpha.service loaded active failed Alpha\n"
      "net.service loaded activating start Net\n"
      "down.service loaded deactivating stop Down\n"
      "old.service not-found inactive dead old.service\n"
      "@@enabled\n"
      "ssh.service enabled enabled\n"
      "\n"
      "   \n"
      "cron.service enabled enabled\n";
  auto got = parseServices(out, std::nullopt);
  ASSERT_TRUE(got.ok()) << got.error().text();
  Lines units;
  for (const Service& s : *got) units.push_back(s.Unit);
  EXPECT_EQ(units, (Lines{"alpha.service", "cron.service", "boot.service", "ssh.service", "zeta.service",
                          "down.service", "net.service", "old.service"}));
  const Service& ssh = (*got)[3];
  EXPECT_EQ(ssh.Load, "loaded");
  EXPECT_EQ(ssh.Active, "active");
  EXPECT_EQ(ssh.Sub, "running");
  EXPECT_EQ(ssh.Description, "OpenBSD Secure Shell server");
  EXPECT_EQ(ssh.State(), "running");
  EXPECT_EQ(ssh.SortKey(), 1);
  EXPECT_TRUE(ssh.Enabled);
  EXPECT_EQ(ssh.EnabledRaw, "enabled");
  EXPECT_TRUE((*got)[1].Enabled);
  EXPECT_FALSE((*got)[0].Enabled);
  EXPECT_EQ((*got)[0].EnabledRaw, "");
  EXPECT_EQ((*got)[2].Description, "");
}

// 37 and 97 are coprime, so (i × 37) % 97 names each of 0..96 once in scrambled order. The
// description keeps i, and substr(5) skips "Unit ", so each service's fields can be matched after
// sorting.
TEST(ParseServices, LongListingIsOrderedAndComplete) {
  const char* const states[] = {"active running", "inactive dead", "failed failed", "activating start",
                                "active exited", "deactivating stop", "active failed"};
  std::string out;
  Lines want;
  for (int i = 0; i < 97; ++i) {
    const std::string unit = "u" + std::to_string((i * 37) % 97) + ".service";
    out += unit + " loaded " + states[i % 7] + " Unit " + std::to_string(i) + "\n";
    want.push_back(unit);
  }
  auto got = parseServices(out, std::nullopt);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), want.size());
  Lines units;
  for (size_t i = 0; i < got->size(); ++i) {
    const Service& s = (*got)[i];
    units.push_back(s.Unit);
    // Each service keeps its own fields through the reordering.
    const int n = std::stoi(s.Description.substr(5));
    EXPECT_EQ(s.Unit, "u" + std::to_string((n * 37) % 97) + ".service");
    if (i > 0) {
      const Service& p = (*got)[i - 1];
      EXPECT_TRUE(p.SortKey() < s.SortKey() || (p.SortKey() == s.SortKey() && p.Unit < s.Unit))
          << p.Unit << " before " << s.Unit;
    }
  }
  std::sort(units.begin(), units.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(units, want);
}

TEST(ParseServices, MarkerOnlyAsItsOwnLine) {
  // A description holding the marker's text does not end the listing.
  auto got = parseServices(
      "a.service loaded active running says @@enabled here\nb.service loaded active running B\n@@enabled\n"
      "b.service enabled enabled\n",
      std::nullopt);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Description, "says @@enabled here");
  EXPECT_FALSE((*got)[0].Enabled);
  EXPECT_TRUE((*got)[1].Enabled);

  // No marker at all: everything is the unit listing, nothing is enabled.
  got = parseServices("a.service loaded active running A\n", std::nullopt);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_FALSE((*got)[0].Enabled);
}

// Escape and other control characters, including a two-byte C1 one, are removed from the unit and
// the description, and the printable rest is kept.
TEST(ParseServices, HostTextLosesControlCharacters) {
  auto got = parseServices("x\033[2J.service loaded active running Evil\033]0;title\007 \xc2\x9b" "31m red\n",
                           std::nullopt);
  ASSERT_TRUE(got.ok());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Unit, "x[2J.service");
  EXPECT_EQ((*got)[0].Description, "Evil]0;title 31m red");
}

// The error depends only on the unit listing before the marker being empty. With a run error it
// reads "systemctl unavailable: …" and keeps that error as its cause. Without one it reads
// "systemctl returned nothing".
TEST(ParseServices, NothingListedIsAnError) {
  struct Case {
    std::string output;
    std::optional<base::Error> run_err;
    std::string want;
  };
  const Case cases[] = {
      {"", std::nullopt, "systemctl returned nothing"},
      {" \n\t\n", base::Error("exit status 1"), "systemctl unavailable: exit status 1"},
      // No systemd running, yet the unit files are there to list: the empty
      // unit listing decides, not the whole output.
      {"@@enabled\nssh.service enabled enabled\n", std::nullopt, "systemctl returned nothing"},
      {"\n@@enabled\nssh.service enabled enabled\n", base::Error("exit status 1"),
       "systemctl unavailable: exit status 1"},
      {"", base::Error("timed out after 25s"), "systemctl unavailable: timed out after 25s"},
  };
  for (const Case& c : cases) {
    auto got = parseServices(c.output, c.run_err);
    ASSERT_FALSE(got.ok()) << c.output;
    EXPECT_EQ(got.error().text(), c.want);
    if (c.run_err) {
      ASSERT_NE(got.error().cause(), nullptr);
      EXPECT_EQ(got.error().cause()->text(), c.run_err->text());
    }
  }
  // Lines that are not services still count as output: an empty list.
  auto got = parseServices("something else\n@@enabled\n", std::nullopt);
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->empty());
}

// systemctl and journalctl are the stand-ins; sudo is scripted.
class ServicesLocal : public ::testing::Test {
 protected:
  void SetUp() override { host_.Apply(); }
  testing::StandinHost host_;
};

// The script lists units, prints the marker, then lists enabled unit files, with stderr discarded.
// The parsed result puts the failed cron first.
TEST_F(ServicesLocal, ListRunsTheScriptAndParses) {
  EXPECT_EQ(std::string(kListServicesScript),
            "systemctl list-units --type=service --all --no-pager --plain --no-legend 2>/dev/null\n"
            "echo \"@@enabled\"\n"
            "systemctl list-unit-files --type=service --state=enabled --no-pager --plain --no-legend 2>/dev/null");
  host_.Script("systemctl",
               "case \"$1\" in\n"
               "list-units) echo 'ssh.service loaded active running OpenBSD Secure Shell server'\n"
               "  echo 'cron.service loaded failed failed Cron' ;;\n"
               "list-unit-files) echo 'ssh.service enabled enabled' ;;\n"
               "esac\n");
  auto got = ListServices(kLocal, 10s);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Unit, "cron.service");
  EXPECT_TRUE((*got)[1].Enabled);
  EXPECT_EQ(host_.Calls(),
            (Lines{"systemctl list-units --type=service --all --no-pager --plain --no-legend",
                   "systemctl list-unit-files --type=service --state=enabled --no-pager --plain --no-legend"}));
}

// When only list-unit-files succeeds, it is the script's last command, so the whole run exits 0.
// The empty unit listing then gives "returned nothing" instead of "unavailable".
TEST_F(ServicesLocal, NoSystemdIsUnavailableNotAnEmptyList) {
  host_.Script("systemctl", kNoSystemd);
  auto got = ListServices(kLocal, 10s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "systemctl unavailable: exit status 1");

  // Only the unit listing fails (unit files are readable without systemd).
  host_.Script("systemctl",
               "if [ \"$1\" = list-unit-files ]; then echo 'ssh.service enabled enabled'; exit 0; fi\n" +
                   std::string(kNoSystemd));
  got = ListServices(kLocal, 10s);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "systemctl returned nothing");
}

// The action must be one of the supported lowercase names, and the unit must pass ValidUnit.
// Either refusal comes before any command runs, leaving Res at its default, successful value.
TEST_F(ServicesLocal, ActionsRefuseBeforeAnythingRuns) {
  struct Case {
    std::string unit, action, want;
  };
  const Case cases[] = {
      {"ssh.service", "kill", "unsupported action \"kill\""},
      {"ssh.service", "Restart", "unsupported action \"Restart\""},
      {"../etc", "restart", "not a valid unit name: \"../etc\""},
      {"-Hroot@elsewhere", "stop", "not a valid unit name: \"-Hroot@elsewhere\""},
      {"a;reboot", "start", "not a valid unit name: \"a;reboot\""},
  };
  for (const Case& c : cases) {
    ActionResult r = ServiceAction(kLocal, c.unit, c.action, "", 10s);
    ASSERT_TRUE(r.Err.has_value()) << c.unit << " " << c.action;
    EXPECT_EQ(r.Err->text(), c.want);
    EXPECT_EQ(r.Res.Output, "");
    EXPECT_TRUE(r.Res.OK());
  }
  EXPECT_TRUE(host_.Calls().empty());
}

// The unit is trimmed before it is used, and the password reaches sudo's second run. A failing
// action reports its first two output lines after "<command> failed: ", keeps the rest in
// Res.Output and keeps the exit code. With passwordless sudo, the prefix drops "systemctl", as the
// expected text shows.
TEST_F(ServicesLocal, ActionsRunAsRootOrPlainly) {
  ActionResult r = ServiceAction(kLocal, "  ssh.service ", "restart", testing::StandinHost::kPassword, 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  ASSERT_FALSE(host_.Calls().empty());
  EXPECT_EQ(host_.Calls().back(), "systemctl restart ssh.service");
  EXPECT_EQ(host_.StdinOf("sudo", 2), std::string(testing::StandinHost::kPassword) + "\n");

  host_.ClearLog();
  r = ServiceAction(kLocal, "ssh.service", "reset-failed", testing::StandinHost::kPassword, 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(host_.Calls(), Lines{"systemctl reset-failed ssh.service"});

  host_.Script("systemctl",
               "echo \"Failed to $1 $2: Unit $2 not found.\" >&2\necho second\necho third\nexit 5\n");
  host_.ClearLog();
  r = ServiceAction(kLocal, "nope.service", "reset-failed", "", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(),
            "systemctl reset-failed nope.service failed: Failed to reset-failed nope.service: Unit nope.service not "
            "found. / second");
  EXPECT_EQ(r.Res.ExitCode, 5);

  host_.NoPasswordNeeded();
  r = ServiceAction(kLocal, "nope.service", "enable", "", 10s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "enable nope.service failed: Failed to enable nope.service: Unit nope.service not found. "
                           "/ second");
  EXPECT_NE(r.Res.Output.find("third"), std::string::npos);
}

// A status that exits 3 still returns its text. Logs default to 60 lines when given 0. Empty
// output is an error only when the run itself failed. Invalid names are refused with the name
// quoted.
TEST_F(ServicesLocal, StatusAndLogs) {
  // A stopped unit's status exits 3 and its text is still the answer.
  host_.Script("systemctl", "echo \"○ $2 - Demo\"; echo '     Active: inactive (dead)'; exit 3\n");
  host_.Script("journalctl", "echo \"journal $*\"\n");
  auto st = ServiceStatus(kLocal, " demo.service ", 10s);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(*st, "○ demo.service - Demo\n     Active: inactive (dead)\n");

  auto logs = ServiceLogs(kLocal, "demo.service", 0, 10s);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, "journal -u demo.service -n 60 --no-pager\n");
  logs = ServiceLogs(kLocal, "demo.service", 200, 10s);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, "journal -u demo.service -n 200 --no-pager\n");
  EXPECT_EQ(host_.Calls(), (Lines{"systemctl status demo.service --no-pager --plain -n 8",
                                  "journalctl -u demo.service -n 60 --no-pager",
                                  "journalctl -u demo.service -n 200 --no-pager"}));

  // No text and a failed run: the run's error.
  host_.Script("journalctl", "exit 4\n");
  logs = ServiceLogs(kLocal, "demo.service", 5, 10s);
  ASSERT_FALSE(logs.ok());
  EXPECT_EQ(logs.error().text(), "exit status 4");
  // No text but success: the empty text.
  host_.Script("systemctl", "exit 0\n");
  st = ServiceStatus(kLocal, "demo.service", 10s);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(*st, "");

  for (const char* bad : {"../x", "-n", "a b"}) {
    EXPECT_EQ(ServiceStatus(kLocal, bad, 10s).error().text(), "not a valid unit name: " + base::Quote(bad));
    EXPECT_EQ(ServiceLogs(kLocal, bad, 5, 10s).error().text(), "not a valid unit name: " + base::Quote(bad));
  }
}

// A server reached over the real sshd: the host's own systemctl and
// journalctl answer read-only questions; the one action goes through real
// sudo to the stand-ins.
class ServicesOverSSH : public testing::SshdTest {
 protected:
  // A fatal failure in the base SetUp ends the test before a target is built from the password
  // device.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SshdTest::SetUp());
    target_ = Target{"srv", sshd_->PasswordDevice()};
  }
  Target target_;
};

// Without systemd the listing is empty, but status and logs must still answer.
TEST_F(ServicesOverSSH, ListStatusAndLogs) {
  auto list = ListServices(target_, 20s);
  if (systemdRuns()) {
    ASSERT_TRUE(list.ok()) << list.error().text();
    EXPECT_FALSE(list->empty());
  } else {
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text(), "systemctl returned nothing");
  }
  auto st = ServiceStatus(target_, "ssh.service", 20s);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_FALSE(st->empty());
  auto logs = ServiceLogs(target_, "ssh.service", 3, 20s);
  ASSERT_TRUE(logs.ok()) << logs.error().text();

  EXPECT_EQ(ServiceStatus(target_, "x;id", 20s).error().text(), "not a valid unit name: \"x;id\"");
}

// Port 1 refuses the connection, so the run error comes back under the "systemctl unavailable: "
// prefix.
TEST_F(ServicesOverSSH, ListOfAnUnreachableHostIsUnavailable) {
  target_.Device->Port = 1;
  auto list = ListServices(target_, 5s);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text().rfind("systemctl unavailable: ", 0), 0u) << list.error().text();
}

// Real sudo in front of the recorded programs. A rejected password gives "stop ssh.service failed:
// " followed by sudo's own text, and no recorded program runs.
TEST(ServicesSudoOverSSH, ActionRunsAsRootThroughSudo) {
  auto h = testing::SudoHost::Start();
  ASSERT_TRUE(h.ok()) << h.error().text();
  testing::TempDir dir("trel-services-sudo");
  sshx::SetKnownHostsFile(dir.Path("known_hosts"));
  const Target target{"sudohost", (*h)->Device()};
  ActionResult r = ServiceAction(target, "ssh.service", "restart", testing::kSudoPassword, 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text() << "\n" << r.Res.Output;
  EXPECT_EQ((*h)->Calls(), Lines{"systemctl restart ssh.service"});

  // A rejected password: the action fails with sudo's own words.
  (*h)->ClearLog();
  r = ServiceAction(target, "ssh.service", "stop", "not-the-password", 20s);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text().rfind("stop ssh.service failed: ", 0), 0u) << r.Err->text();
  EXPECT_GT(r.Err->text().size(), std::string("stop ssh.service failed: ").size()) << r.Err->text();
  EXPECT_TRUE((*h)->Calls().empty());
}

}  // namespace
}  // namespace trel::sysinfo
