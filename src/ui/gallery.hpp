// The theme gallery: a picker of the eighteen themes, each row with colour
// chips of its own palette, previewing the theme under the cursor.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/cmd.hpp"
#include "ui/dialog.hpp"

namespace trel::ui {

class Theme;


// The gallery dialog with the cursor on the current theme (row 0 when the
// name is none of them). preview runs when the cursor moves (not while a
// filter is typed) and may be empty; pick saves; cancel restores the saved
// theme on esc.
ModalPtr newThemeGallery(std::string_view current, std::function<void(const std::string&)> preview,
                         std::function<Cmd(const std::string&)> pick, std::function<void()> cancel);

// One gallery row of width cells, ending with a newline. The chips use the
// row's own palette; the text follows the active theme th.
std::string themeRow(const Theme& th, const pickerItem& item, bool selected, int width);

}  // namespace trel::ui
