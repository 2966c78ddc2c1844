#pragma once
// The Dashboard screen: its state, its view, its keys.

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct dashboardScreen {
  int cursor = 0;  // row of the Quick connect list
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string dashboardView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd dashboardKey(App& app, const KeyMsg& key);

}  // namespace trel::tui
