#pragma once
// A screen's keys as data: each row holds a key's names, its action and the
// hint the status line shows for it, so a key and its hint are one entry.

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
  std::string_view hint;  // empty: the key is in no hint
};

// Runs the action of the row naming the key; nothing when no row does.
template <class State, std::size_t N>
[[nodiscard]] Cmd runKey(const std::array<KeyRow<State>, N>& rows, Context& c, State& s, const KeyMsg& key) {
  for (const KeyRow<State>& r : rows) {
    if (r.act != nullptr && (key.name == r.key || (!r.alt.empty() && key.name == r.alt))) return r.act(c, s);
  }
  return {};
}

// The rows' hints in table order, joined as the status line shows them.
template <class State, std::size_t N>
[[nodiscard]] std::string hintOf(const std::array<KeyRow<State>, N>& rows) {
  std::string out;
  for (const KeyRow<State>& r : rows) {
    if (r.hint.empty()) continue;
    if (!out.empty()) out += " · ";
    out += r.hint;
  }
  return out;
}

}  // namespace trel::tui
