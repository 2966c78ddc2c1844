// The command palette (ctrl+p) and the help dialog (?).

#include "tui/app.hpp"

namespace trel::tui {

// Both dialogs come with the palette work; until then the keys do nothing.
void openPalette(App&) {}

void openHelp(App&) {}

}  // namespace trel::tui
