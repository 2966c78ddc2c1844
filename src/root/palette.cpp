// The command palette (ctrl+p): one filterable list reaching every screen,
// tool, device, template, theme and monitored host, and a few actions; and
// the help dialog (?).

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/tools.hpp"
#include "root/app.hpp"
#include "ui/draw.hpp"
#include "root/palette.hpp"
#include "app/follow_ups.hpp"
#include "screens/templates/templates.hpp"

namespace trel::tui {

namespace {

// The separator is placed only between parts, so an empty vector gives an empty string and one
// part gives that part alone.
std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : std::string(sep)) + parts[i];
  return out;
}

}  // namespace

// Maps the word after "power:" to a request. Plain words set only Action; the "5" variants fill
// the request's first three fields in order with the action, 5 and a message. Any other word gives
// no request.
std::optional<sysinfo::PowerRequest> paletteRequest(std::string_view arg) {
  sysinfo::PowerRequest r;
  if (arg == "shutdown") r.Action = "shutdown";
  else if (arg == "reboot") r.Action = "reboot";
  else if (arg == "shutdown5") r = {"shutdown", 5, "Tessarn: scheduled shutdown"};
  else if (arg == "reboot5") r = {"reboot", 5, "Tessarn: scheduled reboot"};
  else if (arg == "cancel") r.Action = "cancel";
  else return std::nullopt;
  return r;
}

// Refreshes the data first, then builds entries in a fixed order: screens, tools, devices,
// templates, the gallery, themes, monitor sources, fixed actions, power actions. Each key is
// "kind:arg" or a bare kind, which runPalette splits again.
std::vector<ui::PickerItem> paletteItems(App& app) {
  refreshData(app);
  std::vector<ui::PickerItem> items;
  const Context& c = app.context();
  const std::string target = c.monitored().String();
  for (const ScreenDef& row : kScreens) {
    // The key carries the screen's numeric index, not its title; runPalette matches it back
    // against 0 to kScreenCount-1.
    items.push_back({fmt::format("nav:{}", index(row.id)), "Go to " + std::string(row.title),
                     "screen · key " + std::string(row.jump)});
  }
  for (const sysinfo::Tool& t : sysinfo::Tools()) items.push_back({"tool:" + t.ID, t.Label, "tool on " + target});
  const std::vector<config::Device>& devices = c.document().Devices;
  for (const config::Device& d : devices) {
    // The key holds the device name, which runPalette later matches ignoring case.
    items.push_back({"dev:" + d.Name, "Connect to " + d.Name, d.User + "@" + d.Addr() + " · " + d.Type});
  }
  for (const config::Template& t : c.document().Templates) {
    items.push_back({"tpl:" + t.Name, "Run template " + t.Name, joined(t.Commands, " ;; ")});
  }
  items.push_back({"gallery", "Theme gallery", fmt::format("{} palettes, previewed live", ui::themeOrder().size())});
  const std::string& current = c.settings().Theme;
  for (std::string_view name : ui::themeOrder()) {
    std::string desc(ui::themeDescription(name));
    // Only the entry whose name equals the saved theme is marked current.
    if (name == current) desc += " (current)";
    items.push_back({"theme:" + std::string(name), "Theme " + std::string(name), desc});
  }
  items.push_back({"monitor:local", "Monitor local", "system metrics source"});
  for (const config::Device& d : devices) {
    // Devices that sysinfo::Monitorable rejects get no monitor entry, though they still got a
    // connect entry above.
    if (!sysinfo::Monitorable(d)) continue;
    items.push_back({"monitor:" + d.Name, "Monitor " + d.Name, "system metrics source"});
  }
  items.push_back({"shell", "Open the local shell", "a real shell on this machine"});
  items.push_back({"services", "Open services", "systemd units on " + target});
  items.push_back({"metrics", "Toggle metrics recording", metricsPath(c)});
  items.push_back({"help", "Keyboard shortcuts", "the ? screen"});
  items.push_back({"quit", "Quit Tessarn Trel", "ctrl+q"});
  items.push_back({"power:shutdown", "Shut down " + target, "sudo shutdown -h now"});
  items.push_back({"power:reboot", "Reboot " + target, "sudo shutdown -r now"});
  items.push_back({"power:shutdown5", "Shut down " + target + " in 5 minutes", "shutdown -h +5"});
  items.push_back({"power:reboot5", "Reboot " + target + " in 5 minutes", "shutdown -r +5"});
  items.push_back({"power:cancel", "Cancel a scheduled shutdown", "shutdown -c on " + target});
  return items;
}

