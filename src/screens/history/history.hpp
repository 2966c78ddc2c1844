#pragma once
// The History screen: the recorded executions, their filter, their detail
// and their exports. Its state, its keys and its definition are all here.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/lists.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::history {

using tui::Cmd;
using tui::Context;

inline constexpr tui::ScreenID kID = tui::ScreenID::History;

// The list's query is the filter. Held where it is made: the typing flag's
// second name binds to its own object, so the state is never copied.
struct State : tui::ListState {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  bool& filter = search;  // the filter is being typed
  bool detail = false;    // one entry's detail is open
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
[[nodiscard]] HistoryRows historyShown(const Context& c, const State& s);
// Folds the model's history for the filter when a filter is set and the
// history changed; run after every message, once the document is taken.
void historySync(const Context& c, State& s);
// The shown list as copies.
[[nodiscard]] std::vector<config::HistoryEntry> historyEntries(const Context& c, const State& s);
// The screen drawn into w x h cells.
[[nodiscard]] std::string historyView(const Context& c, const State& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd historyKey(Context& c, State& s, const tui::KeyMsg& key);
// Writes the shown list as "csv" or "json" on a worker; the toast reports.
[[nodiscard]] Cmd historyExport(Context& c, const State& s, const std::string& format);

// The export forms: CSV with its header row, and the data file's JSON array.
[[nodiscard]] std::string historyCSV(std::span<const config::HistoryEntry* const> entries);
[[nodiscard]] std::string historyCSV(const std::vector<config::HistoryEntry>& entries);
[[nodiscard]] std::string historyJSON(const std::vector<config::HistoryEntry>& entries);
[[nodiscard]] std::string historyJSON(std::span<const config::HistoryEntry* const> entries);

// The wheel: the detail view scrolls.
void historyWheel(Context& c, State& s, int step);
// The hints of the list's keys.
[[nodiscard]] std::string keyHint();

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "History",
    .jump = ",",
    .name = "history",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &historyView>,
    .key = &tui::keyHook<State, kID, &historyKey>,
    .wheel = tui::stateHook<State, kID, &historyWheel>,
    .typing = &tui::flagHook<State, kID, &State::search>,
    .liveHint = &tui::fixedHint<&keyHint>,
    .dataTaken = tui::stateHook<State, kID, &historySync>,
};

}  // namespace trel::screens::history

// The names the interface's tests, the command line and the demonstration
// know the screen by.
namespace trel::tui {
using HistoryScreen = screens::history::State;
using screens::history::HistoryRows;
using screens::history::historyCSV;
using screens::history::historyEntries;
using screens::history::historyExport;
using screens::history::historyJSON;
using screens::history::historyShown;
using screens::history::historyView;
}  // namespace trel::tui
