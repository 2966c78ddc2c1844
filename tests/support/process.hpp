// Runs a program (by default the real tessarn-trel binary) to the end and
// captures what it wrote.
//
//   auto r = trel::testing::RunProcess({"version"}, {.env = {{"TESSARN_TREL_HOME", dir.path()}}});
//   EXPECT_EQ(r.status, 0) << r.Describe();
//
// The child inherits this process's environment with `unset` removed and
// `env` laid over it; its standard input is `stdin_text` through a pipe
// (closed once written) or /dev/null; stdout and stderr are captured apart.
// Unless full_checks is set, ASAN_OPTIONS gains detect_leaks=0 and
// report_globals=0 (after what the test program has, before `env`).
// It runs in its own process group with a clean signal mask and default
// signal dispositions; at the time-out the whole group is killed, and once
// the child has ended whatever it left running in its group is killed too.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace trel::testing {

struct ProcessOptions {
  std::string program = TREL_BINARY;            // path, or a name looked up on PATH
  std::map<std::string, std::string> env;       // set (or replaced) in the child
  std::vector<std::string> unset;               // removed from the inherited environment
  std::optional<std::string> stdin_text;        // nullopt: /dev/null
  // Then SIGKILL to the group. Far beyond a normal run even of a sanitizer
  // build on a machine busier than its cores: it only ends a hung child.
  std::chrono::milliseconds timeout{120000};
  std::string cwd;                              // empty: this process's directory
  // A sanitizer build's child, and whatever it starts, skips the leak check
  // at exit and the guards around its globals: registering a few hundred
  // thousand globals and scanning them at exit is most of what such a start
  // costs (some 0.6 s of CPU where the rest is 0.15 s). The unit tests keep
  // both for the same code, and a test that proves a process leaks nothing
  // asks for them.
  bool full_checks = false;
};

struct ProcessResult {
  std::string out;           // everything written to standard output
  std::string err;           // everything written to standard error
  int status = -1;           // exit status; -1 when killed by a signal or not started
  int signal = 0;            // the terminating signal, 0 for a normal exit
  bool timed_out = false;    // killed at the time-out
  std::string start_error;   // why the program could not be started, empty otherwise
  std::chrono::milliseconds elapsed{0};

  // A readable summary (status, signal, both streams) for failure messages.
  std::string Describe() const;
};

// Runs opts.program with args (argv[0] is the program itself).
ProcessResult RunProcess(const std::vector<std::string>& args, const ProcessOptions& opts = {});

}  // namespace trel::testing
