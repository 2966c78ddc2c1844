// The build's own words for itself, as the version line and the doctor
// report print them: "g++ 12.2.0 linux/amd64".
#pragma once

#include <string>
#include <string_view>

namespace trel::base {

// The program's version, shown by the version line and the interface's header.
inline constexpr std::string_view kVersion = "1.0.0";

// The compiler that built the program ("g++ 12.2.0", "clang++ 14.0.6").
std::string Toolchain();
// The short lower-case words the version line uses for the operating
// system and the architecture ("linux"; "arm", "arm64", "amd64").
std::string_view OSWord();
std::string_view ArchWord();
// Toolchain, a blank, then OS/arch.
std::string PlatformText();

}  // namespace trel::base
