// Opening an interactive session to a device.
#pragma once

#include <memory>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Opens a session over the device's protocol: empty or "ssh", "telnet",
// "rlogin", "raw"; anything else fails with "unsupported protocol %q".
// Columns below 1 become 100, rows below 1 become 30 and a dial time-out of
// zero or less 12 seconds. Lines flow as soon as it returns.
[[nodiscard]] base::Result<std::unique_ptr<Session>> Open(const config::Device& device,
                                                          Options options);

}  // namespace trel::sshx
