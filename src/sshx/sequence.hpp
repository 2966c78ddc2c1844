// Several commands on one device, and the reachability test. Servers and
// boards over SSH run each command on an exec channel of its own; every
// other device shares one interactive shell for the whole list.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/exec.hpp"
#include "sshx/types.hpp"

namespace trel::sshx {

// The time-out itself, or kDefaultCommandTimeout for zero or less (such a
// value would otherwise end every wait at once).
[[nodiscard]] std::chrono::nanoseconds EffectiveTimeout(std::chrono::nanoseconds timeout);

// The results of the commands that ran, in order, and the error that
// stopped the list (a connection that failed, an exec channel that timed out).
struct SequenceReturn {
  std::vector<ExecResult> Results;
  std::optional<base::Error> Err;
};

// A stop request ends the list promptly: the running command is
// interrupted, nothing after it runs, and the error is of kind kCanceled.
[[nodiscard]] SequenceReturn RunSequence(const config::Device& device,
                                         const std::vector<std::string>& commands,
                                         std::chrono::nanoseconds timeout,
                                         std::stop_token stop = {});

// "reachable in N ms · ..." or "connected in N ms (no prompt detected)", or
// the error of the connection or of the probe (kCanceled after a stop).
[[nodiscard]] base::Result<std::string> TestDevice(const config::Device& device,
                                                   std::chrono::nanoseconds timeout,
                                                   std::stop_token stop = {});

// What the two operations reach the device through; the defaults are Exec
// and the session Open. Tests replace them with scripted peers.
struct DeviceLinks {
  std::function<ExecReturn(const config::Device&, const std::string&, std::chrono::nanoseconds,
                           std::stop_token)>
      exec;
  std::function<base::Result<std::unique_ptr<Session>>(const config::Device&, const Options&,
                                                       std::stop_token)>
      open;
};
[[nodiscard]] DeviceLinks DefaultLinks();

[[nodiscard]] SequenceReturn RunSequence(const config::Device& device,
                                         const std::vector<std::string>& commands,
                                         std::chrono::nanoseconds timeout, const DeviceLinks& links,
                                         std::stop_token stop = {});
[[nodiscard]] base::Result<std::string> TestDevice(const config::Device& device,
                                                   std::chrono::nanoseconds timeout,
                                                   const DeviceLinks& links,
                                                   std::stop_token stop = {});

// The text cut to 60 code points and "…" when it is longer.
[[nodiscard]] std::string truncate(std::string_view text);

}  // namespace trel::sshx
