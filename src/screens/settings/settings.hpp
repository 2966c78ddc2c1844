#pragma once
// The Settings screen: its state, its view, its keys.

#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

struct SettingsScreen {
  int cursor = 0;  // the selected row, 0 to 12
};

// One row as shown, built afresh from the settings.
struct SettingRow {
  std::string key;
  std::string label;
  std::string value;
  std::string hint;
};

inline constexpr int kSettingRows = 13;

// The screen drawn into w x h cells.
[[nodiscard]] std::string settingsView(const Context& c, const SettingsScreen& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd settingsKey(Context& c, SettingsScreen& s, const KeyMsg& key);

[[nodiscard]] std::vector<SettingRow> rows(const config::Settings& s);
// Steps one row's value (+1 or -1) on the saving worker, then re-applies
// the settings and reports.
[[nodiscard]] Cmd change(Context& c, const std::string& key, int dir);
void openSudoForm(Context& c);
[[nodiscard]] std::string colorLabel(std::string_view word);
[[nodiscard]] std::string themeLabel(std::string_view name);

}  // namespace trel::tui
