// The device-target flags shared by exec, test and template runs: a device
// from the inventory by name, or an ad-hoc device described by flags and
// never saved.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "config/store.hpp"
#include "config/types.hpp"

namespace trel::cli {

struct DeviceTarget {
  config::Device Device;
  std::vector<std::string> Commands;  // every --cmd, in the order given
  std::chrono::nanoseconds Timeout{0};  // whole seconds from --timeout, passed on unchanged
};

// Either the target, or the exit status of a failure already reported
// (2 after a flag error, 0 after a help request, 1 for no device).
struct TargetOutcome {
  std::optional<DeviceTarget> Target;
  int ExitStatus = 0;
};

// Adds the target flags to `flags`, parses `words` with it and resolves the
// device: --device names an inventory device (names compare ignoring case,
// every other target flag is then ignored); otherwise --host builds one.
[[nodiscard]] TargetOutcome targetFromFlags(config::Store& store, base::FlagSet& flags,
                                            const Words& words, Io& io);

}  // namespace trel::cli
