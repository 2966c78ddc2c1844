// The services command of the real binary: the unit table, JSON lines, the
// failed filter, status and journal text, unit actions and their errors,
// against the stand-ins and over a real sshd.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The column header every table output begins with; its column widths set the padding that each
// expected row below must match character for character.
constexpr const char* kHeader = "UNIT                                     STATE     ENABLED  DESCRIPTION\n";

// A shell script for systemctl. list-units prints four units: one has a raw escape byte in its
// description and one is a socket. list-unit-files marks only ssh.service enabled, and any other
// call echoes "did" and its arguments, which the Actions test reads back.
constexpr const char* kListing =
    "case \"$1\" in\n"
    "list-units)\n"
    "  echo 'ssh.service loaded active running OpenBSD Secure Shell server'\n"
    "  printf 'getty@tty1.service loaded inactive dead Getty on \\033[2Jtty1\\n'\n"
    "  echo 'cron.service loaded failed failed Regular background program processing daemon'\n"
    "  echo 'ssh.socket loaded active listening OpenBSD Secure Shell server socket' ;;\n"
    "list-unit-files) echo 'ssh.service enabled enabled' ;;\n"
    "*) echo \"did $*\" ;;\n"
    "esac\n";

// Each test gets a fresh config directory under home_. host_ supplies the environment for every
// run and records the calls the tests check.
class ServicesCommand : public ::testing::Test {
 protected:
  // Builds argv as -c <conf> services <args>. Entries in extra are laid over host_'s environment
  // and win on a clash, which is how RemoteHost passes SRV_PW.
  ProcessResult run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
    ProcessOptions o;
    o.env = host_.Environment();
    for (auto& [k, v] : extra) o.env[k] = v;
    o.timeout = 2min;
    std::vector<std::string> all{"-c", home_.Path("conf"), "services"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all, o);
  }
  // Stores pw as the settings' SudoSecret before the binary runs. An ASSERT inside a void helper
  // ends only this helper, so a failure here lets the calling test go on without a password.
  void storePassword(const std::string& pw) {
    auto store = config::Store::Open(home_.Path("conf"));
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE((*store)->SetSettings([&](config::Settings& s) { s.SudoSecret = pw; }).ok());
  }
  TempDir home_{"trel-e2e-services"};
  StandinHost host_;
};

