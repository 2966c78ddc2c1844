/*
 * Builds the History screen from a shared snapshot of the document's history. historyShown lists
 * pointers to the entries that a case-folded substring filter keeps, and the view, the keys and
 * the exports all work from that list. historySync folds each entry's search text once per
 * snapshot into State::fold. historyShown uses that cache only while its snapshot is the current
 * one, and folds entries as it goes otherwise. Keys go through one table while a detail is open
 * and another for the list. Deleting and clearing wait for a confirm dialog before saving, and
 * exports run on a worker that keeps the snapshot alive.
 */
#include "screens/history/history.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "config/datafile.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/editor.hpp"
#include "app/context.hpp"
#include "app/lists.hpp"
#include "app/logfile.hpp"

namespace trel::screens::history {

using tui::KeyMsg;
using tui::MsgPtr;
using tui::ToastKind;
using tui::ToastMsg;

namespace {

// The same recorded execution, whatever rows moved around it.
bool sameEntry(const config::HistoryEntry& a, const config::HistoryEntry& b) {
  // Only the time in nanoseconds, the device, the command and the source are compared; host,
  // status, output and duration play no part.
  return a.Time.unix_nanos == b.Time.unix_nanos && a.Device == b.Device && a.Command == b.Command &&
         a.Source == b.Source;
}

// The row the view and the keys work on: the opened entry while the detail
// shows one that is still listed, else the cursor's row.
int currentRow(const State& hs, const HistoryRows& list) {
  const int n = list.size();
  // When the opened entry is no longer listed, because it was deleted or filtered out, the
  // cursor's row is used instead.
  if (hs.detail && hs.opened) {
    for (int i = 0; i < n; ++i) {
      if (sameEntry(list[i], *hs.opened)) return i;
    }
  }
  // Example: with no detail open, cursor 7 and 5 rows give row 4. An empty list gives 0, which is
  // no row, so callers check the count before indexing.
  return std::clamp(hs.cursor, 0, std::max(n - 1, 0));
}

// The cast keeps bytes 0x80 to 0xFF from comparing as negative where char is signed, so any
// non-ASCII byte fails the test.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Only A to Z are shifted by 32; every other byte, including the bytes of multi-byte UTF-8, is
// copied unchanged.
void appendLowerASCII(std::string& out, std::string_view s) {
  for (char c : s) out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// "Device Command Source Status" lower-cased, the text the filter searches.
// Nearly every entry is ASCII and is lowered byte by byte; the others take
// the rune-wise fold, which gives the same on ASCII text.
std::string foldText(const config::HistoryEntry& e) {
  const std::string* fields[] = {&e.Device, &e.Command, &e.Source, &e.Status};
  // A single non-ASCII field sends the whole entry through the rune-wise lower-casing of the
  // joined text.
  if (!std::all_of(std::begin(fields), std::end(fields), [](const std::string* f) { return isASCII(*f); })) {
    return base::ToLower(e.Device + " " + e.Command + " " + e.Source + " " + e.Status);
  }
  std::string out;
  // The 3 is for the three separating spaces.
  out.reserve(e.Device.size() + e.Command.size() + e.Source.size() + e.Status.size() + 3);
  for (const std::string* f : fields) {
    // A space goes before every field but the first, found by pointer, which gives the same layout
    // as the joined text above.
    if (f != fields[0]) out += ' ';
    appendLowerASCII(out, *f);
  }
  return out;
}

// The model's history, shared: no copy, no store lock.
std::shared_ptr<const std::vector<config::HistoryEntry>> historyOf(const Context& c) {
  // The aliasing constructor shares ownership of the whole document but points at its History, so
  // a holder keeps that document alive. Comparing two results compares History addresses, and
  // these differ between documents while the older one is still held.
  return {c.sharedDocument(), &c.document().History};
}

// A field is quoted when it is a backslash followed by a dot, when it holds a comma, quote, CR or
// LF, or when its first rune is a space. An empty field stays bare.
bool needsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f == "\\.") return true;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return base::IsSpaceRune(base::DecodeRune(f).rune);
}

void appendField(std::string& out, std::string_view f) {
  if (!needsQuotes(f)) {
    out += f;
    return;
  }
  // Each quote inside is doubled, so a"b becomes "a""b".
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string secondsRFC3339(base::Time t) {
  // Floors the time to a whole second. Before the epoch % is negative: -1,500,000,000 ns gives
  // -500,000,000, then 500,000,000, and the time becomes -2 s rather than -1 s.
  int64_t rem = t.unix_nanos % 1'000'000'000;
  if (rem < 0) rem += 1'000'000'000;
  t.unix_nanos -= rem;
  return base::FormatRFC3339(t);
}

// Shows the fields, then a rule, then max(h - 12, 2) lines from the end of the output, moved back
// by hs.scroll, each cut to w - 8 cells.
std::string detailView(const Context& c, const State& hs, const config::HistoryEntry& e, int w, int h) {
  const ui::Theme& th = c.theme();
  std::string body = "\n";
  body += "  " + th.muted("device   ") + th.strong(ui::oneLine(e.Device) + "  " + ui::oneLine(e.Host)) + "\n";
  body += "  " + th.muted("command  ") + th.text(ui::trunc(ui::oneLine(e.Command), w - 16)) + "\n";
  body += "  " + th.muted("when     ") + th.faint(tui::zoneTime(e.Time, "%Y-%m-%d %H:%M:%S")) + "\n";
  body += "  " + th.muted("source   ") + th.faint(ui::oneLine(e.Source)) + "\n";
  body += "  " + th.muted("status   ") + th.text(ui::oneLine(e.Status)) +
          th.faint(fmt::format("   {} ms", e.DurationMS)) + "\n";
  std::string rule;
  for (int i = 0; i < std::max(w - 8, 4); ++i) rule += "─";
  body += "  " + th.faint(rule);
  for (std::string_view line : ui::outputTail(e.Output, std::max(h - 12, 2), hs.scroll)) {
    body += "\n   " + th.text(ui::trunc(ui::oneLine(line), w - 8));
  }
  return th.box("History entry", "esc back · ↑↓ scroll", body, w - 2, h, ui::Focus::On);
}

Cmd confirmDelete(Context& c, const config::HistoryEntry& e) {
  // The callback runs only after the dialog is confirmed, so it holds its own copy of the entry
  // rather than the reference.
  const config::HistoryEntry chosen = e;
  c.openDialog(tui::newConfirm("Delete entry",
                         fmt::format("Remove the entry for {} at {}?", base::Quote(e.Device),
                                     tui::zoneTime(e.Time, "%Y-%m-%d %H:%M")),
                         "delete", [chosen](Context& at) -> Cmd {
                           return at.saveCmd([chosen](config::Store& store) -> MsgPtr {
                             // An error toasts its text, no match gives no message, and a match
                             // toasts the deletion.
                             base::Result<bool> found = store.DeleteHistoryMatching(chosen);
                             if (!found.ok()) return tui::makeMsg(ToastMsg{found.error().text(), ToastKind::Err});
                             if (!*found) return nullptr;
                             return tui::makeMsg(ToastMsg{"entry deleted", ToastKind::OK});
                           });
                         }));
  // Nothing runs until the dialog is confirmed.
  return {};
}

Cmd confirmClear(Context& c) {
  c.openDialog(tui::newConfirm("Clear history", "Delete every recorded execution? This cannot be undone.", "clear",
                         [](Context& at) -> Cmd {
                           return at.saveCmd([](config::Store& store) -> MsgPtr {
                             if (MsgPtr failed = tui::failureToast(store.ClearHistory())) return failed;
                             return tui::makeMsg(ToastMsg{"history cleared", ToastKind::OK});
                           });
                         }));
  return {};
}

}  // namespace

HistoryRows historyShown(const Context& c, const State& s) {
  HistoryRows out;
  out.all = historyOf(c);
  const std::string& q = s.query;
  out.rows.reserve(out.all->size());
  if (base::TrimSpace(q).empty()) {
    for (const auto& e : *out.all) out.rows.push_back(&e);
    return out;
  }
  // Only the blank test trims the query. The needle keeps its spaces, so "ab " matches only where
  // a space follows ab.
  const std::string needle = base::ToLower(q);
  const State::FoldCache& fold = s.fold;
  // The history taken by the message under way is folded after it: until
  // then each entry is folded as it is looked at.
  const bool cached = fold.of == out.all;
  for (size_t i = 0; i < out.all->size(); ++i) {
    const config::HistoryEntry& e = (*out.all)[i];
    const bool hit = cached ? fold.text[i].find(needle) != std::string::npos
                            : foldText(e).find(needle) != std::string::npos;
    if (hit) out.rows.push_back(&e);
  }
  return out;
}

void historySync(const Context& c, State& s) {
  State::FoldCache& fold = s.fold;
  // With a blank filter nothing is folded and an older cache is kept. The first sync after a
  // filter is set folds the snapshot, and later syncs fold again only when the snapshot changes.
  if (base::TrimSpace(s.query).empty()) return;
  auto all = historyOf(c);
  if (fold.of == all) return;
  fold.text.clear();
  fold.text.reserve(all->size());
  for (const auto& e : *all) fold.text.push_back(foldText(e));
  fold.of = std::move(all);
}

std::vector<config::HistoryEntry> historyEntries(const Context& c, const State& s) {
  const HistoryRows list = historyShown(c, s);
  std::vector<config::HistoryEntry> out;
  out.reserve(list.rows.size());
  for (const auto* e : list.rows) out.push_back(*e);
  return out;
}

// Each row holds the whole-second time, the five text fields (quoted where needed) and then the
// duration as a bare number.
std::string historyCSV(std::span<const config::HistoryEntry* const> entries) {
  std::string out = "time,device,host,command,source,status,durationMs\n";
  for (const config::HistoryEntry* e : entries) {
    appendField(out, secondsRFC3339(e->Time));
    for (const std::string* f : {&e->Device, &e->Host, &e->Command, &e->Source, &e->Status}) {
      out += ',';
      appendField(out, *f);
    }
    out += ',';
    out += fmt::format("{}", e->DurationMS);
    out += '\n';
  }
  return out;
}

std::string historyCSV(const std::vector<config::HistoryEntry>& entries) {
  // Points at the caller's entries so that both overloads share one writer.
  std::vector<const config::HistoryEntry*> rows;
  rows.reserve(entries.size());
  for (const auto& e : entries) rows.push_back(&e);
  return historyCSV(rows);
}

std::string historyJSON(const std::vector<config::HistoryEntry>& entries) { return config::EncodeHistory(entries); }

std::string historyJSON(std::span<const config::HistoryEntry* const> entries) {
  return config::EncodeHistory(entries);
}

Cmd historyExport(Context& c, const State& s, const std::string& format) {
  HistoryRows list = historyShown(c, s);
  // An empty shown list, including one the filter emptied, gives a warning and starts nothing.
  if (list.empty()) {
    c.setToast("nothing to export", ToastKind::Warn);
    return {};
  }
  const std::string dir = tui::logDir(c);
  const std::string stem = "history-" + tui::fileStamp(c.now());
  // The rows go to the worker with their snapshot: nothing is copied on the loop.
  return Cmd::Run([list = std::move(list), dir, stem, format](std::stop_token) -> MsgPtr {
    // The JSON text goes to the file as it is made: a long history's text
    // is never held whole.
    base::Result<std::string> path =
        format == "csv" ? tui::writeNewLog(dir, stem, ".csv", historyCSV(list.rows))
                        : tui::writeNewLog(dir, stem, ".json", [&](const tui::LogWrite& write) {
                            return config::EncodeHistoryTo(list.rows, write);
                          });
    // The worker answers with a toast: the write error's text, or the path that was written.
    if (!path.ok()) return tui::makeMsg(ToastMsg{path.error().text(), ToastKind::Err});
    return tui::makeMsg(ToastMsg{"exported " + *path, ToastKind::OK});
  });
}

namespace {

// What a key acts on: the screen, its list and the rows shown.
struct Turn {
  // In historyKey, s and list are the same State, seen as the screen and as its list; n is the
  // count of rows.
  State& s;
  tui::ListState& list;
  int n = 0;
  const HistoryRows& rows;
};

Cmd scrollBy(Turn& t, int lines) {
  // scroll counts lines back from the end, so up adds and down subtracts. It stops at 0, the
  // newest output.
  t.s.scroll = std::max(0, t.s.scroll + lines);
  return {};
}

// The keys while an entry's detail is open.
constexpr std::array<tui::KeyRow<Turn>, 5> kDetailKeys{{
    {"up", "k", [](Context&, Turn& t) { return scrollBy(t, 1); }},
    {"down", "j", [](Context&, Turn& t) { return scrollBy(t, -1); }},
    {"pgup", "", [](Context&, Turn& t) { return scrollBy(t, 10); }},
    {"pgdown", "", [](Context&, Turn& t) { return scrollBy(t, -10); }},
    {"esc", "enter",
     [](Context&, Turn& t) {
       // Closing forgets the opened entry and its scroll, so the next detail starts at the end of
       // its output.
       t.s.detail = false;
       t.s.opened.reset();
       t.s.scroll = 0;
       return Cmd{};
     }},
}};

// The keys of the list, in the order their hints are shown.
constexpr std::array<tui::KeyRow<Turn>, 8> kKeys{{
    {"enter", "",
     [](Context&, Turn& t) {
       // With no rows, enter does nothing. historyKey clamped the cursor, so it indexes a listed
       // row.
       if (t.n > 0) {
         t.s.detail = true;
         // The detail holds a copy, so it keeps showing this entry while new ones shift the rows.
         t.s.opened = t.rows[t.s.cursor];
         t.s.scroll = 0;
       }
       return Cmd{};
     },
     "↵ detail"},
    tui::searchRow<Turn>("/ filter"),
    {"e", "", [](Context& c, Turn& t) { return historyExport(c, t.s, "csv"); }, "e export csv"},
    {"E", "", [](Context& c, Turn& t) { return historyExport(c, t.s, "json"); }, "E export json"},
    {"D", "", [](Context& c, Turn&) { return confirmClear(c); }, "D clear"},
    {"d", "", [](Context& c, Turn& t) { return t.n > 0 ? confirmDelete(c, t.rows[t.s.cursor]) : Cmd{}; }},
    tui::upRow<Turn>(),
    tui::downRow<Turn>(),
}};

}  // namespace

Cmd historyKey(Context& c, State& hs, const KeyMsg& key) {
  // While the filter is being typed, every key goes to the query and no table key runs.
  if (hs.search) {
    hs.searchKey(key);
    return {};
  }
  const HistoryRows list = historyShown(c, hs);
  Turn t{hs, hs, list.size(), list};
  if (hs.detail) {
    // The cursor follows the opened entry, so closing the detail leaves the cursor on it.
    hs.cursor = currentRow(hs, list);
    return tui::runKey(kDetailKeys, c, t, key.name);
  }
  // Clamping keeps the enter and d actions on a listed row after the list has shrunk.
  hs.cursor = std::clamp(hs.cursor, 0, std::max(t.n - 1, 0));
  return tui::runKey(kKeys, c, t, key.name);
}

std::string historyView(const Context& c, const State& hs, int w, int h) {
  const ui::Theme& th = c.theme();
  const HistoryRows list = historyShown(c, hs);
  const int n = list.size();
  const int cur = currentRow(hs, list);
  // A detail flag with nothing listed falls through to the list view.
  if (hs.detail && n > 0) return detailView(c, hs, list[cur], w, h);

  std::string body;
  if (hs.search || !hs.query.empty()) body += tui::searchLine(th, hs.query) + "\n";
  if (n == 0) {
    body += "\n  " + th.muted("No executions recorded yet.");
  } else {
    // The rows the box holds under the filter line; the first page stays
    // put until the cursor goes past it, then the cursor's row is the last.
    const int room = std::max(h - 2 - (hs.search || !hs.query.empty() ? 1 : 0), 1);
    // Example: h = 12 with a filter line gives room 9, and cursor 12 gives first 4, so rows 4 to
    // 12 are shown.
    const int first = cur < room ? 0 : cur - room + 1;
    // The command gets whatever the two 16-cell columns and their gaps leave, and never less than
    // 16.
    const int cmdw = std::max(w - 48, 16);
    for (int i = first; i < n && i < first + room; ++i) {
      const config::HistoryEntry& e = list[i];
      const std::string row = fmt::format("{}  {}  {}", ui::pad(tui::zoneTime(e.Time, "%m-%d %H:%M"), 16),
                                          ui::pad(ui::oneLine(e.Device), 16), ui::trunc(ui::oneLine(e.Command), cmdw));
      if (i > first) body += '\n';
      // The cursor's row is drawn inverse and without the status cell.
      if (i == cur) {
        body += th.inverse(" ▸ " + ui::pad(row, w - 6) + " ");
      } else {
        body += "   " + th.text(ui::trunc(row, w - 6)) + " " + tui::statusCell(th, ui::oneLine(e.Status));
      }
    }
  }
  return th.box("History", fmt::format("{} entries", n), body, w - 2, h, ui::Focus::On);
}

void historyWheel(Context&, State& s, int step) {
  // Outside the detail the wheel does nothing; scroll never goes below 0.
  if (s.detail) s.scroll = std::max(0, s.scroll - step);
}

// The hints come from kKeys, in its order.
std::string keyHint() { return tui::hintsOf(kKeys); }

}  // namespace trel::screens::history
