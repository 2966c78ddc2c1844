#pragma once
// The Dashboard screen: the monitored host's strip, the overview and the
// Quick connect list. Its state, its keys and its definition are all here.

#include <string>
#include <vector>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::dashboard {

using tui::Cmd;
using tui::Context;

inline constexpr tui::ScreenID kID = tui::ScreenID::Dashboard;

struct State {
  int cursor = 0;  // row of the Quick connect list
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string dashboardView(const Context& c, const State& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd dashboardKey(Context& c, State& s, const tui::KeyMsg& key);
// The status line's hint, made from the key table.
[[nodiscard]] std::string keyHint();

// The inventory most recently used first (by exact name in the history),
// then the devices never used by name.
[[nodiscard]] std::vector<config::Device> quickDevices(const Context& c);
// The same order as positions in data's inventory.
[[nodiscard]] std::vector<size_t> quickOrder(const config::Data& data);

// The rows of the Quick connect list a frame draws: at most a box's worth,
// kept around the cursor, so enter never acts on a row not drawn.
struct QuickWindow {
  std::vector<config::Device> shown;
  int first = 0;  // position of shown[0] in the whole list
  int total = 0;  // devices in the whole list
};
[[nodiscard]] QuickWindow quickRows(const Context& c, const State& s, int rows);

// The System box of the monitored host, a x b cells.
[[nodiscard]] std::string systemStrip(const Context& c, int a, int b);
// The Quick connect rows within n cells.
[[nodiscard]] std::string deviceList(const Context& c, const State& s, const QuickWindow& q, int n);

// The definition's hooks.
[[nodiscard]] Cmd defEnter(Context& c);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Dashboard",
    .jump = "1",
    .name = "dashboard",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &dashboardView>,
    .key = &tui::keyHook<State, kID, &dashboardKey>,
    .enter = &defEnter,
    .liveHint = &tui::fixedHint<&keyHint>,
    .samples = true,
};

}  // namespace trel::screens::dashboard

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using DashboardScreen = screens::dashboard::State;
using screens::dashboard::dashboardView;
using screens::dashboard::quickDevices;
using screens::dashboard::systemStrip;
}  // namespace trel::tui
