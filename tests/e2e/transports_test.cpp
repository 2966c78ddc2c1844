// exec and test of the real binary over Telnet, rlogin and raw TCP, against
// real daemons on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/daemons.hpp"
#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/users.hpp"

namespace trel {
namespace {

using trel::testing::Daemon;
using trel::testing::Inetd;
using trel::testing::ProcessResult;
using trel::testing::RunProcess;
using trel::testing::TempDir;

// Helper scripts are found under the source tree's tests/support directory, using the
// TREL_SOURCE_DIR value.
std::string support(const std::string& file) { return std::string(TREL_SOURCE_DIR) + "/tests/support/" + file; }

// Prepends "-c <dir>" so every run shares one configuration. DEV_PW is always set, and it is empty
// when no secret is given.
ProcessResult run(const TempDir& dir, std::vector<std::string> args, const std::string& secret = "") {
  args.insert(args.begin(), {"-c", dir.path()});
  trel::testing::ProcessOptions o;
  o.env["DEV_PW"] = secret;
  o.timeout = std::chrono::minutes(2);
  return RunProcess(args, o);
}

void addDevice(const TempDir& dir, const std::string& name, const std::string& proto, int port,
               const std::string& type, const std::string& user, const std::string& secret) {
  std::vector<std::string> args = {"devices", "add", "--name", name, "--host", "127.0.0.1", "--port",
                                   std::to_string(port), "--proto", proto, "--type", type};
  // Credentials are added only when a user is given; the raw device is stored without them.
  if (!user.empty()) args.insert(args.end(), {"--user", user, "--password-env", "DEV_PW"});
  auto r = run(dir, args, secret);
  ASSERT_EQ(r.status, 0) << r.Describe();
}

TEST(TransportsCli, ExecAndTestOverEveryProtocol) {
  TempDir dir;
  // "{port}" marks where the daemon's listening port goes in the argument list; Port() reads it
  // back for the device entries below.
  auto telnet = Daemon::Start({"/usr/bin/busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", "{port}", "-l",
                               support("telnet_login.sh")});
  ASSERT_TRUE(telnet.ok()) << telnet.error().text();
  // socat waits for one line from the client before starting the fake device script, so the script
  // only runs once the binary has sent something.
  auto raw = Daemon::Start({"/usr/bin/socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                            "SYSTEM:IFS= read -r wake; exec sh " + support("fake_device.sh")});
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  // rlogind logs in a real local account, so the account must exist with this password.
  ASSERT_TRUE(trel::testing::EnsureUser("trelrlog", "rlog-Pass-4711").ok());
  auto rlogin = Inetd::Start({"/usr/sbin/in.rlogind"});
  ASSERT_TRUE(rlogin.ok()) << rlogin.error().text();

  addDevice(dir, "tel1", "telnet", (*telnet)->Port(), "network", "admin", "telnet-Pass-4711");
  addDevice(dir, "raw1", "raw", (*raw)->Port(), "network", "", "");
  addDevice(dir, "rl1", "rlogin", (*rlogin)->Port(), "server", "trelrlog", "rlog-Pass-4711");

  // Telnet and raw TCP both end at a fake device, so both must show its version banner and pass
  // the reachability test.
  for (const std::string name : {"tel1", "raw1"}) {
    auto r = run(dir, {"exec", "--device", name, "--cmd", "show version"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.Describe();
    EXPECT_NE(r.out.find("Fake IOS Software, Version 15.2(7)E"), std::string::npos) << name << "\n" << r.Describe();
    auto t = run(dir, {"test", "--device", name});
    EXPECT_EQ(t.status, 0) << name << "\n" << t.Describe();
    EXPECT_NE(t.out.find("reachable in "), std::string::npos) << name << "\n" << t.Describe();
  }
  // The reply must contain "rl-42", which only appears if the remote shell evaluated $((6*7)); an
  // echo of the command text alone would not match.
  auto r = run(dir, {"exec", "--device", "rl1", "--cmd", "echo rl-$((6*7))"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.out.find("rl-42"), std::string::npos) << r.Describe();
  // No secret reaches either stream.
  for (const auto& res : {r}) {
    EXPECT_EQ(res.out.find("rlog-Pass-4711"), std::string::npos);
    EXPECT_EQ(res.err.find("rlog-Pass-4711"), std::string::npos);
  }
}

// A Telnet peer that floods option requests and reads nothing: exec ends
// at its time-out with the status "timeout", and the run is recorded.
TEST(TransportsCli, FloodingTelnetPeerEndsAtTheTimeout) {
  TempDir dir;
  trel::testing::StallingPeer peer("\xff\xfd\x18");  // IAC DO 24, again and again
  const auto t0 = std::chrono::steady_clock::now();
  auto r = run(dir, {"exec", "--host", "127.0.0.1", "--port", std::to_string(peer.port()), "--proto", "telnet",
                     "--timeout", "3", "--cmd", "show version", "--json"});
  // Wall time of the whole exec, compared below against the harness's 2 min limit.
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_NE(r.out.find("\"status\":\"timeout\""), std::string::npos) << r.Describe();
  // The peer never stops; ending at all, well inside the harness's 2 min, is
  // the time-out at work (its length is the transport tests' own).
  EXPECT_LT(took, std::chrono::minutes(1)) << r.Describe();
  // The timed-out exec must also appear in history. The substring fixes both the key order and the
  // recorded status "timeout".
  auto h = run(dir, {"history", "--json", "--limit", "0"});
  ASSERT_EQ(h.status, 0) << h.Describe();
  EXPECT_NE(h.out.find("\"command\":\"show version\",\"source\":\"exec\",\"status\":\"timeout\""),
            std::string::npos)
      << h.out;
}

}  // namespace
}  // namespace trel
