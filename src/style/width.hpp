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

// Bytes of the escape sequence that starts at text[i] (an ESC byte): a
// control sequence (ESC "[", its parameter bytes 0x20-0x3f and the one byte
// after them, the final byte), an operating-system
// command up to and including its BEL or up to the next ESC, ESC and one
// other byte, or a lone ESC at the end. Each runs at most to the end.
size_t EscapeLen(std::string_view text, size_t i);

// Cells styled text takes: as DisplayWidth, with escape sequences (EscapeLen)
// counting nothing. Line feeds count nothing either; measure lines apart.
size_t StyledWidth(std::string_view text);

}  // namespace trel::style
