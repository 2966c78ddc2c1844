#pragma once
// The level a host's gauge is drawn in ("ok", "warn", "err"), shared by the
// screens that draw the monitored host's sample.

#include <string>

namespace trel::tui {

// The load average against the cores: above them "warn", above twice them
// "err"; "ok" when the cores are unknown.
[[nodiscard]] std::string loadKind(double load, int cores);

}  // namespace trel::tui
