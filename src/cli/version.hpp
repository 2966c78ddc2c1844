// The program's version and the version line.
#pragma once

#include <string>
#include <string_view>

#include "base/platform.hpp"

namespace trel::cli {

inline constexpr std::string_view kVersion = base::kVersion;

// "tessarn-trel 1.0.0 · TOOLCHAIN OS/ARCH · config DIR · icons SET · colour MODE\n"
// with the active glyph set and colour mode.
std::string VersionLine(std::string_view config_dir);

}  // namespace trel::cli
