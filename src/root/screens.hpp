#pragma once
// The table of screens: each screen's definition, in the order of the rail,
// the tab bar and the jump keys.

#include <array>
#include <string>

#include "app/screen_def.hpp"
#include "app/screen_id.hpp"

namespace trel::tui {

extern const std::array<ScreenDef, kScreenCount> kScreens;

[[nodiscard]] inline const ScreenDef& rowOf(ScreenID s) { return kScreens[static_cast<size_t>(index(s))]; }
// The frame command's screen words, joined with ", ".
[[nodiscard]] std::string screenNameList();

}  // namespace trel::tui