// Splits at the first colon: "power:reboot5" gives kind "power" and arg "reboot5", while "quit"
// gives kind "quit" and an empty arg. An unknown kind, or an arg that matches nothing, returns an
// empty Cmd.
Cmd runPalette(App& app, const std::string& key) {
  const size_t colon = key.find(':');
  const std::string kind = key.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : key.substr(colon + 1);
  // Looked up in the store's latest document: a device or template may
  // have gone since the palette opened.
  refreshData(app);
  Context& c = app.context();
  if (kind == "nav") {
    for (int i = 0; i < kScreenCount; ++i) {
      // The arg is compared with each index written in decimal, so "nav:12" finds no screen among
      // indices 0 to 11 and returns nothing.
      if (arg == std::to_string(i)) {
        setScreen(app, screenAt(i));
        return onScreenEnter(app);
      }
    }
    return {};
  }
  if (kind == "tool") {
    // The tool id is checked again, so an id no longer known does nothing.
    if (!sysinfo::ToolByID(arg)) return {};
    return c.ask(intent::ChooseTool{arg});
  }
  if (kind == "dev") {
    for (const config::Device& d : c.document().Devices) {
      // Device names match case-insensitively, while template names below must match exactly.
      if (base::EqualFold(d.Name, arg)) return connectDevice(app, d);
    }
    return {};
  }
  if (kind == "tpl") {
    for (const config::Template& t : c.document().Templates) {
      if (t.Name == arg) return c.ask(intent::RunTemplate{t});
    }
    return {};
  }
  if (kind == "gallery") return openThemeGallery(app);
  if (kind == "theme") {
    // The edit sets the theme and returns the same name, which saveTheme receives back.
    return saveTheme(c, [arg](config::Settings& s) {
      s.Theme = arg;
      return arg;
    });
  }
  if (kind == "monitor") {
    auto edit = [arg](config::Settings& s) {
      s.Monitor = arg;
      return arg;
    };
    // After the save, success asks for MonitorSaved with the name; a failure shows the error as a
    // toast and issues no command.
    auto then = [](Context& at, const std::string& name, const OptErr& err) -> Cmd {
      if (!err) return at.ask(intent::MonitorSaved{name});
      at.setToast(err->text(), ToastKind::Err);
      return {};
    };
    return saveSettings(c, std::move(edit), std::move(then));
  }
  if (kind == "shell") return openShell(app);
  if (kind == "services") return c.ask(intent::ReloadServices{});
  if (kind == "metrics") return toggleMetricsLog(c);
  if (kind == "help") {
    // Help opens its dialog at once, so there is no command to return.
    openHelp(app);
    return {};
  }
  if (kind == "quit") return Cmd::Quit();
  if (kind == "power") {
    // An arg paletteRequest does not know, such as "power:halt", returns nothing.
    if (std::optional<sysinfo::PowerRequest> r = paletteRequest(arg)) return c.ask(intent::Power{*r});
    return {};
  }
  return {};
}

// The items are built at opening time; the chosen key reaches runPalette, which refreshes the data
// again before acting.
void openPalette(App& app) {
  // The picker is the App's own dialog, so the App outlives it.
  app.context().openDialog(newPicker("Command palette", paletteItems(app),
                                     [&app](Context&, const std::string& key) { return runPalette(app, key); }));
}

// The rows are built once, on the first call, and the same vector is returned every time after.
const std::vector<std::pair<std::string_view, std::string_view>>& helpRows() {
  static const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {"1 … 9, 0, ,", "jump to a screen (see the rail)"},
      {"ctrl+p", "command palette: jump, connect, run, power"},
      {"tab / shift+tab", "next / previous screen"},
      {"↵", "open, run or connect"},
      {"a · e · d", "add · edit · delete"},
      {"↑ / ↓", "move in lists, recall command history"},
      {"← / →", "change a field value, move the cursor"},
      {"pgup / pgdn", "scroll output; mouse wheel works too"},
      {"ctrl+f", "search inside the session or a list"},
      {"ctrl+s", "save the current output to a log file"},
      {"ctrl+t", "pick a command template inside a session"},
      {"ctrl+g", "next colour theme"},
      {"ctrl+x", "in the Shell: hand the terminal to a real shell"},
      {"ctrl+c / ctrl+d", "interrupt · disconnect (exit the local shell)"},
      {"esc", "close a dialog, stop a stream or go back"},
      {"?", "this help · q quit"},
  };
  return rows;
}

void openHelp(App& app) {
  const ui::Theme& th = app.context().theme();
  std::string msg;
  // Each key text is padded to 18 columns so the descriptions line up in one column, followed by
  // two fixed notes.
  for (const auto& [keys, desc] : helpRows()) msg += "  " + th.strong(ui::pad(keys, 18)) + th.muted(desc) + "\n";
  msg += "\n  " + th.muted("Power actions live on the System screen (5).");
  msg += "\n  " + th.muted("esc closes this panel");
  app.context().openDialog(newInfo("Keyboard shortcuts", std::move(msg)));
}

}  // namespace trel::tui
