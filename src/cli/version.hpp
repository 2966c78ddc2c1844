// The program's version and the version line.
#pragma once

#include <string>
#include <string_view>

namespace trel::cli {

inline constexpr std::string_view kVersion = "1.0.0";

// The compiler the build used, e.g. "g++ 12.2.0".
std::string_view ToolchainText();
// The operating system and architecture words of the build, spelled as Go
// spells them ("linux"; "amd64", "arm64", "arm", "386", ...).
std::string_view OSWord();
std::string_view ArchWord();

// "tessarn-trel 1.0.0 · TOOLCHAIN OS/ARCH · config DIR · icons SET · colour MODE\n"
// with the active glyph set and colour mode.
std::string VersionLine(std::string_view config_dir);

}  // namespace trel::cli
