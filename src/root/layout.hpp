#pragma once
// The frame: header, rail or tab bar, the current screen, status line.

#include <string>
#include <string_view>

#include "root/screens.hpp"

namespace trel::tui {

class App;

// Narrow windows get a tab bar instead of the rail.
inline constexpr int kCompactBelow = 84;
inline constexpr int kRailInner = 22;

[[nodiscard]] bool compact(const App& app);
[[nodiscard]] int paneWidth(const App& app);
[[nodiscard]] int paneHeight(const App& app);
// Rows inside a box as tall as the content area: what a text pane of the
// Services or Tools screen shows, for keys that scroll it.
[[nodiscard]] int boxRows(const App& app);

// The frame before the glyph rewrite, and its parts.
[[nodiscard]] std::string render(const App& app);
[[nodiscard]] std::string headerView(const App& app);
[[nodiscard]] std::string railView(const App& app);
[[nodiscard]] std::string tabBarView(const App& app);
[[nodiscard]] std::string contentView(const App& app);
[[nodiscard]] std::string statusView(const App& app);
// The current screen's key hint for the status line.
[[nodiscard]] std::string screenHint(const App& app);

// A screen's box filling its w x h area, focused, with an optional muted
// line inside: what a screen shows before it has content of its own.
[[nodiscard]] std::string placeholderBox(const App& app, std::string_view title, int w, int h,
                                         std::string_view muted = {});

}  // namespace trel::tui
