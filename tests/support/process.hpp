// Runs a program (by default the real tessarn-trel binary) to the end and
// captures what it wrote.
//
//   auto r = trel::testing::RunProcess({"version"}, {.env = {{"TESSARN_TREL_HOME", dir.path()}}});
//   EXPECT_EQ(r.status, 0) << r.Describe();
//
// The child inherits this process's environment with `unset` removed and
// `env` laid over it; its standard input is `stdin_text` through a pipe
// (closed once written) or /dev/null; stdout and stderr are captured apart.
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
  std::chrono::milliseconds timeout{10000};     // then SIGKILL to the group
  std::string cwd;                              // empty: this process's directory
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
