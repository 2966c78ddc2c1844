#pragma once
// What the list screens share: the list and search keys, the part of a
// filtered list that is drawn, the search line, and small text helpers.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "ui/draw.hpp"
#include "app/msg.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {

// Search keys: applies one key to query and search (the cursor is the
// caller's to reset).
void searchKey(std::string& query, bool& search, const KeyMsg& key);
// The list keys: every key while searching (the cursor goes to 0), "k" and
// "up", "j" and "down" over n rows, "/" to search; false for any other key.
bool listKey(int& cursor, std::string& query, bool& search, int n, const KeyMsg& key);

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
