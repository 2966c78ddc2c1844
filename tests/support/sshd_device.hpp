// A device on the test sshd put in an inventory the way a user puts it
// there: the program's own "devices add", the password passed by
// environment.
//
//   ASSERT_TRUE(AddSshDevice(conf, "sw1", sshd->Port(), kNetworkUser, "network"));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sshd.hpp"

namespace trel::testing {

// `user` is kServerUser, kNetworkUser or kReplayUser (its password is known); `type`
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
