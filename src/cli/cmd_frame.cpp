#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "tui/theme.hpp"

namespace trel::cli {

namespace {

// The screens a frame can show, in the interface's order.
constexpr std::array<std::string_view, 12> kScreenNames = {
    "dashboard", "devices", "terminal", "shell",     "system", "network",
    "services",  "tools",   "templates", "batch", "history", "settings",
};

}  // namespace

int CmdFrame(config::Store&, const Words& words, Io& io) {
  base::FlagSet fs("frame");
  fs.String("screen", "dashboard", fmt::format("screen to render ({})", fmt::join(kScreenNames, ", ")));
  fs.Int("width", 120, "terminal width");
  fs.Int("height", 40, "terminal height");
  fs.String("theme", "", "palette override");
  fs.String("icons", "", "glyph set override: auto | unicode | ascii");
  fs.Bool("demo", false, "render sample data instead of this machine");
  fs.Bool("live", true, "read real metrics from the monitored host (the default)");
  const bool* themes = fs.Bool("themes", false, "print the themes as JSON instead of a frame (for the website)");
  auto outcome = fs.Parse(words, io.err);
  if (!outcome.proceed) return outcome.exit_status;

  if (*themes) {  // every other flag is ignored
    base::JsonWriter w;
    tui::WriteJSON(w, tui::PaletteSwatches());
    PrintJSON(io, w);
    return 0;
  }
  // Headless rendering comes with the interface; the flags are checked
  // already so scripts see the same errors then as now.
  return NotAvailable(io, "frame");
}

}  // namespace trel::cli
