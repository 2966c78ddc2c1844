#pragma once
// The History screen: its state, its view, its keys, its exports.

#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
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
  // The entry the open detail shows: new entries arriving at the top move
  // rows, not the detail.
  std::optional<config::HistoryEntry> opened;
};

// The shown list: the store's history, newest first, narrowed by the filter.
[[nodiscard]] std::vector<config::HistoryEntry> historyEntries(const App& app);
// The screen drawn into w x h cells.
[[nodiscard]] std::string historyView(const App& app, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd historyKey(App& app, const KeyMsg& key);
// Writes the shown list as "csv" or "json" on a worker; the toast reports.
[[nodiscard]] Cmd historyExport(App& app, const std::string& format);

// The export forms: CSV with its header row, and the data file's JSON array.
[[nodiscard]] std::string historyCSV(const std::vector<config::HistoryEntry>& entries);
[[nodiscard]] std::string historyJSON(const std::vector<config::HistoryEntry>& entries);

}  // namespace trel::tui
