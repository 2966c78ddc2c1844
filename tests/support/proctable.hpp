// This machine's process table, for tests that check that a stopped command
// left nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace trel::testing {

// True while the process runs (a zombie no longer counts).
bool Alive(pid_t pid);
// True once the process is gone, within the limit.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit);

// True while some process's command line is exactly `argv` (its arguments
// separated by NUL bytes).
bool ProcessRunning(const std::string& argv);

// A `sleep` of a little over `seconds` that no other test process on this
// machine runs (the fraction is this process's id), so a second run of the
// suite beside this one is never taken for this test's command.
struct MarkedSleep {
  std::string command;  // "sleep 427.1234", for a shell
  std::string argv;     // its command line, as ProcessRunning wants it
};
MarkedSleep UniqueSleep(int seconds);

// A child of `parent` named `comm` that leads a session of its own (how
// commands on this machine are started), or 0.
pid_t ChildSession(pid_t parent, std::string_view comm);

// The live processes (zombies left out) of a session.
std::vector<pid_t> SessionMembers(pid_t sid);

// True once no live process of the session is left, within the limit.
bool SessionGoneWithin(pid_t sid, std::chrono::milliseconds limit);

}  // namespace trel::testing
