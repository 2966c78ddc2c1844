#include "tui/system.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

// The screen's own content comes with its screen work; until then the area
// shows the screen's box.
std::string systemView(const App& app, int w, int h) { return placeholderBox(app, "System", w, h); }

Cmd systemKey(App&, const KeyMsg&) { return {}; }

Cmd systemScheduleRefresh(App&) { return {}; }

}  // namespace trel::tui
