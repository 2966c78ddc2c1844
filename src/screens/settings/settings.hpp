#pragma once
// The Settings screen: one row per setting, stepped with the arrow keys and
// saved at once, and the About box. Its state, its rows, its keys and its
// definition are all here.

#include <string>
#include <string_view>

#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::settings {

using tui::Cmd;
using tui::Context;

inline constexpr tui::ScreenID kID = tui::ScreenID::Settings;

struct State {
  int cursor = 0;  // the selected row
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string settingsView(const Context& c, const State& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd settingsKey(Context& c, State& s, const tui::KeyMsg& key);
// The status line's hint, made from the key table.
[[nodiscard]] std::string keyHint();

// The sudo password form, holding the password stored now.
void openSudoForm(Context& c);
[[nodiscard]] std::string colorLabel(std::string_view word);
[[nodiscard]] std::string themeLabel(std::string_view name);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Settings",
    .jump = ".",
    .name = "settings",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &settingsView>,
    .key = &tui::keyHook<State, kID, &settingsKey>,
    .liveHint = &tui::fixedHint<&keyHint>,
};

}  // namespace trel::screens::settings

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using SettingsScreen = screens::settings::State;
using screens::settings::colorLabel;
using screens::settings::settingsView;
using screens::settings::themeLabel;
}  // namespace trel::tui
