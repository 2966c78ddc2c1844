// The doctor command of the real binary on this machine: the sixteen checks
// in text and JSON, the directory checks, the local-shell probe with a shell
// that never answers or floods, and the terminal variables.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace trel {
namespace {

using namespace std::chrono_literals;
using trel::testing::ProcessResult;
using trel::testing::RunProcess;
using trel::testing::TempDir;

const std::vector<std::string> kNames = {"version",  "config",  "data",      "colour",  "tty",  "icons",
                                         "terminal", "sudo",    "local shell", "network", "systemctl", "ping",
                                         "df",       "ss",      "vcgencmd",  "log dir"};

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(conf().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((conf() + "/logs").c_str(), 0700), 0);
  }
  std::string conf() const { return dir_.Path("conf"); }
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                    std::vector<std::string> unset = {}) {
    args.insert(args.begin(), {"-c", conf(), "doctor"});
    trel::testing::ProcessOptions opts;
    opts.env = std::move(env);
    opts.unset = std::move(unset);
    opts.timeout = 240s;
    return RunProcess(args, opts);
  }
  // The check line of `name` in a text report ("M NAME........ DETAIL").
  static std::string line(const std::string& out, const std::string& name) {
    for (const std::string& l : lines(out)) {
      if (l.size() > 15 && l.substr(2, 13) == (name + std::string(13 - name.size(), ' '))) return l;
    }
    return "";
  }
  // The JSON record of check `name`.
  static std::string record(const std::string& json, const std::string& name) {
    const size_t at = json.find("{\"name\":\"" + name + "\"");
    if (at == std::string::npos) return "";
    return json.substr(at, json.find('}', at) - at + 1);
  }
  TempDir dir_{"trel-e2e-doctor"};
};

TEST_F(Doctor, TextReportHasEveryCheckInOrderWithItsMark) {
  // sh: the probe is about our side, not the rc files of the machine's login shell.
  const ProcessResult r = run({}, {{"SHELL", "/bin/sh"}});
  const std::vector<std::string> ls = lines(r.out);
  ASSERT_EQ(ls.size(), 20U) << r.Describe();
  EXPECT_EQ(ls[0], "tessarn-trel 1.0.0 — environment check");
  EXPECT_EQ(ls[1], "");
  int failed = 0;
  for (size_t i = 0; i < kNames.size(); ++i) {
    const std::string& l = ls[2 + i];
    const std::string padded = kNames[i] + std::string(12 - kNames[i].size(), ' ');
    ASSERT_GE(l.size(), 15U) << l;
    EXPECT_EQ(l.substr(1, 14), " " + padded + " ") << l;
    EXPECT_NE(std::string("+-!x").find(l[0]), std::string::npos) << l;
    failed += l[0] == 'x' ? 1 : 0;
  }
  EXPECT_EQ(ls[18], "");
  if (failed == 0) {
    EXPECT_EQ(ls[19], "no problems found");
    EXPECT_EQ(r.status, 0) << r.Describe();
  } else {
    EXPECT_EQ(ls[19], std::to_string(failed) + " check(s) failed — see the lines marked with x");
    EXPECT_EQ(r.status, 1) << r.Describe();
  }
  EXPECT_EQ(line(r.out, "version").rfind("+ version      1.0.0 · ", 0), 0U) << r.out;
  EXPECT_EQ(line(r.out, "config"), "+ config       " + conf()) << r.out;
  EXPECT_EQ(line(r.out, "data"), "+ data         0 device(s), 0 template(s), 0 history entries");
  EXPECT_EQ(line(r.out, "sudo"),
            "! sudo         no stored password — power, services and wi-fi changes need NOPASSWD sudo");
  EXPECT_EQ(line(r.out, "local shell").rfind("+ local shell  opened and answered in ", 0), 0U) << r.out;
  EXPECT_EQ(line(r.out, "df").rfind("+ df           /", 0), 0U) << r.out;
  EXPECT_EQ(line(r.out, "log dir"), "+ log dir      " + conf() + "/logs");
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Doctor, JsonReportHasTheChecksTheCountAndTheVersion) {
  const ProcessResult r = run({"--json", "--shell=false"});
  ASSERT_EQ(lines(r.out).size(), 1U) << r.Describe();
  EXPECT_EQ(r.out.rfind("{\"checks\":[{\"name\":\"version\",\"status\":\"ok\",\"detail\":\"1.0.0 · ", 0), 0U)
      << r.out;
  size_t at = 0;
  for (const std::string& name : kNames) {
    const size_t next = r.out.find("{\"name\":\"" + name + "\",\"status\":\"", at);
    ASSERT_NE(next, std::string::npos) << name << ": " << r.out;
    at = next;
  }
  EXPECT_NE(r.out.find("],\"failed\":" + std::to_string(r.status) + ",\"version\":\"1.0.0\"}\n"),
            std::string::npos)
      << r.Describe();
  EXPECT_EQ(record(r.out, "local shell"),
            "{\"name\":\"local shell\",\"status\":\"skip\",\"detail\":\"not checked (--shell=false)\"}");
}

