// The replaying device of every platform (tests/support/replay) as a user
// meets it through the real binary: a template run from the command line,
// and the Terminal screen in tmux, where each command must end and be
// recorded in the history with the device's text up to its prompt.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/json_reader.hpp"
#include "support/process.hpp"
#include "support/replay/table.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using replay::Platform;
using replay::Problems;

// The history as JSON lines, oldest first.
std::vector<std::string> historyLines(const std::string& conf) {
  ProcessOptions o;
  o.timeout = std::chrono::minutes(2);
  ProcessResult r = RunProcess({"-c", conf, "history", "--json", "--limit", "0"}, o);
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', from)) {
    out.insert(out.begin(), r.out.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

struct Entry {
  bool found = false;
  std::string status, output;
};

// A history line's status and output when it records the command from that
// source.
Entry entryOf(const std::string& line, const std::string& cmd, const std::string& source) {
  auto doc = base::JsonDoc::Parse(line);
  if (!doc.ok()) return {};
  auto members = doc->root().Members("entry");
  if (!members.ok()) return {};
  std::map<std::string, std::string> field;
  for (const auto& [key, value] : *members) {
    if (auto text = value.GetString(key); text.ok()) field[key] = *text;
  }
  if (field["command"] != cmd || field["source"] != source) return {};
  return {true, field["status"], field["output"]};
}

// The newest entry of the command from that source.
Entry newest(const std::vector<std::string>& history, const std::string& cmd, const std::string& source) {
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    Entry e = entryOf(*it, cmd, source);
    if (e.found) return e;
  }
  return {};
}

// The test sshd's replaying device, playing the platform, in the inventory
// under the platform's id.
::testing::AssertionResult addReplayDevice(const std::string& conf, const std::string& id) {
  auto sshd = Sshd::Shared();
  if (!sshd.ok()) return ::testing::AssertionFailure() << sshd.error().text();
  if (auto dev = (*sshd)->ReplayDevice(id); !dev.ok()) return ::testing::AssertionFailure() << dev.error().text();
  return AddSshDevice(conf, id, (*sshd)->Port(), kReplayUser, "network");
}

class ReplayTemplate : public ::testing::TestWithParam<std::string> {
 protected:
  TempDir dir_{"trel-replay-template"};
};

// A template of the outputs with hard lines, an unknown command and a round
// through the modes: every result recorded as its own, exact.
TEST_P(ReplayTemplate, RunFromTheCommandLine) {
  const Platform* p = replay::FindPlatform(GetParam());
  ASSERT_NE(p, nullptr);
  const std::string conf = dir_.Path("conf");
  ASSERT_TRUE(addReplayDevice(conf, p->id));
  const std::vector<std::string> cmds = replay::allCommands(*p);
  std::vector<std::string> save = {"-c", conf, "template", "save", "Checks"};
  for (const auto& c : cmds) save.insert(save.end(), {"--cmd", c});
  ProcessOptions o;
  o.timeout = std::chrono::minutes(2);
  ProcessResult saved = RunProcess(save, o);
  ASSERT_EQ(saved.status, 0) << saved.Describe();
  o.timeout = std::chrono::seconds(240);
  ProcessResult r = RunProcess({"-c", conf, "template", "Checks", "--device", p->id}, o);
  const std::vector<std::string> history = historyLines(conf);
  Problems problems;
  if (history.size() != cmds.size()) problems.push_back(std::to_string(history.size()) + " history entries");
  replay::Expect e(*p);
  for (size_t i = 0; i < cmds.size() && i < history.size(); ++i) {
    const Entry got = entryOf(history[i], cmds[i], "template:Checks");
    if (!got.found) {
      problems.push_back("#" + std::to_string(i + 1) + " " + cmds[i] + ": not recorded in its place");
      continue;
    }
    replay::compare(problems, "#" + std::to_string(i + 1) + " " + cmds[i], got.status, got.output,
                    e.status(cmds[i]), e.output(cmds[i]));
  }
  // The unknown command's error makes the run's status 1.
  bool anyError = false;
  replay::Expect statuses(*p);
  for (const auto& c : cmds) anyError = anyError || statuses.status(c) != "ok";
  if (r.status != (anyError ? 1 : 0)) problems.push_back("exit status " + std::to_string(r.status));
  replay::judge(p->id, "template", problems);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ReplayTemplate, ::testing::ValuesIn(replay::platformIds()),
                         [](const auto& param) { return param.param; });

class ReplayScreen : public Interface, public ::testing::WithParamInterface<std::string> {};

// On the Terminal screen: the version, the output with the line ending in
// "5%", and the steps into the privileged and configuration modes each end
// at the device's prompt and are recorded with the device's text up to it.
TEST_P(ReplayScreen, CommandsEndAndAreRecorded) {
  const Platform* p = replay::FindPlatform(GetParam());
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(addReplayDevice(conf(), p->id));
  ASSERT_TRUE(started(140, 40, wrapped(program())));
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText(p->id)) << tmux_.text();
  tmux_.keys({"Enter"});
  const std::string& login = p->prompt[0];
  const std::string shown = login.substr(login.rfind('\n') + 1);
  Problems problems;
  std::vector<std::string> cmds = {p->versionCmd, p->cpuCmd};
  if (!p->enableCmd.empty()) cmds.push_back(p->enableCmd);
  if (!p->configCmd.empty()) cmds.push_back(p->configCmd);
  if (!tmux_.waitText(shown.substr(0, shown.find_last_not_of(' ') + 1))) {
    problems.push_back("no prompt on the screen:\n" + tmux_.text());
    cmds.clear();
  }
  replay::Expect e(*p);
  for (const auto& c : cmds) {
    const std::vector<std::string> printed = replay::Respond(*p, e.mode, c).lines;
    (void)e.output(c);
    tmux_.keys({"-l", c});
    tmux_.keys({"Enter"});
    const bool recorded = waitUntil([&] { return newest(historyLines(conf()), c, "manual").found; },
                                    std::chrono::seconds(45));
    if (!recorded) {
      problems.push_back(c + ": never recorded");
      break;
    }
    const Entry got = newest(historyLines(conf()), c, "manual");
    // The record holds the echo and the device's text up to its prompt.
    const std::string last = printed.empty() ? c : printed.back();
    if (got.status != "ok" || got.output.find(last) == std::string::npos) {
      problems.push_back(c + ": recorded " + got.status + " without \"" + last + "\": " + got.output.substr(0, 200));
    }
  }
  replay::judge(p->id, "screen", problems);
  tmux_.keys({"C-q"});
  expectRestored();
}

INSTANTIATE_TEST_SUITE_P(Platforms, ReplayScreen, ::testing::ValuesIn(replay::platformIds()),
                         [](const auto& param) { return param.param; });

}  // namespace
}  // namespace trel::testing
