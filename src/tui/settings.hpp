#pragma once
// The Settings screen: its state, its view, its keys.

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct settingsScreen {
  int cursor = 0;  // the selected row, 0 to 12
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string settingsView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd settingsKey(App& app, const KeyMsg& key);

}  // namespace trel::tui
