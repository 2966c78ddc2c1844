// The host an operation runs on: this machine ("local") or a stored device.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/types.hpp"

namespace trel::sysinfo {

struct Target {
  std::string Name;
  std::optional<config::Device> Device;

  // Local when there is no device or the name is exactly "local".
  bool IsLocal() const { return !Device.has_value() || Name == "local"; }
  // "local", else the name: the key of the host's snapshots and histories.
  std::string String() const { return IsLocal() ? "local" : Name; }
};

// Whether the host screens can monitor the device: a server or board whose
// commands run over an SSH exec channel, never a network device's shell.
[[nodiscard]] bool Monitorable(const config::Device& d);

// A text in single quotes for sh, each single quote inside written as '\''.
std::string shellQuote(std::string_view s);

}  // namespace trel::sysinfo
