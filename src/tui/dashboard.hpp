#pragma once
// The Dashboard screen: its state, its view, its keys.

#include <string>
#include <vector>

#include "config/types.hpp"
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

// The inventory most recently used first (by exact name in the history),
// then the devices never used by name.
[[nodiscard]] std::vector<config::Device> quickDevices(const App& app);
// The System box of the monitored host, a x b cells.
[[nodiscard]] std::string systemStrip(const App& app, int a, int b);
// The Quick connect rows within n cells, at most rows device rows (kept
// around the cursor when there are more).
[[nodiscard]] std::string deviceList(const App& app, const std::vector<config::Device>& devices, int n, int rows);
// The monitored host's temperatures, oldest first.
[[nodiscard]] std::vector<double> tempSeries(const App& app);

}  // namespace trel::tui
