#pragma once
// The Devices screen: its state, its view, its keys, and the device form
// (which the Dashboard opens by asking for it).

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.hpp"
#include "config/types.hpp"
#include "ui/draw.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/forms.hpp"
#include "app/lists.hpp"

namespace trel::tui {

class Context;

struct DevicesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string devicesView(const Context& c, const DevicesScreen& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd devicesKey(Context& c, DevicesScreen& s, const KeyMsg& key);

// The devices the screen shows, in stored order.
[[nodiscard]] std::vector<config::Device> filtered(const Context& c, const DevicesScreen& s);
// The positions in all of the devices a query keeps (every one for a query
// of blanks): name, host, user, category, protocol and type, ignoring case.
[[nodiscard]] std::vector<size_t> deviceMatches(const std::vector<config::Device>& all, const std::string& query);
// Opens the device form as the open dialog; none means a new device.
void openForm(Context& c, std::optional<config::Device> dev);
// The newest history entry recorded for the device (name ignoring case).
[[nodiscard]] const config::HistoryEntry* lastRun(const Context& c, std::string_view name);
// The device form's submit step on its nine values: the device to save, or
// the message the form shows. dev is the device the form was opened for.
[[nodiscard]] base::Result<config::Device> deviceFromForm(const std::vector<std::string>& vals,
                                                          const std::optional<config::Device>& dev);

}  // namespace trel::tui
