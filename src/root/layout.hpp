#pragma once
// The frame: header, rail or tab bar, the current screen, status line (the
// pane geometry the screens share is the context's: app/context.hpp).

#include <string>
#include <string_view>

#include "app/context.hpp"
#include "root/screens.hpp"

namespace trel::tui {

class App;

// The frame before the glyph rewrite, and its parts.
[[nodiscard]] std::string render(const App& app);
[[nodiscard]] std::string headerView(const App& app);
[[nodiscard]] std::string railView(const App& app);
[[nodiscard]] std::string tabBarView(const App& app);
[[nodiscard]] std::string contentView(const App& app);
[[nodiscard]] std::string statusView(const App& app);
// The current screen's key hint for the status line.
[[nodiscard]] std::string screenHint(const App& app);

}  // namespace trel::tui
