// The words a host gives for a network interface that the program decides
// by: its operational state and the loopback's name.
#pragma once

#include <string_view>

namespace trel::sysinfo {

// An interface's operational state, as the kernel's operstate words it.
enum class OperState {
  Up,       // "up"
  Down,     // "down"
  Dormant,  // "dormant"
  Unknown,  // "unknown"
  Other,    // any other word, empty too, shown as it is
};
// The word parsed, exactly as the kernel spells it.
[[nodiscard]] OperState ParseOperState(std::string_view word);

// Whether an interface of this name is the loopback.
[[nodiscard]] bool IsLoopbackName(std::string_view name);

}  // namespace trel::sysinfo
