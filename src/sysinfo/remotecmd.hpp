// Commands on a remote server or pi: one fresh SSH connection and one
// command channel per run, both closed when it ends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sysinfo/defaults.hpp"

namespace trel::sysinfo {

// What a remote run hands back.
struct RemoteOutcome {
  std::string Output;
  std::optional<base::Error> Err;
  bool TimedOut = false;
};

// The run of Run on a remote device: refuses a device of type "network",
// dials with min(timeout, 12 s), waits the full time-out for the command
// (then "INT", empty output and "timed out after %s"). A non-zero remote
// exit is the SSH client's "Process exited with status N". A stop closes
// the channel and gives canceledError() with empty output.
[[nodiscard]] RemoteOutcome runRemote(const config::Device& device, const std::string& command,
                                      const std::string& stdin_text, std::chrono::nanoseconds timeout,
                                      std::stop_token stop = {});

// The run of a remote stream: dials with 12 s, runs the command with its
// output to on_output until it ends, `stop` is requested or the deadline
// passes (then "INT" and the channel closed). Err is the dial or channel
// failure; a remote exit status is not an error here.
[[nodiscard]] RemoteOutcome streamRemote(const config::Device& device, const std::string& command,
                                         std::chrono::steady_clock::time_point deadline, std::stop_token stop,
                                         const std::function<void(std::string_view)>& on_output);

}  // namespace trel::sysinfo
