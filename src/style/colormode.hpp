// Colour modes and terminal detection. The profile is process-wide
// (profile.hpp); everything that decides is a pure function of a TermEnv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "style/profile.hpp"

namespace trel::style {

// What colour detection and the terminal descriptions look at.
struct TermEnv {
  std::string NoColor;  // NO_COLOR
  std::string Term;     // TERM
  bool StdinTTY = false;
  bool StdoutTTY = false;
  bool StderrTTY = false;
  // Link targets of /proc/self/fd/1 and /proc/self/fd/0; empty when the
  // link cannot be read.
  std::optional<std::string> Fd1Link;
  std::optional<std::string> Fd0Link;
};
// The environment and descriptors of this process.
TermEnv CurrentTermEnv();

// The outcome of a colour-mode word.
struct ColourChoice {
  Profile profile = Profile::kAscii;
  std::string reason;  // why colour is off or capped; empty when neither
  std::string result;  // what SetColorMode returns
};
// Chooses the profile for a mode word. held is the profile in force, used
// when detection finds an ordinary colour terminal.
ColourChoice ChooseColorMode(std::string_view word, const TermEnv& env, Profile held);

// Sets the colour profile from a mode word ("auto", "always", "16", "256",
// "truecolor", "never", ...); returns the name of the profile set, or
// "never" when NO_COLOR turned colour off.
std::string SetColorMode(std::string_view word);
// "TrueColor", "ANSI256", "ANSI", "Ascii" or "Unknown".
std::string CurrentColorMode();
// Why the last SetColorMode turned colour off or capped it; empty otherwise.
std::string ColourReason();
// CurrentColorMode, then " · " and ColourReason when there is one.
std::string ColourSummary();

// A Linux console device: "/dev/console", under "/dev/vc/", or "/dev/tty"
// and digits only.
bool IsConsoleDevice(std::string_view path);
// The console device on descriptor 1, else 0, if either is one.
std::optional<std::string> consolePath(const TermEnv& env);
// TERM names a terminal known to have 16 colours.
bool sixteenColourTerm(std::string_view term);
// On a Linux console, or TERM names a 16-colour terminal.
bool consoleCapped(const TermEnv& env);
bool consoleCapped();

// Descriptions for the doctor command.
std::string TTYPath(const TermEnv& env);
std::string TTYPath();
std::string TerminalKind(const TermEnv& env);
std::string TerminalKind();
std::string TtyState(const TermEnv& env);
std::string TtyState();
// Toolchain, operating system and processor: "g++ 12.2.0 linux/amd64".
std::string Platform();

}  // namespace trel::style
