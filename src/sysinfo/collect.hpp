// Running the collector script on a target: this machine through sh, or a
// server or pi through one device command.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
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
// before anything is sent. A stop ends the run at once with an error of
// kind kCanceled and no output.
[[nodiscard]] ScriptOutput runScript(const Target& target, std::chrono::nanoseconds timeout,
                                     std::stop_token stop = {});
// The local half: "sh -c" with LC_ALL=C and LANG=C through the one local
// runner (a session of its own, ended as a whole at the deadline or stop).
[[nodiscard]] ScriptOutput runLocalScript(std::chrono::nanoseconds timeout, std::stop_token stop = {});
// The same for any script: standard output captured, standard error
// discarded; a failed run that printed something counts as a run of that
// output.
[[nodiscard]] ScriptOutput runLocalShell(std::string_view script, std::chrono::nanoseconds timeout,
                                         std::stop_token stop = {});

}  // namespace trel::sysinfo
