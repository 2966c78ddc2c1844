// Device targets from the exec/test/template flags, resolved against a real
// store in a temporary directory.
#include "cli/devtarget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "captured_io.hpp"
#include "cli/systarget.hpp"
#include "sysinfo/localcmd.hpp"

namespace trel::cli {
namespace {

using testing::CapturedIo;
using testing::TempStore;

// Each test gets a fresh store in a temporary directory holding one telnet device and a default
// timeout of 33 seconds. TREL_TEST_PW is set and TREL_TEST_UNSET removed, so the cases can tell
// inventory values, settings defaults and environment reads apart.
class TargetFromFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ts_.store);
    config::Device core;
    core.Name = "Core-1";
    core.Host = "10.0.0.1";
    core.Protocol = "telnet";
    core.Type = "network";
    core.User = "admin";
    core.Secret = "s3cret";
    ASSERT_TRUE(ts_.store->UpsertDevice(core).ok());
    // The stored timeout of 33 is the one the timeout flag shows as its default, and the one
    // ad-hoc targets get when no timeout is passed.
    ASSERT_TRUE(ts_.store->SetSettings([](config::Settings& s) { s.TimeoutSec = 33; }).ok());
    ::setenv("TREL_TEST_PW", "from-env", 1);
    ::unsetenv("TREL_TEST_UNSET");
  }
  TempStore ts_;
};

