#include "tui/services.hpp"

#include "tui/app.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

std::string servicesView(const App& app, int w, int h) { return placeholderBox(app, "Services", w, h); }

// Keys and the loader come with the Services screen work.
Cmd servicesKey(App&, const KeyMsg&) { return {}; }

Cmd servicesLoad(App&, bool) { return {}; }

}  // namespace trel::tui
