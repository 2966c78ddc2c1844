// The test sshd as the tests meet it: SshdTest, the fixture of a test that
// talks to the shared server, and AddSshDevice, a device on it put in an
// inventory the way a user puts it there.
//
//   class SSHTest : public trel::testing::SshdTest {};
//   TEST_F(SSHTest, LogsIn) { auto c = DialSSH(sshd_->PasswordDevice(), 10s); ... }
//
//   ASSERT_TRUE(AddSshDevice(conf, "sw1", sshd->Port(), kNetworkUser, "network"));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sshx/ssh.hpp"
#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {

// The shared server in sshd_, and a known-hosts file of the test's own in
// dir_ (dir_.Path("known_hosts")), so that no test trusts or records a host
// key for another. A fixture that sets up more calls SshdTest::SetUp()
// first, under ASSERT_NO_FATAL_FAILURE.
class SshdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Sshd::Shared();
    ASSERT_TRUE(s.ok()) << s.error().text();
    sshd_ = *s;
    sshx::SetKnownHostsFile(dir_.Path("known_hosts"));
  }

  TempDir dir_{"trel-sshd-test"};
  Sshd* sshd_ = nullptr;
};

// A device on the test sshd added with the program's own "devices add", the
// password passed by environment. `user` is kServerUser, kNetworkUser or kReplayUser (its password is known); `type`
// empty leaves --type out; `extra` goes at the end of the command line.
inline ::testing::AssertionResult AddSshDevice(const std::string& conf, const std::string& name, int port,
                                               const std::string& user, const std::string& type,
                                               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"-c", conf, "devices", "add", "--name", name, "--host", "127.0.0.1", "--port",
                                   std::to_string(port), "--user", user, "--password-env", "TREL_DEVICE_PW"};
  if (!type.empty()) args.insert(args.end(), {"--type", type});
  args.insert(args.end(), extra.begin(), extra.end());
  ProcessOptions o;
  o.env = {{"TREL_DEVICE_PW", user == kNetworkUser  ? kNetworkPassword
                             : user == kReplayUser ? kReplayPassword
                                                   : kServerPassword}};
  o.timeout = std::chrono::minutes(2);
  const ProcessResult r = RunProcess(args, o);
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "devices add " << name << ": " << r.Describe();
}

}  // namespace trel::testing