TEST_F(TargetFromFlags, ResolvesTheDevice) {
  struct Case {
    const char* name;
    Words words;
    std::string want_name, want_addr, want_proto, want_type, want_user, want_secret;
    std::vector<std::string> want_cmds;
    int want_timeout_sec;
  };
  // An inventory device gets port 23 from telnet; an ad-hoc host defaults to ssh on port 22 with
  // type server, unless a port is given. Device names match regardless of case. Once a device
  // matches, its stored host, user and secret win over ad-hoc flags, but the timeout flag still
  // applies. Single-dash and name=value forms parse too. --password-env replaces --password even
  // when its variable is unset.
  const std::vector<Case> cases = {
      {"inventory name ignoring case", {"--device", "core-1", "--cmd", "uptime"}, "Core-1",
       "10.0.0.1:23", "telnet", "network", "admin", "s3cret", {"uptime"}, 33},
      {"inventory device wins over ad-hoc flags",
       {"--device", "CORE-1", "--host", "h", "--user", "x", "--timeout", "5"}, "Core-1",
       "10.0.0.1:23", "telnet", "network", "admin", "s3cret", {}, 5},
      {"ad-hoc host", {"--host", "10.0.0.9", "--cmd", "id", "--cmd", "uname -a"}, "10.0.0.9",
       "10.0.0.9:22", "ssh", "server", "", "", {"id", "uname -a"}, 33},
      {"ad-hoc with everything",
       {"-host=h2", "-port", "2222", "--proto", "raw", "--type", "pi", "--user", "pi",
        "--password", "flag-pw", "--timeout=0"},
       "h2", "h2:2222", "raw", "pi", "pi", "flag-pw", {}, 0},
      {"password from the environment",
       {"--host", "h", "--password", "flag-pw", "--password-env", "TREL_TEST_PW"}, "h", "h:22",
       "ssh", "server", "", "from-env", {}, 33},
      {"unset variable gives no password",
       {"--host", "h", "--password", "flag-pw", "--password-env", "TREL_TEST_UNSET"}, "h",
       "h:22", "ssh", "server", "", "", {}, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case keeps one case's output out of the next case's empty-output check.
    CapturedIo cap;
    base::FlagSet flags("exec");
    TargetOutcome t = targetFromFlags(*ts_.store, flags, c.words, cap.io());
    ASSERT_TRUE(t.Target) << cap.err();
    const config::Device& d = t.Target->Device;
    EXPECT_EQ(d.Name, c.want_name);
    EXPECT_EQ(d.Addr(), c.want_addr);
    EXPECT_EQ(d.Protocol, c.want_proto);
    EXPECT_EQ(d.Type, c.want_type);
    EXPECT_EQ(d.User, c.want_user);
    EXPECT_EQ(d.Secret, c.want_secret);
    EXPECT_EQ(t.Target->Commands, c.want_cmds);
    EXPECT_EQ(t.Target->Timeout, std::chrono::seconds(c.want_timeout_sec));
    EXPECT_EQ(cap.out() + cap.err(), "");
  }
}

// The password's variable leaves the environment once read, by either
// flag set: no child started afterwards (the local shell, a tool, the
// collector) is handed it.
TEST_F(TargetFromFlags, ThePasswordsVariableReachesNoChild) {
  // Device targets and system targets are both wrapped to return the resolved device, so that one
  // loop can check that each reads the variable and then removes it.
  const std::vector<std::function<std::optional<config::Device>(base::FlagSet&, const Words&, Io&)>> sets = {
      [&](base::FlagSet& f, const Words& w, Io& io) -> std::optional<config::Device> {
        TargetOutcome t = targetFromFlags(*ts_.store, f, w, io);
        return t.Target ? std::optional(t.Target->Device) : std::nullopt;
      },
      [&](base::FlagSet& f, const Words& w, Io& io) -> std::optional<config::Device> {
        HostOutcome h = sysTarget(*ts_.store, f, w, io);
        return h.Host ? h.Host->Target.Device : std::nullopt;
      },
  };
  const std::optional<std::string> sh = sysinfo::findShell();
  ASSERT_TRUE(sh);
  for (const auto& set : sets) {
    ::setenv("TREL_TEST_PW", "from-env", 1);
    CapturedIo cap;
    base::FlagSet flags("exec");
    std::optional<config::Device> d = set(flags, {"--host", "local", "--password-env", "TREL_TEST_PW"}, cap.io());
    ASSERT_TRUE(d) << cap.err();
    EXPECT_EQ(d->Secret, "from-env");
    std::string out;
    // A real local shell echoes the variable with a default, so "[unset]" shows the child's
    // environment lacks it entirely, not merely holds it empty.
    sysinfo::LocalExit e = sysinfo::runLocal(*sh, "echo \"[${TREL_TEST_PW-unset}]\"", "",
                                             base::Clock::now() + std::chrono::minutes(1), {},
                                             [&](std::string_view b) { out.append(b); });
    EXPECT_FALSE(e.Err()) << e.Err()->text();
    EXPECT_EQ(out, "[unset]\n");
  }
}

TEST_F(TargetFromFlags, Failures) {
  struct Case {
    const char* name;
    Words words;
    int want_status;
    std::string want_err;  // a prefix of standard error
  };
  // Status 1 marks a lookup or missing-target error after flags parsed; status 2 marks a flag
  // parse error. An unknown device is an error even when a host is also given.
  const std::vector<Case> cases = {
      {"unknown device", {"--device", "x", "--host", "h", "--cmd", "y"}, 1,
       "error: no device named \"x\"\n"},
      {"nothing named", {"--cmd", "y"}, 1, "error: pass --device NAME or --host HOST\n"},
      {"unknown flag", {"--bogus"}, 2, "flag provided but not defined: -bogus\nUsage of exec:\n"},
      {"bad integer", {"--timeout", "soon"}, 2,
       "invalid value \"soon\" for flag -timeout: parse error\n"},
      {"missing value", {"--host"}, 2, "flag needs an argument: -host\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedIo cap;
    base::FlagSet flags("exec");
    TargetOutcome t = targetFromFlags(*ts_.store, flags, c.words, cap.io());
    EXPECT_FALSE(t.Target);
    EXPECT_EQ(t.ExitStatus, c.want_status);
    // Only a prefix is compared because a parse error may be followed by the full usage text.
    EXPECT_TRUE(cap.err().starts_with(c.want_err)) << cap.err();
    EXPECT_EQ(cap.out(), "");
  }
}

// The help lists the set's own flags with the target flags, sorted, and
// shows no default for the repeatable --cmd.
TEST_F(TargetFromFlags, HelpOfTheExecSet) {
  CapturedIo cap;
  // The set's own flag is defined before targetFromFlags adds the target flags, and the help must
  // merge both, sorted by name.
  base::FlagSet flags("exec");
  (void)flags.Bool("json", false, "print one JSON object per command result");
  // -h is not a failure: there is no target, the exit status is 0, and the usage goes to standard
  // error alone.
  TargetOutcome t = targetFromFlags(*ts_.store, flags, {"-h"}, cap.io());
  EXPECT_FALSE(t.Target);
  EXPECT_EQ(t.ExitStatus, 0);
  EXPECT_EQ(cap.err(),
            "Usage of exec:\n"
            "  -cmd value\n    \tcommand to run (repeatable)\n"
            "  -device string\n    \tdevice name from the inventory\n"
            "  -host string\n    \tad-hoc host\n"
            "  -json\n    \tprint one JSON object per command result\n"
            "  -key string\n    \tprivate key path\n"
            "  -password string\n    \tpassword\n"
            "  -password-env string\n    \tread the password from this environment variable\n"
            "  -port int\n    \tport\n"
            "  -proto string\n    \tssh | telnet | rlogin | raw (default \"ssh\")\n"
            "  -timeout int\n    \tcommand timeout in seconds (default 33)\n"
            "  -type string\n    \tnetwork | server | pi (default \"server\")\n"
            "  -user string\n    \tusername\n");
}

}  // namespace
}  // namespace trel::cli
