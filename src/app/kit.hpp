// The widget kit's names, seen unqualified in the screens while they move
// into folders of their own; each screen's folder qualifies them instead.
#pragma once

namespace trel::ui {
class Theme;
struct Field;
}  // namespace trel::ui

namespace trel::tui {
using namespace trel::ui;  // NOLINT(google-build-using-namespace): transitional
}  // namespace trel::tui
