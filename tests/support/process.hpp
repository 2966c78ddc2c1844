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
//
// StreamedProcess starts a child the same way for a test that reads its
// standard output while it runs (a watch, a streamed run) and signals it:
//
//   trel::testing::StreamedProcess p({"status", "--watch", "1"});
//   ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return out.find("\n\n") != std::string::npos; }));
//   EXPECT_EQ(p.Stop(SIGINT).status, 130);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "support/wait.hpp"

namespace trel::testing {

struct ProcessOptions {
  std::string program = TREL_BINARY;            // path, or a name looked up on PATH
  std::map<std::string, std::string> env{};     // set (or replaced) in the child
  std::vector<std::string> unset{};             // removed from the inherited environment
  std::optional<std::string> stdin_text{};      // nullopt: /dev/null
  // Then SIGKILL to the group. Far beyond a normal run even of a sanitizer
  // build on a machine busier than its cores: it only ends a hung child.
  std::chrono::milliseconds timeout{120000};
  std::string cwd{};                            // empty: this process's directory
  // A sanitizer build's child, and whatever it starts, skips the leak check
  // at exit and the guards around its globals: registering a few hundred
  // thousand globals and scanning them at exit is most of what such a start
  // costs (some 0.6 s of CPU where the rest is 0.15 s). The unit tests keep
  // both for the same code, and a test that proves a process leaks nothing
  // asks for them.
  bool full_checks = false;
  // Signals the child starts with ignored, as nohup starts its command;
  // every other signal has its default disposition.
  std::vector<int> ignored{};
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

// A child started as RunProcess starts one, with its standard input on
// /dev/null (stdin_text is not used), whose output is read while it runs.
// opts.timeout is its far bound: a read or wait still going on past it
// kills the group. The destructor kills whatever is left of the group.
class StreamedProcess {
 public:
  explicit StreamedProcess(const std::vector<std::string>& args, const ProcessOptions& opts = {});
  ~StreamedProcess();
  StreamedProcess(const StreamedProcess&) = delete;
  StreamedProcess& operator=(const StreamedProcess&) = delete;

  // The child's pid (its group's id), -1 when it did not start.
  pid_t pid() const { return pid_; }
  // Why it did not start, empty when it did.
  const std::string& start_error() const { return res_.start_error; }
  // Its standard output so far.
  const std::string& out() const { return res_.out; }

  // Reads until `done` holds of the output so far (true), or the output
  // ends or `within` passes first (false).
  bool ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds within = kWait);
  // Stops reading its output: its next write finds no reader.
  void CloseOutput();
  // True once its output pipe has no room for another write of PIPE_BUF
  // bytes: that write blocks.
  bool OutputFull() const;
  // Sends sig (0: none) and waits up to `within` for its end, then takes
  // what is left in its pipes. timed_out means it still runs (it is left
  // running).
  ProcessResult Stop(int sig, std::chrono::milliseconds within = kWait);

 private:
  // Waits up to `wait` for output on either pipe and takes what is there.
  void readSome(std::chrono::milliseconds wait);
  // Kills the group once the far bound has passed; true when it has.
  bool pastBound();

  pid_t pid_ = -1;
  bool reaped_ = false;
  base::UniqueFd out_;
  base::UniqueFd err_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point bound_;
  ProcessResult res_;
};

}  // namespace trel::testing
