// The host-target flags of the commands that act on a host (power,
// services, tools, net): this machine by default, an inventory device, or
// an ad-hoc SSH host described by flags and never saved.
#pragma once

#include <chrono>
#include <optional>

#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "config/store.hpp"
#include "sysinfo/target.hpp"

namespace trel::cli {

// The default of the host commands' --timeout, in seconds (their own, not
// the command time-out of the settings).
inline constexpr int kHostTimeoutSec = 20;

// The host named by the flags and the --timeout of its operations.
struct HostTarget {
  sysinfo::Target Target;
  std::chrono::seconds Timeout{kHostTimeoutSec};
};

// Either the host target, or the exit status of a failure already reported
// (2 after a flag error, 0 after a help request, 1 for an unknown device).
struct HostOutcome {
  std::optional<HostTarget> Host;
  int ExitStatus = 0;
};

// Defines the host-target flags on `flags`, parses `words` with it and
// builds the target: --device names an inventory device (ignoring case);
// otherwise --host builds an ad-hoc device of type "pi" over SSH; neither
// means this machine.
[[nodiscard]] HostOutcome sysTarget(config::Store& store, base::FlagSet& flags, const Words& words, Io& io);

}  // namespace trel::cli
