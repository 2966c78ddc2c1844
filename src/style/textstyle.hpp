// A style of the terminal styling layer: colours and switches rendered as
// SGR escape sequences for the colour profile in force.
#pragma once

#include <string>
#include <string_view>

#include "style/profile.hpp"
#include "style/runs.hpp"

namespace trel::style {

struct TextStyle {
  std::string Fg;  // "#rrggbb", or empty for the terminal's default
  std::string Bg;
  bool Bold = false;
  bool Faint = false;
  bool Italic = false;
  bool Underline = false;
  bool Reverse = false;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// text wrapped in the style's SGR sequence and a reset, colours brought down
// to what the profile offers (none at all for the Ascii profile). An empty
// style or text is returned unchanged.
std::string Render(const TextStyle& style, std::string_view text, Profile profile);
// The opening SGR sequence Render puts before the text ("\x1b[1;38;2;…m"),
// empty when the style sets nothing the profile can show.
std::string SGR(const TextStyle& style, Profile profile);
std::string Render(const TextStyle& style, std::string_view text);  // with ColorProfile()

// The styling of one parsed run of device text. A reversed run gets only
// colours, swapped, with the terminal colours standing in for empty ones.
TextStyle DisplayStyle(const RunStyle& s);

}  // namespace trel::style
