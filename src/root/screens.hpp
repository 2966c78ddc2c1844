#pragma once
// The twelve screens of the interface: ids, titles, jump keys and the names
// the frame command takes.

#include <array>
#include <string_view>

namespace trel::tui {

enum class screenID : int {
  Dashboard = 0,
  Devices,
  Terminal,
  Shell,
  System,
  Network,
  Services,
  Tools,
  Templates,
  Batch,
  History,
  Settings,
};

inline constexpr int kScreenCount = 12;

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

constexpr int index(screenID s) { return static_cast<int>(s); }
constexpr screenID screenAt(int i) { return static_cast<screenID>(((i % kScreenCount) + kScreenCount) % kScreenCount); }

}  // namespace trel::tui
