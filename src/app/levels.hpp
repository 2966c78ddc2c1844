#pragma once
// The level a host's gauge or health word is drawn in, shared by the views
// that draw the monitored host's sample: the host's rules on one side, the
// kit's colours on the other.

#include "sysinfo/health.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

// The kit's level for a health level.
[[nodiscard]] ui::Level levelOf(sysinfo::Severity s);
// The load average against the cores: above them Warn, above twice them
// Crit; OK when the cores are unknown.
[[nodiscard]] ui::Level loadLevel(double load, int cores);
// A temperature in °C: from 70 Warn, from 80 Crit.
[[nodiscard]] ui::Level tempLevel(double celsius);
// A filesystem's used fraction: from 0.85 Warn, from 0.92 Crit.
[[nodiscard]] ui::Level diskLevel(double used);

}  // namespace trel::tui
