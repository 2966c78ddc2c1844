// Running one command on a device and knowing when it has finished.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/shell_exec.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// The result, and an error only when the command could not be started
// (connection, session, shell, send) or an exec channel timed out.
struct ExecReturn {
  ExecResult Result;
  std::optional<base::Error> Err;
};

// Servers and boards over SSH run commands on exec channels; every other
// device (network devices, Telnet, rlogin, raw TCP) through its shell.
[[nodiscard]] bool UsesExecChannel(const config::Device& device);

// A time-out of zero or less means the default of 20 seconds. A stop request
// ends the run promptly (the remote command is interrupted, the connection
// closed) with an error of kind kCanceled and Status "error".
[[nodiscard]] ExecReturn Exec(const config::Device& device, const std::string& command,
                              std::chrono::nanoseconds timeout, std::stop_token stop = {});

}  // namespace trel::sshx
