// This machine's process table, for tests that check that a stopped command
// left nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string_view>
#include <vector>

namespace trel::testing {

// A child of `parent` named `comm` that leads a session of its own (how
// commands on this machine are started), or 0.
pid_t ChildSession(pid_t parent, std::string_view comm);

// The live processes (zombies left out) of a session.
std::vector<pid_t> SessionMembers(pid_t sid);

// True once no live process of the session is left, within the limit.
bool SessionGoneWithin(pid_t sid, std::chrono::milliseconds limit);

}  // namespace trel::testing
