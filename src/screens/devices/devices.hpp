#pragma once
// The Devices screen: its state, its view, its keys, and the device form the
// Dashboard opens too.

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.hpp"
#include "config/types.hpp"
#include "ui/draw.hpp"
#include "app/kit.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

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
[[nodiscard]] const config::HistoryEntry* lastRun(const App& app, std::string_view name);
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

// What the Devices and Templates screens share.
// The list keys: every key while searching (the cursor goes to 0), "k" and
// "up", "j" and "down" over n rows, "/" to search; false for any other key.
bool listKey(int& cursor, std::string& query, bool& search, int n, const KeyMsg& key);
// The part of a filtered list that is drawn: n matches, the cursor brought
// onto them, and copies of at most `rows` of them kept around the cursor,
// the first at position from. With rows 1 it is the row under the cursor.
template <typename T>
struct listRows {
  int n = 0, cursor = 0, from = 0;
  std::vector<T> shown;
  [[nodiscard]] const T* under() const {
    return cursor >= from && cursor - from < static_cast<int>(shown.size()) ? &shown[static_cast<size_t>(cursor - from)]
                                                                             : nullptr;
  }
};
template <typename T>
[[nodiscard]] listRows<T> windowRows(const std::vector<T>& all, const std::vector<size_t>& idx, int cursor, int rows) {
  listRows<T> r;
  r.n = static_cast<int>(idx.size());
  r.cursor = std::clamp(cursor, 0, std::max(r.n - 1, 0));
  if (r.n == 0) return r;
  auto [from, to] = listWindow(r.cursor, r.n, std::max(rows, 1));
  r.from = from;
  for (int i = from; i < to; ++i) r.shown.push_back(all[idx[static_cast<size_t>(i)]]);
  return r;
}
// The line showing the query and the typing position.
[[nodiscard]] std::string searchLine(const Theme& th, const std::string& query);
// What a form's submit saves: the name for the toast and the store change.
struct formSave {
  std::string name;
  std::function<base::Status(config::Store&)> write;
};
// Makes the save of a form's values, or the message the form shows.
using formMake = std::function<base::Result<formSave>(const std::vector<std::string>&)>;
// A form whose submit makes a record of the values and saves it on the
// saving worker: an error of make stays in the open form; a save toasts
// "saved NAME", and a failed save opens the form again with the values
// typed and the store's error. err is the message it opens with.
void openSavingForm(App& app, std::string title, std::vector<field> fields, formMake make, std::string err = "");
// The delete dialog: confirming runs remove with the name on the saving
// worker and toasts "deleted NAME", or the error.
void confirmRemove(App& app, std::string title, std::string message, std::string name,
                   std::function<base::Status(config::Store&, const std::string&)> remove);
// A time as text in the zone it was recorded with (strftime-style layout).
[[nodiscard]] std::string zonedTime(const base::Time& t, const char* layout);

}  // namespace trel::tui
