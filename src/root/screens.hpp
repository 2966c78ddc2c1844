#pragma once
// The twelve screens of the interface: titles, jump keys and the names the
// frame command takes (the ids are the loop's: app/screen_id.hpp).

#include <array>
#include <string_view>

#include "app/screen_id.hpp"

namespace trel::tui {

inline constexpr std::array<std::string_view, kScreenCount> screenTitles = {
    "Dashboard", "Devices",  "Terminal",  "Shell", "System",  "Network",
    "Services",  "Tools",    "Templates", "Batch", "History", "Settings",
};

inline constexpr std::array<std::string_view, kScreenCount> screenKeys = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ",", ".",
};

// The screen names lower-cased, in screen order.
inline constexpr std::array<std::string_view, kScreenCount> ScreenNames = {
    "dashboard", "devices", "terminal",  "shell", "system",  "network",
    "services",  "tools",   "templates", "batch", "history", "settings",
};

}  // namespace trel::tui
