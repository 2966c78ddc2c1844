#pragma once
// The System screen: its state, its view, its keys.

#include <string>

#include "sysinfo/power.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct systemScreen {
  sysinfo::Schedule pending;  // the host's pending shutdown or reboot as last read
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string systemView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd systemKey(App& app, const KeyMsg& key);
// Reads the host's pending shutdown or reboot; answers with powerStatusMsg.
[[nodiscard]] Cmd systemScheduleRefresh(App& app);

}  // namespace trel::tui
