#pragma once
// The screens' ids: what a screen names when it asks for another screen,
// and the order of the rail, the tab bar and the jump keys.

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

constexpr int index(screenID s) { return static_cast<int>(s); }
constexpr screenID screenAt(int i) { return static_cast<screenID>(((i % kScreenCount) + kScreenCount) % kScreenCount); }

}  // namespace trel::tui
