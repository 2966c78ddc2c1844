#pragma once
// A screen's keys as data: each row holds a key's names, its action and the
// hint the status line shows for it, so a key and its hint are one entry. A
// screen whose rows carry more than one hint (a hint per pane or line) keeps
// its own row type and uses keyRow and joinHints over it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

template <class State>
struct KeyRow {
  std::string_view key;
  std::string_view alt;  // a second name for the same action
  // Null: a key of the hint that the interface answers before the screen
  // does (or that nothing answers).
  Cmd (*act)(Context&, State&) = nullptr;
  std::string_view hint{};  // empty: the key is in no hint
};

// The first row naming the key (by its key or its second name) that takes
// accepts, for rows that answer only in some modes or states; null when none.
template <class Rows, class Takes>
[[nodiscard]] const typename Rows::value_type* keyRow(const Rows& rows, std::string_view name, Takes takes) {
  for (const auto& row : rows) {
    if ((name == row.key || (!row.alt.empty() && name == row.alt)) && takes(row)) return &row;
  }
  return nullptr;
}
// The row of the key named name; null when none has it.
template <class Rows>
[[nodiscard]] const typename Rows::value_type* keyRow(const Rows& rows, std::string_view name) {
  return keyRow(rows, name, [](const auto&) { return true; });
}

// Runs the action of the row naming the key; nothing when no row does.
template <class State, std::size_t N>
[[nodiscard]] Cmd runKey(const std::array<KeyRow<State>, N>& rows, Context& c, State& s, std::string_view name) {
  const KeyRow<State>* r = keyRow(rows, name);
  return r != nullptr && r->act != nullptr ? r->act(c, s) : Cmd{};
}
template <class State, std::size_t N>
[[nodiscard]] Cmd runKey(const std::array<KeyRow<State>, N>& rows, Context& c, State& s, const KeyMsg& key) {
  return runKey(rows, c, s, std::string_view(key.name));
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

// The rows' hints in table order, as the status line shows them (rows of
// KeyRow or of a screen's own row type with one hint).
template <class Rows>
[[nodiscard]] std::string hintsOf(const Rows& rows) {
  return joinHints(rows, [](const auto& r) { return r.hint; });
}

}  // namespace trel::tui
