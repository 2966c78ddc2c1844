// The process-wide colour profile that drawing renders styles with.
#pragma once

#include <string>
#include <string_view>

namespace trel::style {

enum class Profile {
  kTrueColor,
  kANSI256,
  kANSI,   // 16 colours
  kAscii,  // no colour
};

// "TrueColor", "ANSI256", "ANSI", "Ascii"; any other value "Unknown".
std::string ProfileName(Profile p);

// What the terminal offers, judged from COLORTERM and TERM alone, first
// rule that applies:
//   TERM empty or "dumb"                              -> no colour
//   COLORTERM "truecolor" or "24bit" (any case)      -> true colour
//   TERM ending in "256color" (xterm-256color, ...)   -> 256 colours
//   TERM ending in "direct" (xterm-direct)            -> true colour
//   any other TERM                                    -> 16 colours
// Whether output is a terminal is the colour mode's business, not this one's.
Profile DetectProfile(std::string_view colorterm, std::string_view term);

// The profile in force: detected from this process's environment the first
// time it is asked, afterwards the one last set.
Profile ColorProfile();
void SetColorProfile(Profile p);

}  // namespace trel::style
