#include "style/ansi_palette.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace trel::style {
namespace {

// Function-local, so it is ready even for a parse from another file's static
// initialiser.
const ANSIPaletteTable& initialPalette() {
  static const ANSIPaletteTable t = {
      "#3a3a42", "#c96a6a", "#9fb08e", "#c9b06a", "#7e8ca0", "#a98fb6", "#7fa7a3", "#c9c9cf",
      "#5b5b66", "#e08a8a", "#c8d6bb", "#e6d29a", "#a8b4c6", "#cbb6d6", "#a9c8c4", "#f2f2f5",
  };
  return t;
}
constexpr const char* kInitialBg = "#0b0c10";
constexpr const char* kInitialFg = "#dedee2";

// The table and terminal colours are replaced by the interface while session
// threads parse; one lock guards both. The version counts replacements so a
// parsing thread can keep its own copy of the table and take the lock only
// after a theme change; the copy is made under the lock, so it is always one
// whole table.
struct ColourState {
  std::shared_mutex mu;
  ANSIPaletteTable table = initialPalette();
  TerminalColors term{kInitialBg, kInitialFg};
  std::atomic<uint64_t> version{1};
};

ColourState& colours() {
  static ColourState s;
  return s;
}

struct TableCopy {
  uint64_t version = 0;
  ANSIPaletteTable table;
};

}  // namespace

const ANSIPaletteTable& ThreadANSIPalette() {
  thread_local TableCopy copy;
  ColourState& s = colours();
  if (copy.version != s.version.load(std::memory_order_acquire)) {
    std::shared_lock lock(s.mu);
    copy.table = s.table;
    copy.version = s.version.load(std::memory_order_relaxed);
  }
  return copy.table;
}

void SetANSIPalette(const ANSIPaletteTable& colors) {
  ColourState& s = colours();
  std::unique_lock lock(s.mu);
  s.table = colors;
  s.version.fetch_add(1, std::memory_order_release);
}

void SetTerminalColors(std::string_view bg, std::string_view fg) {
  ColourState& s = colours();
  std::unique_lock lock(s.mu);
  if (!bg.empty()) s.term.Bg = std::string(bg);
  if (!fg.empty()) s.term.Fg = std::string(fg);
}

ANSIPaletteTable ANSIPalette() {
  ColourState& s = colours();
  std::shared_lock lock(s.mu);
  return s.table;
}

TerminalColors CurrentTerminalColors() {
  ColourState& s = colours();
  std::shared_lock lock(s.mu);
  return s.term;
}

const ANSIPaletteTable& DefaultANSIPalette() { return initialPalette(); }

TerminalColors DefaultTerminalColors() { return TerminalColors{kInitialBg, kInitialFg}; }

}  // namespace trel::style
