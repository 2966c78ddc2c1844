#pragma once
// The Dashboard screen: its state, its view, its keys.

#include <string>
#include <vector>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

struct DashboardScreen {
  int cursor = 0;  // row of the Quick connect list
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string dashboardView(const Context& c, const DashboardScreen& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd dashboardKey(Context& c, DashboardScreen& s, const KeyMsg& key);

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
[[nodiscard]] QuickWindow quickRows(const Context& c, const DashboardScreen& s, int rows);

// The System box of the monitored host, a x b cells.
[[nodiscard]] std::string systemStrip(const Context& c, int a, int b);
// The Quick connect rows within n cells.
[[nodiscard]] std::string deviceList(const Context& c, const DashboardScreen& s, const QuickWindow& q, int n);

}  // namespace trel::tui
