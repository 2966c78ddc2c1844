// The shell engine against the replaying device of every platform
// (tests/support/replay): the device as the login shell of a user of a real
// sshd, and behind busybox telnetd and a raw TCP port. Each case's result is
// exact: the device's text with the pager and its erase bytes gone, the echo
// cut and the final prompt kept.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/replay/table.hpp"
#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"
#include "sshx/ssh.hpp"
#include "support/daemons.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using testing::replay::Expect;
using testing::replay::judge;
using testing::replay::Platform;
using testing::replay::Problems;

void compare(Problems& out, const std::string& what, const ExecResult& got, const std::string& status,
             const std::string& output) {
  testing::replay::compare(out, what, got.Status, got.Output, status, output);
}

Problems execEach(const config::Device& dev, const Platform& p) {
  Problems out;
  for (const std::string& cmd : {p.versionCmd, p.cpuCmd, p.cryptoCmd, p.longCmd}) {
    ExecReturn r = Exec(dev, cmd, 30s);
    if (r.Err) {
      out.push_back(cmd + ": " + r.Err->text());
      continue;
    }
    Expect e(p);
    compare(out, cmd, r.Result, "ok", e.output(cmd));
  }
  return out;
}

Problems sequence(const config::Device& dev, const Platform& p, int rounds) {
  Problems out;
  std::vector<std::string> cmds;
  for (int i = 0; i < rounds; ++i) {
    for (const auto& c : testing::replay::allCommands(p)) cmds.push_back(c);
  }
  SequenceReturn r = RunSequence(dev, cmds, 30s);
  if (r.Err) out.push_back("sequence: " + r.Err->text());
  if (r.Results.size() != cmds.size()) out.push_back("sequence: " + std::to_string(r.Results.size()) + " results");
  Expect e(p);
  for (size_t i = 0; i < cmds.size() && i < r.Results.size(); ++i) {
    compare(out, "#" + std::to_string(i + 1) + " " + cmds[i], r.Results[i], e.status(cmds[i]), e.output(cmds[i]));
  }
  return out;
}

// The question, then a command: an answered question ends "ok" with what
// the device printed after it; one the engine has no answer for ends
// "error" as unanswered, and the command after it is never typed into it.
Problems question(const config::Device& dev, const Platform& p) {
  Problems out;
  const auto& q = p.question;
  SequenceReturn seq = RunSequence(dev, {q.command, p.versionCmd}, 30s);
  const std::vector<ExecResult>* r = &seq.Results;
  if (r->empty()) return {"question: no result" + (seq.Err ? ": " + seq.Err->text() : "")};
  const ExecResult& first = (*r)[0];
  if (q.answered) {
    if (first.Status != "ok" || (!q.after.empty() && first.Output.find(q.after.front()) == std::string::npos)) {
      out.push_back("answered question: got " + first.Status + " " + first.Output);
    }
    if (r->size() != 2) {
      out.push_back("after the question: " + std::to_string(r->size()) + " results");
    } else {
      Expect e(p);
      compare(out, "after the question", (*r)[1], "ok", e.output(p.versionCmd));
    }
    return out;
  }
  if (first.Status != "error" || first.Output.find("unanswered question") == std::string::npos) {
    out.push_back("unanswered question: got " + first.Status + " " + first.Output);
  }
  if (r->size() > 1 && (*r)[1].Status == "ok") {
    Expect e(p);
    compare(out, "after the unanswered question", (*r)[1], "ok", e.output(p.versionCmd));
  }
  return out;
}

class ReplayDevices : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    platform_ = testing::replay::FindPlatform(GetParam());
    ASSERT_NE(platform_, nullptr);
    SetKnownHostsFile(dir_.Path("known_hosts"));
  }
  const Platform* platform_ = nullptr;
  testing::TempDir dir_{"trel-replay"};
};

TEST_P(ReplayDevices, OverSSH) {
  auto sshd = testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  auto dev = (*sshd)->ReplayDevice(GetParam());
  ASSERT_TRUE(dev.ok()) << dev.error().text();
  judge(GetParam(), "exec", execEach(*dev, *platform_));
  judge(GetParam(), "sequence", sequence(*dev, *platform_, 2));
  judge(GetParam(), "question", question(*dev, *platform_));
}

// The same device behind Telnet and raw TCP: other line ends, other reads.
TEST_P(ReplayDevices, OverTelnetAndRaw) {
  const std::string login = dir_.Path("login.sh");
  {
    std::ofstream f(login);
    f << "#!/bin/sh\nexec " << TREL_REPLAY_DEVICE << " " << GetParam() << "\n";
  }
  ASSERT_EQ(::chmod(login.c_str(), 0755), 0);
  auto telnetd = testing::Daemon::Start({"/usr/bin/busybox", "telnetd", "-F", "-b", "127.0.0.1", "-p", "{port}", "-l", login});
  ASSERT_TRUE(telnetd.ok()) << telnetd.error().text();
  auto raw = testing::Inetd::Start({TREL_REPLAY_DEVICE, GetParam()});
  ASSERT_TRUE(raw.ok()) << raw.error().text();
  for (const auto& [proto, port] : {std::pair<std::string, int>{"telnet", (*telnetd)->Port()}, {"raw", (*raw)->Port()}}) {
    config::Device dev;
    dev.Name = GetParam();
    dev.Host = "127.0.0.1";
    dev.Port = port;
    dev.Protocol = proto;
    dev.Type = "network";
    judge(GetParam(), proto, sequence(dev, *platform_, 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Platforms, ReplayDevices, ::testing::ValuesIn(testing::replay::platformIds()),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace trel::sshx
