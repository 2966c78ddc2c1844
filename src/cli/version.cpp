/*
 * Formats the version line from the build version, platform text, config directory, glyph set and
 * colour mode, and prints it for the version command.
 */
#include "cli/version.hpp"

#include <fmt/format.h>

#include "base/platform.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"

namespace trel::cli {

std::string VersionLine(std::string_view config_dir) {
  return fmt::format("tessarn-trel {} · {} · config {} · icons {} · colour {}\n", kVersion,
                     base::PlatformText(), config_dir, style::ActiveGlyphsName(), style::CurrentColorMode());
}

// Any words given are ignored, and the command always returns 0.
int CmdVersion(config::Store& store, const Words&, Io& io) {
  Print(io, VersionLine(store.Dir()));
  return 0;
}

}  // namespace trel::cli
