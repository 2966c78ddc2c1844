#pragma once
// A screen's key table: rows of a key, a second name for it, its action and
// the hints it shows. A key is found by its row, and the rows' hints are
// joined into the lines the status line and the screen draw, so a key and
// its hint are one entry.

#include <string>
#include <string_view>

namespace trel::tui {

// The row of the key named name, by its key or its second name; null when
// none has it.
template <class Rows>
[[nodiscard]] const typename Rows::value_type* keyRow(const Rows& rows, std::string_view name) {
  for (const auto& row : rows) {
    if (name == row.key || (!row.alt.empty() && name == row.alt)) return &row;
  }
  return nullptr;
}

// The non-empty hints pick takes from the rows, in their order, joined with
// " · ".
template <class Rows, class Pick>
[[nodiscard]] std::string joinHints(const Rows& rows, Pick pick) {
  std::string out;
  for (const auto& row : rows) {
    const std::string_view h = pick(row);
    if (h.empty()) continue;
    if (!out.empty()) out += " · ";
    out += h;
  }
  return out;
}

}  // namespace trel::tui
