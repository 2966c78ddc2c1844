#include "screens/settings/settings.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"

namespace trel::tui {

namespace {

const std::vector<std::string> kIcons = {"auto", "unicode", "ascii"};
const std::vector<std::string> kColors = {"auto", "always", "16", "256", "truecolor", "never"};
const std::vector<int> kRefresh = {1, 2, 3, 5, 10, 30, 60};
const std::vector<int> kBuffer = {1000, 2000, 4000, 8000, 20000};
const std::vector<int> kTimeout = {5, 10, 20, 30, 60, 120};
const std::vector<int> kHistory = {100, 250, 500, 1000, 5000};
const std::vector<int> kConcurrency = {1, 2, 4, 6, 8};

// The next (+1) or previous (-1) choice, wrapping; a value not in the list
// stands at the first choice.
template <typename T>
T step(const std::vector<T>& choices, const T& value, int dir) {
  auto it = std::find(choices.begin(), choices.end(), value);
  const int at = it == choices.end() ? 0 : static_cast<int>(it - choices.begin());
  return choices[static_cast<size_t>(ui::wrapIndex(at + dir, static_cast<int>(choices.size())))];
}

std::string onOff(bool b) { return b ? "on" : "off"; }

Cmd report(Context& c, const std::string& key) {
  const config::Settings s = c.jobStore()->GetSettings();
  if (key == "metrics") {
    if (s.MetricsLog) {
      c.setToast("recording to " + metricsPath(c), ToastKind::OK);
    } else {
      c.setToast("metrics recording off", ToastKind::Warn);
    }
  } else if (key == "color") {
    style::SetColorMode(s.Color);
    c.setToast("colour " + style::ColourSummary(), style::ColourReason().empty() ? ToastKind::OK : ToastKind::Warn);
  } else if (key == "icons") {
    c.setToast("icons " + style::ActiveGlyphsName(), ToastKind::OK);
  } else if (key == "theme") {
    return c.ask(intent::ColourOn{"theme " + s.Theme + " · " + std::string(ui::themeDescription(s.Theme))});
  }
  return {};
}

void sudoForm(Context& c, const std::string& value, const std::string& err) {
  DialogPtr m = newForm("Sudo password",
                       {ui::Field{"Password", value, true, {}, "empty clears it · use NOPASSWD in sudoers instead if you prefer"}},
                       [](Context& at, const std::vector<std::string>& vals) -> base::Result<Cmd> {
                         // A secret is kept exactly as typed.
                         const std::string pw = vals.empty() ? std::string() : vals[0];
                         auto edit = [pw](config::Settings& s) {
                           s.SudoSecret = pw;
                           return std::string();
                         };
                         auto then = [pw](Context& c2, const std::string&, const OptErr& err2) -> Cmd {
                           if (err2) {
                             // The save ran after the form closed: it opens again
                             // with what was typed and the error.
                             sudoForm(c2, pw, err2->text());
                             return {};
                           }
                           if (pw.empty()) {
                             c2.setToast("sudo password cleared", ToastKind::Warn);
                           } else {
                             c2.setToast("sudo password stored (sealed)", ToastKind::OK);
                           }
                           return {};
                         };
                         return saveSettings(at, std::move(edit), std::move(then));
                       });
  m->showError(err);
  c.openDialog(std::move(m));
}

}  // namespace

std::string colorLabel(std::string_view word) {
  const std::string cur = style::CurrentColorMode();
  if (base::EqualFold(word, cur)) return std::string(word);
  return std::string(word) + " " + style::ActiveGlyphs().Right + " " + cur;
}

std::string themeLabel(std::string_view name) {
  const auto& order = ui::themeOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return fmt::format("{} ({}/{})", name, i + 1, order.size());
  }
  return std::string(name);
}

