#pragma once
// The Templates screen: its state, its view, its keys.

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct templatesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string templatesView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd templatesKey(App& app, const KeyMsg& key);

}  // namespace trel::tui
