#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"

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
  std::string* screen =
      fs.String("screen", "dashboard", fmt::format("screen to render ({})", fmt::join(kScreenNames, ", ")));
  int* width = fs.Int("width", 120, "terminal width");
  int* height = fs.Int("height", 40, "terminal height");
  std::string* theme = fs.String("theme", "", "palette override");
  std::string* icons = fs.String("icons", "", "glyph set override: auto | unicode | ascii");
  bool* demo = fs.Bool("demo", false, "render sample data instead of this machine");
  bool* live = fs.Bool("live", true, "read real metrics from the monitored host (the default)");
  bool* themes = fs.Bool("themes", false, "print the themes as JSON instead of a frame (for the website)");
  auto outcome = fs.Parse(words, io.err);
  if (!outcome.proceed) return outcome.exit_status;

  // Headless rendering and the theme list come with the interface.
  (void)screen, (void)width, (void)height, (void)theme, (void)icons, (void)demo, (void)live, (void)themes;
  return NotAvailable(io, "frame");
}

}  // namespace trel::cli