std::vector<SettingRow> rows(const config::Settings& s) {
  return {
      {"theme", "Theme", themeLabel(s.Theme), std::string(ui::themeDescription(s.Theme)) + " · ↵ gallery"},
      {"icons", "Icons", s.Icons, "auto · unicode · ascii — ascii is the safe set for a Linux console"},
      {"color", "Colour", colorLabel(s.Color), "auto · always · 16 · 256 · truecolor · never (ctrl+g cycles themes)"},
      {"monitor", "Monitor host", s.Monitor, "local, or a device from the inventory"},
      {"refresh", "Refresh every", std::to_string(s.RefreshSec) + "s", "how often the System screen samples"},
      {"metrics", "Metrics log", onOff(s.MetricsLog), "append every sample to logs/metrics.jsonl"},
      {"timestamps", "Timestamps", onOff(s.Timestamps), "prefix every output line with the time"},
      {"buffer", "Scrollback lines", std::to_string(s.BufferLines), "per session; smaller uses less memory"},
      {"timeout", "Command timeout", std::to_string(s.TimeoutSec) + "s", "how long a command may run"},
      {"concurrency", "Batch concurrency", std::to_string(s.Concurrency), "devices contacted at the same time"},
      {"history", "History entries", std::to_string(s.MaxHistory), "how many executions are kept"},
      {"sudo", "Sudo password", s.SudoSecret.empty() ? "not set" : "stored (sealed)",
       "for power and service actions on the local host (↵ sets it)"},
      {"logdir", "Log directory", s.LogDir, "where sessions, logs and metrics are written"},
  };
}

Cmd change(Context& c, const std::string& key, int dir) {
  auto edit = [key, dir](config::Settings& s) {
    if (key == "color") {
      s.Color = step(kColors, s.Color, dir);
    } else if (key == "icons") {
      s.Icons = step(kIcons, s.Icons, dir);
    } else if (key == "refresh") {
      s.RefreshSec = step(kRefresh, s.RefreshSec, dir);
    } else if (key == "buffer") {
      s.BufferLines = step(kBuffer, s.BufferLines, dir);
    } else if (key == "timeout") {
      s.TimeoutSec = step(kTimeout, s.TimeoutSec, dir);
    } else if (key == "history") {
      s.MaxHistory = step(kHistory, s.MaxHistory, dir);
    } else if (key == "concurrency") {
      s.Concurrency = step(kConcurrency, s.Concurrency, dir);
    } else if (key == "theme") {
      s.Theme = dir > 0 ? ui::NextPalette(s.Theme) : ui::PrevPalette(s.Theme);
    } else if (key == "metrics") {
      s.MetricsLog = !s.MetricsLog;
    } else if (key == "timestamps") {
      s.Timestamps = !s.Timestamps;
    }
    return key;
  };
  auto then = [](Context& c2, const std::string& k, const OptErr& err) -> Cmd {
    if (err) {
      c2.setToast(err->text(), ToastKind::Err);
      return {};
    }
    Cmd applied = c2.ask(intent::SettingsSaved{});
    return Cmd::Batch({std::move(applied), report(c2, k)});
  };
  return saveSettings(c, std::move(edit), std::move(then));
}

void openSudoForm(Context& c) { sudoForm(c, c.jobStore()->GetSettings().SudoSecret, ""); }

Cmd settingsKey(Context& c, SettingsScreen& s, const KeyMsg& key) {
  const std::vector<SettingRow> rs = rows(c.settings());
  s.cursor = std::clamp(s.cursor, 0, kSettingRows - 1);
  const std::string& k = key.name;
  if (k == "j" || k == "down") {
    if (s.cursor < kSettingRows - 1) ++s.cursor;
    return {};
  }
  if (k == "k" || k == "up") {
    if (s.cursor > 0) --s.cursor;
    return {};
  }
  if (k == "o") return c.ask(intent::CycleMonitor{});
  if (k == "t") return c.ask(intent::CycleTheme{});
  if (k == "r") {
    std::shared_ptr<config::Store> store = c.jobStore();
    return Cmd::Run([store](std::stop_token) {
      return makeMsg(ToastMsg{"settings are saved automatically · " + store->DataFile(), ToastKind::Warn});
    });
  }
  const bool back = k == "left";
  if (!back && k != "right" && k != "enter" && k != " " && k != "space") return {};
  const std::string& row = rs[static_cast<size_t>(s.cursor)].key;
  if (row == "theme" && !back && k != "right") return c.ask(intent::ThemeGallery{});
  if (row == "sudo") {
    openSudoForm(c);
    return {};
  }
  if (row == "monitor") return c.ask(intent::CycleMonitor{});
  return change(c, row, back ? -1 : 1);
}

