#pragma once
// The History screen: its state, its view, its keys.

#include <string>

#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct historyScreen {
  int cursor = 0;
  std::string query;
  bool filter = false;  // the filter is being typed
  bool detail = false;  // one entry's detail is open
  int scroll = 0;       // detail lines scrolled back from the end
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string historyView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd historyKey(App& app, const KeyMsg& key);

}  // namespace trel::tui
