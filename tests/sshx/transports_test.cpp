// Telnet, rlogin and raw TCP sessions against real daemons on 127.0.0.1:
// busybox telnetd, inetutils telnetd (which negotiates many more options),
// in.rlogind, and socat serving the scripted device shell.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"
#include "support/daemons.hpp"
#include "support/users.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using trel::testing::Daemon;
using trel::testing::Inetd;

constexpr const char* kTelnetUser = "admin";
constexpr const char* kTelnetPassword = "telnet-Pass-4711";
constexpr const char* kRloginUser = "trelrlog";
constexpr const char* kRloginPassword = "rlog-Pass-4711";

std::string support(const std::string& file) { return std::string(TREL_SOURCE_DIR) + "/tests/support/" + file; }

config::Device device(const std::string& proto, int port, const std::string& user, const std::string& secret) {
  config::Device d;
  d.Name = proto + "-dev";
  d.Host = "127.0.0.1";
  d.Port = port;
  d.Protocol = proto;
  d.Type = "network";
  d.User = user;
  d.Secret = secret;
  return d;
}

void expectShowVersion(const config::Device& d) {
  ExecReturn r = Exec(d, "show version", 15s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok") << r.Result.Output;
  // The returning prompt stays at the end of the output.
  EXPECT_EQ(r.Result.Output, "Fake IOS Software, Version 15.2(7)E\nsw1 uptime is 3 weeks, 2 days\nsw1#");
}

TEST(RealTelnet, BusyboxLoginAndCommands) {
  auto d = Daemon::Start({"/usr/bin/busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", "{port}", "-l",
                          support("telnet_login.sh")});
  ASSERT_TRUE(d.ok()) << d.error().text();
  config::Device dev = device("telnet", (*d)->Port(), kTelnetUser, kTelnetPassword);
  expectShowVersion(dev);
  // The pager is answered and the whole listing comes back in one result.
  ExecReturn r = Exec(dev, "show long", 15s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok");
  EXPECT_NE(r.Result.Output.find("interface line 30"), std::string::npos) << r.Result.Output;
  EXPECT_EQ(r.Result.Output.find("More"), std::string::npos) << r.Result.Output;
}

TEST(RealTelnet, InetutilsTelnetdNegotiatesAndLogsIn) {
  auto d = Inetd::Start({"/usr/sbin/telnetd", "-h", "-E", support("telnet_login.sh")});
  ASSERT_TRUE(d.ok()) << d.error().text();
  expectShowVersion(device("telnet", (*d)->Port(), kTelnetUser, kTelnetPassword));
}

TEST(RealTelnet, WrongPasswordIsAnErrorNotOk) {
  auto d = Daemon::Start({"/usr/bin/busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", "{port}", "-l",
                          support("telnet_login.sh")});
  ASSERT_TRUE(d.ok()) << d.error().text();
  ExecReturn r = Exec(device("telnet", (*d)->Port(), kTelnetUser, "wrong"), "show version", 5s);
  EXPECT_NE(r.Result.Status, "ok") << r.Result.Output;
}

TEST(RealRlogin, InRlogindAsksThePasswordOnly) {
  ASSERT_TRUE(trel::testing::EnsureUser(kRloginUser, kRloginPassword).ok());
  auto d = Inetd::Start({"/usr/sbin/in.rlogind"});
  ASSERT_TRUE(d.ok()) << d.error().text();
  config::Device dev = device("rlogin", (*d)->Port(), kRloginUser, kRloginPassword);
  dev.Type = "server";
  ExecReturn r = Exec(dev, "echo hi-$((40+2))", 15s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "ok") << r.Result.Output;
  // The shell's own prompts and echo come along; the login worked and the
  // command ran.
  EXPECT_NE(r.Result.Output.find("hi-42"), std::string::npos) << r.Result.Output;
}

TEST(RealRaw, SocatServedDevice) {
  // Like a console port: silent until the first line end, then the device.
  auto d = Daemon::Start({"/usr/bin/socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,fork",
                          "SYSTEM:IFS= read -r wake; exec sh " + support("fake_device.sh")});
  ASSERT_TRUE(d.ok()) << d.error().text();
  config::Device dev = device("raw", (*d)->Port(), "", "");
  expectShowVersion(dev);
  auto t = TestDevice(dev, 10s);
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t->rfind("reachable in ", 0), 0u) << *t;
}

}  // namespace
}  // namespace trel::sshx
