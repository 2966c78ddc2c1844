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

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : std::string(sep)) + parts[i];
  return out;
}

Cmd savedThen(App& a, const OptErr& err) {
  if (err) a.setToast(err->text(), ToastKind::Err);
  return {};
}

}  // namespace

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

std::vector<ui::PickerItem> paletteItems(const App& app) {
  std::vector<ui::PickerItem> items;
  const std::string target = monitorTarget(app).String();
  for (const ScreenDef& row : kScreens) {
    items.push_back({fmt::format("nav:{}", index(row.id)), "Go to " + std::string(row.title),
                     "screen · key " + std::string(row.jump)});
  }
  for (const sysinfo::Tool& t : sysinfo::Tools()) items.push_back({"tool:" + t.ID, t.Label, "tool on " + target});
  const std::vector<config::Device> devices = app.store.Devices();
  for (const config::Device& d : devices) {
    items.push_back({"dev:" + d.Name, "Connect to " + d.Name, d.User + "@" + d.Addr() + " · " + d.Type});
  }
  for (const config::Template& t : app.store.Templates()) {
    items.push_back({"tpl:" + t.Name, "Run template " + t.Name, joined(t.Commands, " ;; ")});
  }
  items.push_back({"gallery", "Theme gallery", fmt::format("{} palettes, previewed live", ui::themeOrder().size())});
  const std::string current = app.store.GetSettings().Theme;
  for (std::string_view name : ui::themeOrder()) {
    std::string desc(ui::themeDescription(name));
    if (name == current) desc += " (current)";
    items.push_back({"theme:" + std::string(name), "Theme " + std::string(name), desc});
  }
  items.push_back({"monitor:local", "Monitor local", "system metrics source"});
  for (const config::Device& d : devices) {
    if (!sysinfo::Monitorable(d)) continue;
    items.push_back({"monitor:" + d.Name, "Monitor " + d.Name, "system metrics source"});
  }
  items.push_back({"shell", "Open the local shell", "a real shell on this machine"});
  items.push_back({"services", "Open services", "systemd units on " + target});
  items.push_back({"metrics", "Toggle metrics recording", metricsPath(app)});
  items.push_back({"help", "Keyboard shortcuts", "the ? screen"});
  items.push_back({"quit", "Quit Tessarn Trel", "ctrl+q"});
  items.push_back({"power:shutdown", "Shut down " + target, "sudo shutdown -h now"});
  items.push_back({"power:reboot", "Reboot " + target, "sudo shutdown -r now"});
  items.push_back({"power:shutdown5", "Shut down " + target + " in 5 minutes", "shutdown -h +5"});
  items.push_back({"power:reboot5", "Reboot " + target + " in 5 minutes", "shutdown -r +5"});
  items.push_back({"power:cancel", "Cancel a scheduled shutdown", "shutdown -c on " + target});
  return items;
}

Cmd runPalette(App& app, const std::string& key) {
  const size_t colon = key.find(':');
  const std::string kind = key.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : key.substr(colon + 1);
  if (kind == "nav") {
    for (int i = 0; i < kScreenCount; ++i) {
      if (arg == std::to_string(i)) {
        setScreen(app, screenAt(i));
        return onScreenEnter(app);
      }
    }
    return {};
  }
  if (kind == "tool") {
    if (!sysinfo::ToolByID(arg)) return {};
    return app.ask(intent::ChooseTool{arg});
  }
  if (kind == "dev") {
    // Looked up again: the device may have gone since the palette opened.
    for (const config::Device& d : app.store.Devices()) {
      if (base::EqualFold(d.Name, arg)) return connectDevice(app, d);
    }
    return {};
  }
  if (kind == "tpl") {
    for (const config::Template& t : app.store.Templates()) {
      if (t.Name == arg) return app.ask(intent::RunTemplate{t});
    }
    return {};
  }
  if (kind == "gallery") return openThemeGallery(app);
  if (kind == "theme") {
    return saveTheme(app, [arg](config::Settings& s) {
      s.Theme = arg;
      return arg;
    });
  }
  if (kind == "monitor") {
    auto edit = [arg](config::Settings& s) {
      s.Monitor = arg;
      return arg;
    };
    auto then = [](Context& c, const std::string& name, const OptErr& err) -> Cmd {
      App& a = appOf(c);
      if (err) return savedThen(a, err);
      return monitorSaved(a, name);
    };
    return saveSettings(app, std::move(edit), std::move(then));
  }
  if (kind == "shell") return openShell(app);
  if (kind == "services") return app.ask(intent::ReloadServices{});
  if (kind == "metrics") return toggleMetricsLog(app);
  if (kind == "help") {
    openHelp(app);
    return {};
  }
  if (kind == "quit") return Cmd::Quit();
  if (kind == "power") {
    if (std::optional<sysinfo::PowerRequest> r = paletteRequest(arg)) return app.ask(intent::Power{*r});
    return {};
  }
  return {};
}

void openPalette(App& app) {
  app.modal = newPicker("Command palette", paletteItems(app),
                        [](Context& c, const std::string& key) { return runPalette(appOf(c), key); });
}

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
  std::string msg;
  for (const auto& [keys, desc] : helpRows()) msg += "  " + app.th->strong(ui::pad(keys, 18)) + app.th->muted(desc) + "\n";
  msg += "\n  " + app.th->muted("Power actions live on the System screen (5).");
  msg += "\n  " + app.th->muted("esc closes this panel");
  app.modal = newInfo("Keyboard shortcuts", std::move(msg));
}

}  // namespace trel::tui
