// Opening an interactive session to a device.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// Opens a session over the device's protocol: empty or "ssh", "telnet",
// "rlogin", "raw"; anything else fails with "unsupported protocol %q".
// Columns below 1 become 100, rows below 1 become 30 and a dial time-out of
// zero or less 12 seconds. Lines flow as soon as it returns. A stop request
// while connecting ends the attempt at once with an error of kind kCanceled.
[[nodiscard]] base::Result<std::unique_ptr<Session>> Open(const config::Device& device,
                                                          Options options,
                                                          std::stop_token stop = {});

// Where the lines that TESSARN_TREL_DEBUG switches on go ("[line] %q\n",
// one call per line, never two at once): standard error until a sink is set,
// and again once an empty sink is set. The full-screen interface points it
// at a file so nothing is written over its frames.
using DebugSink = std::function<void(std::string_view text)>;
void SetDebugSink(DebugSink sink);

}  // namespace trel::sshx
