/*
 * Renders one screen of the terminal interface to text at a chosen size and prints it, or with
 * --themes prints the palette swatches as JSON. The flags are gathered into one FrameRequest for
 * tui::Frame, and a failed render becomes an error exit.
 */
#include <fmt/format.h>

#include <array>
#include <string_view>

#include "base/flagset.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "headless/frame.hpp"
#include "root/screens.hpp"
#include "ui/theme.hpp"

namespace trel::cli {

int CmdFrame(config::Store& store, const Words& words, Io& io) {
  base::FlagSet fs("frame");
  const std::string* screen =
      fs.String("screen", "dashboard", fmt::format("screen to render ({})", tui::screenNameList()));
  const int* width = fs.Int("width", 120, "terminal width");
  const int* height = fs.Int("height", 40, "terminal height");
  const std::string* theme = fs.String("theme", "", "palette override");
  const std::string* icons = fs.String("icons", "", "glyph set override: auto | unicode | ascii");
  const bool* demo = fs.Bool("demo", false, "render sample data instead of this machine");
  const bool* live = fs.Bool("live", true, "read real metrics from the monitored host (the default)");
  const bool* themes = fs.Bool("themes", false, "print the themes as JSON instead of a frame (for the website)");
  auto outcome = fs.Parse(words, io.err);
  // When Parse says not to go on, for example after a bad flag, its exit status is returned
  // unchanged.
  if (!outcome.proceed) return outcome.exit_status;

  if (*themes) {  // every other flag is ignored
    base::JsonWriter w;
    ui::WriteJSON(w, ui::PaletteSwatches());
    PrintJSON(io, w);
    return 0;
  }
  // The last field asks for sample data. --demo turns it on, and so does --live=false, so --live
  // only matters while --demo is off.
  auto frame = tui::Frame(store, tui::FrameRequest{*screen, *width, *height, *theme, *icons, *demo || !*live});
  if (!frame.ok()) return Fail(io, frame.error());
  Print(io, *frame + "\n");
  return 0;
}

}  // namespace trel::cli