TEST_F(Doctor, OpenConfigDirectoryWarnsWithItsMode) {
  ASSERT_EQ(::chmod(conf().c_str(), 0755), 0);
  const ProcessResult r = run({"--shell=false"});
  EXPECT_EQ(line(r.out, "config"),
            "! config       " + conf() + " — mode is -rwxr-xr-x, prefer 700 (it holds sealed secrets)")
      << r.Describe();
}

TEST_F(Doctor, MissingLogDirectoryFailsInTextAndJson) {
  ASSERT_EQ(::rmdir((conf() + "/logs").c_str()), 0);
  const ProcessResult text = run({"--shell=false"});
  EXPECT_EQ(line(text.out, "log dir"), "x log dir      " + conf() + "/logs") << text.Describe();
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("\n\n1 check(s) failed — see the lines marked with x\n"), std::string::npos)
      << text.out;
  const ProcessResult json = run({"--json", "--shell=false"});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("{\"name\":\"log dir\",\"status\":\"fail\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(",\"failed\":1,"), std::string::npos) << json.out;
}

TEST_F(Doctor, ShellFalseSkipsTheProbe) {
  const ProcessResult r = run({"--shell=false"});
  EXPECT_EQ(line(r.out, "local shell"), "- local shell  not checked (--shell=false)") << r.Describe();
}

TEST_F(Doctor, UnsetTermReadsAsQuestionMark) {
  const ProcessResult r = run({"--shell=false"}, {{"LANG", "C.UTF-8"}}, {"TERM"});
  EXPECT_EQ(line(r.out, "terminal").rfind("+ terminal     TERM=? · LANG=C.UTF-8 · ", 0), 0U) << r.Describe();
}

// A shell that never answers, one that floods output, one that only echoes
// the command back, and one whose echo arrives cut in two (as a busy
// terminal's does): each ends with the 10 s message, at the deadline rather
// than with the shell.
TEST_F(Doctor, ShellThatNeverAnswersEndsAtTheDeadline) {
  const std::vector<std::string> scripts = {
      "#!/bin/sh\nexec sleep 1000\n",
      "#!/bin/sh\nwhile :; do echo flood flood flood; done\n",
      "#!/bin/sh\nread line; echo \"$line\"; exec sleep 1000\n",
      "#!/bin/sh\nread line; printf e; sleep 0.3; printf '%s\\n' \"${line#e}\"; exec sleep 1000\n",
  };
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::string sh = dir_.Path("shell" + std::to_string(i));
    dir_.Write("shell" + std::to_string(i), scripts[i], 0755);
    const ProcessResult r = run({}, {{"SHELL", sh}});
    EXPECT_EQ(line(r.out, "local shell"),
              "x local shell  the shell did not answer within 10s (interactive shell missing?)")
        << scripts[i] << r.Describe();
    EXPECT_EQ(r.status, 1);
    // Far from both the 10 s deadline and the shells' 1000 s.
    EXPECT_LT(r.elapsed, 100s) << scripts[i];
  }
}

TEST_F(Doctor, ShellThatExitsAtOnceSaysSo) {
  dir_.Write("gone", "#!/bin/sh\nexit 0\n", 0755);
  const ProcessResult r = run({}, {{"SHELL", dir_.Path("gone")}});
  // That the probe does not wait for its deadline is shown on a deadline of
  // its own (DoctorProbe in the cli tests).
  EXPECT_EQ(line(r.out, "local shell").rfind("x local shell  the shell closed", 0), 0U) << r.Describe();
}

}  // namespace
}  // namespace trel
