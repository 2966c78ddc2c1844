// ANSI escape sequences in device output: escape-free text for searching and
// logs, styled runs for drawing. Colours are resolved when a line is parsed,
// through the process-wide 16-colour table the active theme replaces.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "sshx/types.hpp"

namespace trel::sshx {

// The 16-colour table: indexes 0-7 normal, 8-15 bright; "#rrggbb" texts.
using ANSIPaletteTable = std::array<std::string, 16>;

struct TerminalColors {
  std::string Bg;
  std::string Fg;
};

// The styled runs of text; every escape sequence and control byte but TAB
// is gone from their texts. An empty text gives no runs.
[[nodiscard]] std::vector<Segment> ParseANSI(std::string_view text);
// The text without escape sequences and control bytes (TAB kept).
[[nodiscard]] std::string StripANSI(std::string_view text);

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

}  // namespace trel::sshx
