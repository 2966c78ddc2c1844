#pragma once
// One screen of the interface drawn as text, without a terminal: for the
// frame command, documentation and layout checks.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/store.hpp"
#include "sysinfo/snapshot.hpp"

namespace trel::tui {

class App;

struct FrameRequest {
  std::string screen;  // a screen name, any case, blanks around it ignored; empty: dashboard
  int width = 120;     // below 1: 120
  int height = 40;     // below 1: 40
  std::string theme;   // empty: the theme setting
  std::string icons;   // empty: the glyph set in force; else chosen and pinned
  bool demo = false;   // the demonstration data instead of this machine
};

// The whole frame, unclipped; fails for an unknown screen name.
[[nodiscard]] base::Result<std::string> Frame(config::Store& store, const FrameRequest& req);

// A sample of the App's monitored host with rates: two samples 150 ms apart.
[[nodiscard]] std::shared_ptr<const sysinfo::Snapshot> liveSnapshot(App& app);

}  // namespace trel::tui
