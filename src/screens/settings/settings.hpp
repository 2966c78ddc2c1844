#pragma once
// The Settings screen: its state, its view, its keys.

#include <string>
#include <string_view>
#include <vector>

#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class App;

struct settingsScreen {
  int cursor = 0;  // the selected row, 0 to 12
};

// One row as shown, built afresh from the settings.
struct settingRow {
  std::string key;
  std::string label;
  std::string value;
  std::string hint;
};

inline constexpr int kSettingRows = 13;

// The screen drawn into w x h cells.
[[nodiscard]] std::string settingsView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd settingsKey(App& app, const KeyMsg& key);

[[nodiscard]] std::vector<settingRow> rows(const App& app);
// Steps one row's value (+1 or -1) on the saving worker, then re-applies
// the settings and reports.
[[nodiscard]] Cmd change(App& app, const std::string& key, int dir);
void openSudoForm(App& app);
[[nodiscard]] std::string colorLabel(std::string_view word);
[[nodiscard]] std::string themeLabel(std::string_view name);

}  // namespace trel::tui
