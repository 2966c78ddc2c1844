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

// Bytes of the escape sequence that starts at text[i] (an ESC byte):
//   ESC "[", the parameter bytes 0x20-0x3f, and the final byte 0x40-0x7e
//     when it follows (any other byte ends the sequence unconsumed);
//   ESC "]" up to and including a BEL, or up to the next ESC;
//   ESC and one printable ASCII byte;
//   otherwise the ESC alone.
size_t EscapeLen(std::string_view text, size_t i);
// The sequence at text[i] runs to the end of text without being finished
// (a lone ESC, a control sequence without its final byte, an OSC without
// its end): whatever is appended to text would become part of it.
bool EscapeOpen(std::string_view text, size_t i);

// Cells styled text takes: as DisplayWidth, with escape sequences (EscapeLen)
// counting nothing. Line feeds count nothing either; measure lines apart.
size_t StyledWidth(std::string_view text);

}  // namespace trel::style
