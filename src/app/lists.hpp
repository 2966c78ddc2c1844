#pragma once
// What the list screens share: the list state and its keys, key tables with
// their hints, the part of a filtered list that is drawn, the search line,
// and small text helpers.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "ui/draw.hpp"
#include "app/cmd.hpp"
#include "app/key_table.hpp"
#include "app/msg.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {

class Context;

// Search keys: applies one key to query and search (the cursor is the
// caller's to reset), for a screen whose list state is not a ListState.
void searchKey(std::string& query, bool& search, const KeyMsg& key);

// A searchable list's place: its cursor, its query, and whether the query
// is being typed.
struct ListState {
  int cursor = 0;
  std::string query;
  bool search = false;

  // A key while the query is typed: it edits the query (enter and esc end
  // the typing) and the cursor goes to the first match.
  void searchKey(const KeyMsg& key);
  void up() {
    if (cursor > 0) --cursor;
  }
  // Down over n rows.
  void down(int n) {
    if (cursor < n - 1) ++cursor;
  }
};

// The list rows of a table whose turn T holds `list` (a ListState&) and
// `n` (the rows shown): up and down, and "/" to type the query.
template <class T>
constexpr KeyRow<T> upRow() {
  return {"up", "k", [](Context&, T& t) {
            t.list.up();
            return Cmd{};
          }};
}
template <class T>
constexpr KeyRow<T> downRow() {
  return {"down", "j", [](Context&, T& t) {
            t.list.down(t.n);
            return Cmd{};
          }};
}
template <class T>
constexpr KeyRow<T> searchRow(std::string_view hint) {
  return {"/", "",
          [](Context&, T& t) {
            t.list.search = true;
            return Cmd{};
          },
          hint};
}

// The part of a filtered list that is drawn: n matches, the cursor brought
// onto them, and copies of at most `rows` of them kept around the cursor,
// the first at position from. With rows 1 it is the row under the cursor.
template <typename T>
struct ListRows {
  int n = 0, cursor = 0, from = 0;
  std::vector<T> shown;
  [[nodiscard]] const T* under() const {
    return cursor >= from && cursor - from < static_cast<int>(shown.size()) ? &shown[static_cast<size_t>(cursor - from)]
                                                                             : nullptr;
  }
};
template <typename T>
[[nodiscard]] ListRows<T> windowRows(const std::vector<T>& all, const std::vector<size_t>& idx, int cursor, int rows) {
  ListRows<T> r;
  r.n = static_cast<int>(idx.size());
  r.cursor = std::clamp(cursor, 0, std::max(r.n - 1, 0));
  if (r.n == 0) return r;
  auto [from, to] = ui::listWindow(r.cursor, r.n, std::max(rows, 1));
  r.from = from;
  for (int i = from; i < to; ++i) r.shown.push_back(all[idx[static_cast<size_t>(i)]]);
  return r;
}

// What a list screen's key acts on: the list, the rows it shows and the
// row drawn under the cursor (a cursor left past a shrunken list is brought
// back to its last row, as the view draws it); null for no row.
template <class Row>
struct ListTurn {
  ListState& list;
  int n = 0;
  const Row* under = nullptr;
};

// A key of a searchable list screen: while the query is typed every key
// edits it; otherwise the table's key acts on the rows the query keeps.
template <class Row, size_t N>
[[nodiscard]] Cmd listScreenKey(const std::array<KeyRow<ListTurn<Row>>, N>& keys, Context& c, ListState& s,
                                const std::vector<Row>& all,
                                std::vector<size_t> (*matches)(const std::vector<Row>&, const std::string&),
                                const KeyMsg& key) {
  if (s.search) {
    s.searchKey(key);
    return {};
  }
  const ListRows<Row> at = windowRows(all, matches(all, s.query), s.cursor, 1);
  s.cursor = at.cursor;
  ListTurn<Row> t{s, at.n, at.under()};
  return runKey(keys, c, t, key.name);
}

// The line showing the query and the typing position.
[[nodiscard]] std::string searchLine(const ui::Theme& th, const std::string& query);
// Appends s lower-cased (as base::ToLower) without a string of its own:
// the filters run over every stored row on each frame.
void appendLower(std::string& out, std::string_view s);
// The text, or "—" when it is empty.
[[nodiscard]] std::string orDash(std::string_view s);
// A recorded status in its 8 cells and colour: text for "ok", danger for
// "error", warn for "timeout", muted for anything else.
[[nodiscard]] std::string statusCell(const ui::Theme& th, const std::string& status);

}  // namespace trel::tui
