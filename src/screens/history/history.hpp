#pragma once
// The History screen: its state, its view, its keys, its exports.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

struct HistoryScreen {
  int cursor = 0;
  std::string query;
  bool filter = false;  // the filter is being typed
  bool detail = false;  // one entry's detail is open
  int scroll = 0;       // detail lines scrolled back from the end
  // The entry the open detail shows: new entries arriving at the top move
  // rows, not the detail.
  std::optional<config::HistoryEntry> opened;
  // Each entry's lower-cased search text, for the history snapshot it was
  // made from: typing into the filter folds case once per change of the
  // history, not once per key and frame. historySync fills it after the
  // message that changed the history or the filter; the view only reads it.
  struct FoldCache {
    std::shared_ptr<const std::vector<config::HistoryEntry>> of;
    std::vector<std::string> text;
  };
  FoldCache fold;
};

// The shown list: rows of a shared snapshot of the store's history, newest
// first, narrowed by the filter. Copies no entry, so it is cheap on every
// key press and frame; the snapshot keeps the rows alive as long as it is
// held, also on a worker.
struct HistoryRows {
  std::shared_ptr<const std::vector<config::HistoryEntry>> all;
  std::vector<const config::HistoryEntry*> rows;

  [[nodiscard]] int size() const { return static_cast<int>(rows.size()); }
  [[nodiscard]] bool empty() const { return rows.empty(); }
  [[nodiscard]] const config::HistoryEntry& operator[](int i) const { return *rows[static_cast<size_t>(i)]; }
};
[[nodiscard]] HistoryRows historyShown(const Context& c, const HistoryScreen& s);
// Folds the model's history for the filter when a filter is set and the
// history changed; Update calls it after every message.
void historySync(const Context& c, HistoryScreen& s);
// The shown list as copies.
[[nodiscard]] std::vector<config::HistoryEntry> historyEntries(const Context& c, const HistoryScreen& s);
// The screen drawn into w x h cells.
[[nodiscard]] std::string historyView(const Context& c, const HistoryScreen& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd historyKey(Context& c, HistoryScreen& s, const KeyMsg& key);
// Writes the shown list as "csv" or "json" on a worker; the toast reports.
[[nodiscard]] Cmd historyExport(Context& c, const HistoryScreen& s, const std::string& format);

// The export forms: CSV with its header row, and the data file's JSON array.
[[nodiscard]] std::string historyCSV(std::span<const config::HistoryEntry* const> entries);
[[nodiscard]] std::string historyCSV(const std::vector<config::HistoryEntry>& entries);
[[nodiscard]] std::string historyJSON(const std::vector<config::HistoryEntry>& entries);
[[nodiscard]] std::string historyJSON(std::span<const config::HistoryEntry* const> entries);

}  // namespace trel::tui
