#pragma once
// The Devices screen: its state, its view, its keys, and the device form the
// Dashboard opens too.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/types.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct devicesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string devicesView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd devicesKey(App& app, const KeyMsg& key);

// The devices the screen shows, in stored order.
[[nodiscard]] std::vector<config::Device> filtered(const App& app);
// The positions in all of the devices a query keeps (every one for a query
// of blanks): name, host, user, category, protocol and type, ignoring case.
[[nodiscard]] std::vector<size_t> deviceMatches(const std::vector<config::Device>& all, const std::string& query);
// Opens the device form as the open dialog; none means a new device.
void openForm(App& app, std::optional<config::Device> dev);
// The newest history entry recorded for the device (name ignoring case).
[[nodiscard]] std::optional<config::HistoryEntry> lastRun(const App& app, std::string_view name);
// Appends s lower-cased (as base::ToLower) without a string of its own:
// the filters run over every stored row on each frame.
void appendLower(std::string& out, std::string_view s);
// The text, or "—" when it is empty.
[[nodiscard]] std::string orDash(std::string_view s);
// The device form's submit step on its nine values: the device to save, or
// the message the form shows. dev is the device the form was opened for.
[[nodiscard]] base::Result<config::Device> deviceFromForm(const std::vector<std::string>& vals,
                                                          const std::optional<config::Device>& dev);
// Search keys shared by the list screens: applies one key to query and
// search (the cursor is the caller's to reset).
void searchKey(std::string& query, bool& search, const KeyMsg& key);
// A time as text in the zone it was recorded with (strftime-style layout).
[[nodiscard]] std::string zonedTime(const base::Time& t, const char* layout);

}  // namespace trel::tui
