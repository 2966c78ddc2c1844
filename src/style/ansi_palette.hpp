// The process-wide 16-colour table and terminal colours: the active theme
// replaces them, device output is resolved through them when parsed.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace trel::style {

// Indexes 0-7 normal, 8-15 bright; "#rrggbb" texts.
using ANSIPaletteTable = std::array<std::string, 16>;

struct TerminalColors {
  std::string Bg;
  std::string Fg;
};

// Replaces the whole 16-colour table.
void SetANSIPalette(const ANSIPaletteTable& colors);
// Replaces each terminal colour whose argument is not empty.
void SetTerminalColors(std::string_view bg, std::string_view fg);
// Copies of the table and the terminal colours in force.
[[nodiscard]] ANSIPaletteTable ANSIPalette();
[[nodiscard]] TerminalColors CurrentTerminalColors();
// The table and terminal colours the program starts with.
[[nodiscard]] const ANSIPaletteTable& DefaultANSIPalette();
[[nodiscard]] TerminalColors DefaultTerminalColors();

// The calling thread's copy of the table, renewed only after a replacement,
// so a parser takes no lock per line. The copy is the thread's own: no
// other thread changes it under the caller.
[[nodiscard]] const ANSIPaletteTable& ThreadANSIPalette();

}  // namespace trel::style
