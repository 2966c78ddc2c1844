// The theme gallery: a picker of the eighteen themes, each row with colour
// chips of its own palette.
#pragma once

#include <string>
#include <string_view>

#include "ui/dialog.hpp"

namespace trel::ui {

class Theme;


// The gallery dialog with the cursor on the current theme (row 0 when the
// name is none of them). It answers like any picker: Moved with the theme
// to preview (a move key, never a typed filter), Picked with the theme to
// save, Cancelled when esc should restore the saved one.
Picker newThemeGallery(std::string_view current);

// One gallery row of width cells, ending with a newline. The chips use the
// row's own palette; the text follows the active theme th.
enum class RowMark { Plain, Cursor };  // Cursor: the row under the picker's cursor
std::string themeRow(const Theme& th, const PickerItem& item, RowMark mark, int width);

}  // namespace trel::ui
