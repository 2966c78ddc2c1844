// Display width in terminal cells, the one measure every layout uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace trel::style {

// Cells one character takes: 2 for wide (East Asian wide and full-width,
// most emoji), 0 for combining, zero-width and control characters, else 1.
int RuneWidth(char32_t r);

// Cells text takes, summed character by character. The text holds no escape
// sequences; an undecodable byte is drawn as one replacement character.
size_t DisplayWidth(std::string_view text);

}  // namespace trel::style
