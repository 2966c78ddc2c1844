// Running the collector script on a target: this machine through sh, or a
// server or pi through one device command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// What a run gave: the output, and an error; both may be set (an error
// after partial output).
struct ScriptOutput {
  std::string Output;
  std::optional<base::Error> Err;
};

// The one constant collector script (POSIX sh and awk).
[[nodiscard]] std::string_view CollectorScript();

// Runs the collector on the target. A device of type "network" is refused
// before anything is sent.
[[nodiscard]] ScriptOutput runScript(const Target& target, std::chrono::nanoseconds timeout);
// The local half: "sh -c" with LC_ALL=C and LANG=C, killed at the deadline.
[[nodiscard]] ScriptOutput runLocalScript(std::chrono::nanoseconds timeout);
// The same for any script: standard output captured, standard error
// discarded, the process group killed at the deadline; a failed run that
// printed something counts as a run of that output.
[[nodiscard]] ScriptOutput runLocalShell(std::string_view script, std::chrono::nanoseconds timeout);

}  // namespace trel::sysinfo
