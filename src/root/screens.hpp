#pragma once
// The table of screens: one row per screen, in the order of the rail, the
// tab bar and the jump keys. A new screen is its folder and one row here.

#include <array>
#include <string>
#include <string_view>

#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_id.hpp"

namespace trel::tui {

class App;

struct ScreenRow {
  ScreenID id;
  std::string_view title;  // the rail, the tab bar, the palette
  std::string_view jump;   // the key that shows it
  std::string_view name;   // the word the frame command takes
  std::string_view hint;   // the status line's key hint
  // The hint when it depends on the screen's state; null: hint.
  std::string (*liveHint)(const App&);
  // The screen drawn into w x h cells.
  std::string (*view)(const App&, int w, int h);
  // A key the dialog, the session screens and the global keys left; null:
  // none (the session screens take their keys before the global ones).
  Cmd (*keys)(App&, const KeyMsg&);
  // What showing it starts (a load, a sample); null: nothing.
  Cmd (*enter)(App&);
  // The mouse wheel by so many rows (negative: up); null: it does nothing.
  void (*wheel)(App&, int step);
  // Whether keys are being typed into it, so letters are not jump keys.
  bool (*typing)(const App&);
  // Its own keys move its focus with tab: the global step would leave its
  // second pane out of reach.
  bool ownsTab;
  // The tick samples the monitored host while it is shown.
  bool samples;
};

extern const std::array<ScreenRow, kScreenCount> kScreens;

[[nodiscard]] inline const ScreenRow& rowOf(ScreenID s) { return kScreens[static_cast<size_t>(index(s))]; }
// The frame command's screen words, joined with ", ".
[[nodiscard]] std::string screenNameList();

}  // namespace trel::tui