// No words, list, ls and a --timeout flag all give the same table. The socket unit is left out,
// the escape byte is dropped while "[2J" stays, a unit with no unit-file entry shows "-", and the
// failed unit comes first, then running, then stopped, not in the script's order.
TEST_F(ServicesCommand, ListTable) {
  host_.Script("systemctl", kListing);
  const std::string table = std::string(kHeader) +
                            "cron.service                             failed    -        Regular background program "
                            "processing daemon\n"
                            "ssh.service                              running   enabled  OpenBSD Secure Shell server\n"
                            "getty@tty1.service                       stopped   -        Getty on [2Jtty1\n";
  for (const Lines& args : {Lines{}, Lines{"list"}, Lines{"ls"}, Lines{"--timeout", "5"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, table);
    EXPECT_EQ(r.err, "");
  }
  // --failed keeps only the unit whose state is failed, and the header is still printed above it.
  ProcessResult r = run({"list", "--failed"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kHeader) +
                       "cron.service                             failed    -        Regular background program "
                       "processing daemon\n");
}

// Each unit is one JSON object per line, keys in alphabetical order. The raw active and sub fields
// sit beside the derived state, enabled is a bool, and the units come in the same order as the
// table.
TEST_F(ServicesCommand, ListJson) {
  host_.Script("systemctl", kListing);
  ProcessResult r = run({"--json"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out,
            "{\"active\":\"failed\",\"description\":\"Regular background program processing daemon\","
            "\"enabled\":false,\"state\":\"failed\",\"sub\":\"failed\",\"unit\":\"cron.service\"}\n"
            "{\"active\":\"active\",\"description\":\"OpenBSD Secure Shell server\",\"enabled\":true,"
            "\"state\":\"running\",\"sub\":\"running\",\"unit\":\"ssh.service\"}\n"
            "{\"active\":\"inactive\",\"description\":\"Getty on [2Jtty1\",\"enabled\":false,"
            "\"state\":\"stopped\",\"sub\":\"dead\",\"unit\":\"getty@tty1.service\"}\n");
}

TEST_F(ServicesCommand, NoFailedUnits) {
  // list-units prints one running unit. Every other call, list-unit-files included, exits 0 with
  // no output.
  host_.Script("systemctl", "[ \"$1\" = list-units ] && echo 'ssh.service loaded active running SSH'\nexit 0\n");
  ProcessResult r = run({"--failed"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  // An empty filtered table still prints its header plus "no services matched", while JSON output
  // is empty.
  EXPECT_EQ(r.out, std::string(kHeader) + "no services matched\n");
  r = run({"--failed", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(ServicesCommand, NoSystemdIsAnError) {
  // A systemctl that exits 1 with text on stderr. For plain list, JSON and --failed alike the
  // error names only the exit status, not the script's stderr.
  host_.Script("systemctl",
               "echo \"System has not been booted with systemd as init system (PID 1). Can't operate.\" >&2\n"
               "echo 'Failed to connect to bus: Host is down' >&2\nexit 1\n");
  for (const Lines& args : {Lines{}, Lines{"--json"}, Lines{"--failed"}}) {
    ProcessResult r = run(args);
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: systemctl unavailable: exit status 1\n");
  }
}

TEST_F(ServicesCommand, StatusAndLogs) {
  // status prints its text and exits 3, as systemctl does for an inactive unit. The command still
  // exits 0 and passes the non-ASCII bytes through unchanged.
  host_.Script("systemctl", "printf '\\342\\227\\213 %s - Demo\\n     Active: inactive (dead)\\n' \"$2\"; exit 3\n");
  host_.Script("journalctl", "echo \"journal $*\"\n");
  ProcessResult r = run({"status", "--unit", "demo.service"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out, "\u25cb demo.service - Demo\n     Active: inactive (dead)\n");

  // logs and journal run the same journalctl call, and --lines defaults to 60 when not given.
  r = run({"logs", "--unit", "demo.service"});
  EXPECT_EQ(r.out, "journal -u demo.service -n 60 --no-pager\n");
  r = run({"journal", "--unit", "demo.service", "--lines", "5"});
  EXPECT_EQ(r.out, "journal -u demo.service -n 5 --no-pager\n");
  EXPECT_EQ(r.status, 0);
  // The status call asks for 8 journal lines with --no-pager and --plain. The calls accumulate
  // across all three runs because the log is not cleared here.
  EXPECT_EQ(host_.Calls(), (Lines{"systemctl status demo.service --no-pager --plain -n 8",
                                  "journalctl -u demo.service -n 60 --no-pager",
                                  "journalctl -u demo.service -n 5 --no-pager"}));
}

TEST_F(ServicesCommand, UsageErrors) {
  struct Case {
    Lines args;
    int status;
    std::string err;
  };
  // Operation names are matched exactly and case-sensitively. Unit names are checked before any
  // call: a leading dash, shell metacharacters and path parts are rejected, and so is the
  // --unit=value form carrying one.
  const Case cases[] = {
      {{"restart"}, 1, "error: pass --unit NAME\n"},
      {{"status"}, 1, "error: pass --unit NAME\n"},
      {{"logs", "--lines", "3"}, 1, "error: pass --unit NAME\n"},
      {{"frob", "--unit", "a"}, 1, "error: unknown services operation \"frob\"\n"},
      {{"Restart", "--unit", "a"}, 1, "error: unknown services operation \"Restart\"\n"},
      {{"reset-failed", "--unit", "a"}, 1, "error: unknown services operation \"reset-failed\"\n"},
      {{"", "--unit", "a"}, 1, "error: unknown services operation \"\"\n"},
      {{"restart", "--unit=-Hroot@elsewhere"}, 1, "error: not a valid unit name: \"-Hroot@elsewhere\"\n"},
      {{"stop", "--unit", "x;reboot"}, 1, "error: not a valid unit name: \"x;reboot\"\n"},
      {{"status", "--unit", "../etc"}, 1, "error: not a valid unit name: \"../etc\"\n"},
      {{"list", "--device", "nope"}, 1, "error: no device named \"nope\"\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.Describe();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  // A bad --lines value is a flag parse error with status 2. The empty call log covers every case
  // above too, so none of them reached the host.
  ProcessResult r = run({"list", "--lines", "x"});
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_TRUE(host_.Calls().empty());
}

TEST_F(ServicesCommand, Actions) {
  // The listing script also answers the actions through its catch-all branch, and the stored
  // password lets the action run without prompting.
  host_.Script("systemctl", kListing);
  storePassword(StandinHost::kPassword);
  for (const char* op : {"start", "stop", "restart", "reload", "enable", "disable", "mask", "unmask"}) {
    // The log is cleared per operation, so back() is this operation's own systemctl call. Output
    // is the script's "did" line followed by the binary's "op unit ok" line.
    host_.ClearLog();
    ProcessResult r = run({op, "--unit", "ssh.service"});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, std::string("did ") + op + " ssh.service\n" + op + " ssh.service ok\n");
    ASSERT_FALSE(host_.Calls().empty());
    EXPECT_EQ(host_.Calls().back(), std::string("systemctl ") + op + " ssh.service");
  }
  // A failing action puts the script's stderr into the error text, unlike the list failure, which
  // reports only the exit status; stdout stays empty.
  host_.Script("systemctl", "echo \"Failed to restart $2: Unit $2 not found.\" >&2; exit 5\n");
  ProcessResult r = run({"restart", "--unit", "gone.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: restart gone.service failed: Failed to restart gone.service: Unit gone.service not found.\n");
}

TEST_F(ServicesCommand, RemoteHost) {
  // Over a real sshd, with the password read from SRV_PW, status must print some text whatever
  // init the far side runs.
  auto sshd = Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  const Lines remote = {"--host", "127.0.0.1", "--port", std::to_string((*sshd)->Port()), "--user", kServerUser,
                        "--password-env", "SRV_PW"};
  Lines args = {"status", "--unit", "ssh.service"};
  args.insert(args.end(), remote.begin(), remote.end());
  ProcessResult r = run(args, {{"SRV_PW", kServerPassword}});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.out, "");

  std::ifstream comm("/proc/1/comm");
  std::string init;
  std::getline(comm, init);
  if (init != "systemd") {
    args = {"list"};
    args.insert(args.end(), remote.begin(), remote.end());
    r = run(args, {{"SRV_PW", kServerPassword}});
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err, "error: systemctl returned nothing\n");
  }
}

}  // namespace
}  // namespace trel::testing
