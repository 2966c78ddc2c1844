// Colour modes and terminal detection. The profile is process-wide.
#pragma once

#include <string>
#include <string_view>

namespace trel::style {

// Sets the colour profile from a mode word ("auto", "always", "16", "256",
// "truecolor", "never", ...); returns the name of the profile set, or
// "never" when NO_COLOR turned colour off.
std::string SetColorMode(std::string_view word);
// "TrueColor", "ANSI256", "ANSI", "Ascii" or "Unknown".
std::string CurrentColorMode();

}  // namespace trel::style