std::string settingsView(const Context& c, const SettingsScreen& st, int W, int H) {
  const ui::Theme& th = c.theme();
  const auto& g = style::ActiveGlyphs();
  const std::vector<SettingRow> rs = rows(c.settings());
  const int cursor = std::clamp(st.cursor, 0, kSettingRows - 1);
  int A = 0;
  int S = W - 2;
  if (W - 2 >= 96) {
    A = std::min((W - 2) / 3, 40);
    S = W - A - 2;
  }
  const int R = std::max((H - 8) / 2, 4);
  auto [from, to] = ui::listWindow(cursor, kSettingRows, R);
  std::string body;
  for (int i = from; i < to; ++i) {
    const SettingRow& r = rs[static_cast<size_t>(i)];
    const std::string label18 = ui::pad(r.label, 18);
    const std::string value =
        r.key == "logdir" ? ui::trunc(ui::oneLine(r.value), std::max(S - 26, 8)) : g.Left + " " + ui::oneLine(r.value) + " " + g.Right;
    if (i == cursor) {
      body += "\n  " + th.strong(label18) + th.inverse(" " + ui::trunc(value, S - 22) + " ");
      body += "\n  " + std::string(18, ' ') + th.faint(ui::trunc(r.hint, S - 22));
    } else {
      body += "\n  " + th.muted(label18) + th.text(ui::trunc(value, S - 22));
    }
  }
  if (to - from < kSettingRows) {
    body += "\n\n  " + th.faint(fmt::format("row {} of {} · ↑↓ moves", cursor + 1, kSettingRows));
  }
  const std::string box = th.box("Settings", "saved automatically", body, S, H, ui::Focus::On);
  if (A == 0) return box;

  const config::Settings& s = c.settings();
  const int V = A - 14;
  auto kv = [&](std::string_view label, const std::string& value) {
    return "\n  " + th.muted(label) + th.faint(value);
  };
  std::string about = "\n  " + th.strong("Tessarn Trel") + " " + th.muted("v1.0.0");
  about += "\n  " + th.faint("terminal client for switches, routers,");
  about += "\n  " + th.faint("servers and Raspberry Pi boards.");
  about += "\n";
  about += kv("config    ", ui::trunc(ui::oneLine(configDir(c)), V));
  about += kv("data      ", ui::trunc(ui::oneLine(dataFile(c)), V));
  about += kv("secrets   ", "AES-256-GCM, local key");
  about += kv("sudo      ",
              ui::trunc(s.SudoSecret.empty() ? "none — power actions need root" : "stored (sealed, AES-256-GCM)", V));
  about += kv("metrics   ", s.MetricsLog ? ui::trunc(ui::oneLine(metricsPath(c)), V) : std::string("off"));
  about += kv("theme     ", s.Theme);
  about += kv("icons     ", style::ActiveGlyphsName());
  about += kv("colour    ", ui::trunc(style::ColourSummary(), V));
  about += kv("pid       ", std::to_string(c.processID()));
  about += kv("live      ", std::to_string(c.sessionCount()) + " session(s)");
  about += "\n\n  " + th.muted("Tips");
  about += "\n  " + th.faint("· 1 … 9, 0, , jump between screens");
  about += "\n  " + th.faint("· ctrl+p is the command palette");
  about += "\n  " + th.faint("· ctrl+g switches the theme");
  about += "\n  " + th.faint("· 5 monitors the host and powers it off");
  return ui::joinHorizontal({box, th.box("About", "", about, A, H, ui::Focus::Off)});
}

}  // namespace trel::tui
