// Running one command on a device and knowing when it has finished.
#pragma once

#include <chrono>
#include <optional>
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

// A time-out of zero or less means the default of 20 seconds.
[[nodiscard]] ExecReturn Exec(const config::Device& device, const std::string& command,
                              std::chrono::nanoseconds timeout);

}  // namespace trel::sshx
