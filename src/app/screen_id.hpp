#pragma once
// The screens' ids: what a screen names when it asks for another screen,
// and the order of the rail, the tab bar and the jump keys.

namespace trel::tui {

enum class ScreenID : int {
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

constexpr int index(ScreenID s) { return static_cast<int>(s); }
constexpr ScreenID screenAt(int i) { return static_cast<ScreenID>(((i % kScreenCount) + kScreenCount) % kScreenCount); }

}  // namespace trel::tui
