#include "tui/settings.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

// The screen's own content comes with its screen work; until then the area
// shows the screen's box.
std::string settingsView(const App& app, int w, int h) { return placeholderBox(app, "Settings", w, h); }

Cmd settingsKey(App&, const KeyMsg&) { return {}; }

}  // namespace trel::tui
