/*
 * Draws the Settings screen and turns its keys into saved changes. Each entry of kRows binds a
 * label, a value and a hint to one of two things: an edit that saveStep runs on the saving worker,
 * or an action of the row's own. The key table moves the cursor in State and hands change keys to
 * changeRow or enterRow. settingsKey clamps the cursor before any key runs, and settingsView
 * clamps its own copy, so a stale cursor never indexes past the rows. When the screen is wide
 * enough, an About box with paths, the secret's status, the process id and the session count sits
 * to the right.
 */
#include "screens/settings/settings.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.hpp"
#include "config/types.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"
#include "app/follow_ups.hpp"
#include "app/forms.hpp"
#include "app/key_table.hpp"

namespace trel::screens::settings {

using tui::KeyMsg;
using tui::OptErr;
using tui::ToastKind;

namespace {

// Choice lists that the row edits step through. A stored value outside its list is still shown as
// stored, and its first step moves as if it stood at the first choice.
const std::vector<std::string> kIcons = {"auto", "unicode", "ascii"};
const std::vector<std::string> kColors = {"auto", "always", "16", "256", "truecolor", "never"};
// Each number list is ascending, so +1 moves to the next larger value until it wraps round to the
// smallest.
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
  // Example: a RefreshSec of 7 is not in kRefresh, so at is 0 and +1 gives kRefresh[1], which is
  // 2. A RefreshSec of 10 with +1 gives 30.
  const int at = it == choices.end() ? 0 : static_cast<int>(it - choices.begin());
  // at + dir can be -1 or the list's size, and wrapIndex brings it back inside, so -1 from the
  // first choice reaches the last.
  return choices[static_cast<size_t>(ui::wrapIndex(at + dir, static_cast<int>(choices.size())))];
}

std::string onOff(bool b) { return b ? "on" : "off"; }

using Edit = void (*)(config::Settings&, int dir);
using Report = void (*)(Context&, const config::Settings&);

// A step of one setting saved on the saving worker; then the settings are
// taken again and report (when there is one) says what it became.
Cmd saveStep(Context& c, Edit edit, int dir, Report report) {
  // The edit runs on the saving worker against the settings being saved. A null edit, as on the
  // Log directory row, still saves them unchanged. The empty string is the save's result, which
  // then ignores.
  auto apply = [edit, dir](config::Settings& s) {
    if (edit != nullptr) edit(s, dir);
    return std::string();
  };
  // Runs once the save ends. On an error the toast shows it and nothing else follows, so neither
  // SettingsSaved nor the report runs.
  auto then = [report](Context& at, const std::string&, const OptErr& err) -> Cmd {
    if (err) {
      at.setToast(err->text(), ToastKind::Err);
      return {};
    }
    // The command from SettingsSaved is kept and returned after the report, which only sets a
    // toast.
    Cmd applied = at.ask(tui::intent::SettingsSaved{});
    if (report != nullptr) report(at, at.settings());
    return applied;
  };
  return saveSettings(c, std::move(apply), std::move(then));
}

struct SudoEntry {
  std::string Password;
};

// Opens a one-field form prefilled with value and showing err. The form is built afresh each time
// it opens, so a failed save can reopen it with the password that was typed.
void sudoForm(Context& c, const std::string& value, const std::string& err) {
  const std::vector<tui::Bound<SudoEntry>> form = {
      {&SudoEntry::Password,
       ui::Field{"Password", value, true, {}, "empty clears it · use NOPASSWD in sudoers instead if you prefer"}},
  };
  // The form's submit action holds its own copy of the field table, so the local table need not
  // outlive this call.
  tui::DialogPtr m = tui::newForm(
      "Sudo password", tui::fieldsOf(form), [form](Context& at, const std::vector<std::string>& vals) -> base::Result<Cmd> {
        // A secret is kept exactly as typed.
        const std::string pw = tui::valuesOf(form, vals).Password;
        // The save runs after the form has closed, so pw is captured by value for both the edit
        // and its follow-up.
        auto edit = [pw](config::Settings& s) {
          s.SudoSecret = pw;
          return std::string();
        };
        auto then = [pw](Context& c2, const std::string&, const OptErr& err2) -> Cmd {
          if (err2) {
            // The save ran after the form closed: it opens again with what
            // was typed and the error.
            sudoForm(c2, pw, err2->text());
            return {};
          }
          // An empty password is stored as empty, and the Sudo password row then shows "not set".
          if (pw.empty()) {
            c2.setToast("sudo password cleared", ToastKind::Warn);
          } else {
            c2.setToast("sudo password stored (sealed)", ToastKind::OK);
          }
          return {};
        };
        return saveSettings(at, std::move(edit), std::move(then));
      });
  // err is empty when the form is opened from openSudoForm, and holds the save's error when then
  // reopens it.
  m->showError(err);
  c.openDialog(std::move(m));
}

// The Sudo password row's change and enter action. It opens the form and returns no command,
// because the save happens only when the form is submitted.
Cmd sudoRow(Context& c) {
  openSudoForm(c);
  return {};
}

// Left, right and enter on the Monitor host row all ask for the same CycleMonitor, so the
// direction is ignored there.
Cmd monitorRow(Context& c) { return c.ask(tui::intent::CycleMonitor{}); }

// One row: what it shows, bound to the setting it changes. A change key
// (left -1, right +1; enter and space +1 unless the row opens something
// on them) runs the row's own action, or saves its edit and reports.
struct Row {
  std::string_view label;
  // Every row needs value and hint: settingsView calls both with no null check, hint whenever the
  // row is selected.
  std::string (*value)(const config::Settings&);
  std::string (*hint)(const config::Settings&);
  Edit edit = nullptr;
  Report report = nullptr;
  Cmd (*act)(Context&, int dir) = nullptr;  // instead of edit
  Cmd (*enter)(Context&) = nullptr;         // on enter and space instead of a step
  // When false, the value is cut to the panel's width instead of being shown between the Left and
  // Right glyphs. Only Log directory sets it.
  bool arrows = true;                       // the value between ‹ ›
};

// Rows in display order. The cursor indexes this array directly, so the order here is the order on
// screen, and kRowCount follows the array's size.
constexpr std::array<Row, 13> kRows{{
    {"Theme", [](const config::Settings& s) { return themeLabel(s.Theme); },
     [](const config::Settings& s) { return std::string(ui::themeDescription(s.Theme)) + " · ↵ gallery"; }, nullptr,
     nullptr,
     [](Context& c, int dir) {
       // Theme goes through saveTheme instead of saveStep, which saves the palette moved forward
       // or back in the theme order.
       return tui::saveTheme(c, [dir](config::Settings& s) {
         s.Theme = dir > 0 ? ui::NextPalette(s.Theme) : ui::PrevPalette(s.Theme);
         return s.Theme;
       });
     },
     [](Context& c) { return c.ask(tui::intent::ThemeGallery{}); }},
    {"Icons", [](const config::Settings& s) { return s.Icons; },
     [](const config::Settings&) {
       return std::string("auto · unicode · ascii — ascii is the safe set for a Linux console");
     },
     [](config::Settings& s, int dir) { s.Icons = step(kIcons, s.Icons, dir); },
     [](Context& c, const config::Settings&) { c.setToast("icons " + style::ActiveGlyphsName(), ToastKind::OK); }},
    {"Colour", [](const config::Settings& s) { return colorLabel(s.Color); },
     [](const config::Settings&) {
       return std::string("auto · always · 16 · 256 · truecolor · never (ctrl+g cycles themes)");
     },
     [](config::Settings& s, int dir) { s.Color = step(kColors, s.Color, dir); },
     [](Context& c, const config::Settings& s) {
       // The chosen mode is applied before the toast, so ColourSummary and ColourReason describe
       // the mode now in force. A non-empty reason turns the toast into a warning.
       style::SetColorMode(s.Color);
       c.setToast("colour " + style::ColourSummary(), style::ColourReason().empty() ? ToastKind::OK : ToastKind::Warn);
     }},
    {"Monitor host", [](const config::Settings& s) { return s.Monitor; },
     [](const config::Settings&) { return std::string("local, or a device from the inventory"); }, nullptr, nullptr,
     [](Context& c, int) { return monitorRow(c); }, &monitorRow},
    {"Refresh every", [](const config::Settings& s) { return std::to_string(s.RefreshSec) + "s"; },
     [](const config::Settings&) { return std::string("how often the System screen samples"); },
     [](config::Settings& s, int dir) { s.RefreshSec = step(kRefresh, s.RefreshSec, dir); }},
    {"Metrics log", [](const config::Settings& s) { return onOff(s.MetricsLog); },
     [](const config::Settings&) { return std::string("append every sample to logs/metrics.jsonl"); },
     [](config::Settings& s, int) { s.MetricsLog = !s.MetricsLog; },
     [](Context& c, const config::Settings& s) {
       // The file path is named only when recording is turned on.
       if (s.MetricsLog) {
         c.setToast("recording to " + tui::metricsPath(c), ToastKind::OK);
       } else {
         c.setToast("metrics recording off", ToastKind::Warn);
       }
     }},
    {"Timestamps", [](const config::Settings& s) { return onOff(s.Timestamps); },
     [](const config::Settings&) { return std::string("prefix every output line with the time"); },
     [](config::Settings& s, int) { s.Timestamps = !s.Timestamps; }},
    {"Scrollback lines", [](const config::Settings& s) { return std::to_string(s.BufferLines); },
     [](const config::Settings&) { return std::string("per session; smaller uses less memory"); },
     [](config::Settings& s, int dir) { s.BufferLines = step(kBuffer, s.BufferLines, dir); }},
    {"Command timeout", [](const config::Settings& s) { return std::to_string(s.TimeoutSec) + "s"; },
     [](const config::Settings&) { return std::string("how long a command may run"); },
     [](config::Settings& s, int dir) { s.TimeoutSec = step(kTimeout, s.TimeoutSec, dir); }},
    {"Batch concurrency", [](const config::Settings& s) { return std::to_string(s.Concurrency); },
     [](const config::Settings&) { return std::string("devices contacted at the same time"); },
     [](config::Settings& s, int dir) { s.Concurrency = step(kConcurrency, s.Concurrency, dir); }},
    {"History entries", [](const config::Settings& s) { return std::to_string(s.MaxHistory); },
     [](const config::Settings&) { return std::string("how many executions are kept"); },
     [](config::Settings& s, int dir) { s.MaxHistory = step(kHistory, s.MaxHistory, dir); }},
    {"Sudo password",
     [](const config::Settings& s) { return std::string(s.SudoSecret.empty() ? "not set" : "stored (sealed)"); },
     [](const config::Settings&) {
       return std::string("for power and service actions on the local host (↵ sets it)");
     },
     nullptr, nullptr, [](Context& c, int) { return sudoRow(c); }, &sudoRow},
    // The directory is changed in the data file only: a change key saves
    // the settings unchanged and says nothing.
    {"Log directory", [](const config::Settings& s) { return s.LogDir; },
     [](const config::Settings&) { return std::string("where sessions, logs and metrics are written"); }, nullptr,
     nullptr, nullptr, nullptr, false},
}};

constexpr int kRowCount = static_cast<int>(kRows.size());

// Callers keep the cursor within 0 to kRowCount-1. settingsKey clamps it before any key handler
// reaches here.
const Row& rowAt(const State& s) { return kRows[static_cast<size_t>(s.cursor)]; }

Cmd changeRow(Context& c, const Row& r, int dir) {
  // A row with its own action never reaches saveStep, even if it also has an edit.
  if (r.act != nullptr) return r.act(c, dir);
  return saveStep(c, r.edit, dir, r.report);
}

Cmd enterRow(Context& c, State& s) {
  const Row& r = rowAt(s);
  // Enter and space prefer the row's own enter action: Theme opens the gallery, Monitor host
  // cycles and Sudo password opens the form. Every other row steps +1, as the right arrow does.
  return r.enter != nullptr ? r.enter(c) : changeRow(c, r, 1);
}

// The keys in the order their hints are shown.
constexpr std::array<tui::KeyRow<State>, 10> kKeys{{
    {"k", "up",
     [](Context&, State& s) {
       // Up and down stop at the first and last rows instead of wrapping.
       if (s.cursor > 0) --s.cursor;
       return Cmd{};
     },
     "↑↓ move"},
    {"j", "down",
     [](Context&, State& s) {
       if (s.cursor < kRowCount - 1) ++s.cursor;
       return Cmd{};
     },
     ""},
    {"left", "", [](Context& c, State& s) { return changeRow(c, rowAt(s), -1); }, "←→ or ↵ change"},
    {"right", "", [](Context& c, State& s) { return changeRow(c, rowAt(s), 1); }, ""},
    {"enter", "", &enterRow, ""},
    {" ", "space", &enterRow, ""},
    {"o", "", [](Context& c, State&) { return c.ask(tui::intent::CycleMonitor{}); }, ""},
    {"t", "", [](Context& c, State&) { return c.ask(tui::intent::CycleTheme{}); }, ""},
    {"r", "",
     [](Context& c, State&) {
       // r saves nothing. It only names the store file, since each change is saved when it is
       // made.
       c.setToast("settings are saved automatically · " + c.storeFile(), ToastKind::Warn);
       return Cmd{};
     },
     ""},
    {"esc", "", nullptr, "esc back"},
}};

}  // namespace

// Shows the configured word alone when it matches the mode in force, ignoring case. Otherwise it
// shows the word, the Right glyph and the active mode: auto with 256 in force reads auto, the
// glyph, then 256.
std::string colorLabel(std::string_view word) {
  const std::string cur = style::CurrentColorMode();
  if (base::EqualFold(word, cur)) return std::string(word);
  return std::string(word) + " " + style::ActiveGlyphs().Right + " " + cur;
}

std::string themeLabel(std::string_view name) {
  // The position counts from 1 over the full theme order, so the second of seven themes reads
  // "name (2/7)". A name not in the order is shown bare.
  const auto& order = ui::themeOrder();
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == name) return fmt::format("{} ({}/{})", name, i + 1, order.size());
  }
  return std::string(name);
}

// Prefills the form with the secret stored now and shows no error.
void openSudoForm(Context& c) { sudoForm(c, c.settings().SudoSecret, ""); }

Cmd settingsKey(Context& c, State& s, const KeyMsg& key) {
  // The cursor is clamped first because State may hold any int and rowAt indexes kRows unchecked.
  s.cursor = std::clamp(s.cursor, 0, kRowCount - 1);
  return tui::runKey(kKeys, c, s, key);
}

std::string keyHint() { return tui::hintsOf(kKeys); }

std::string settingsView(const Context& c, const State& st, int W, int H) {
  const ui::Theme& th = c.theme();
  const auto& g = style::ActiveGlyphs();
  const config::Settings& s = c.settings();
  const int cursor = std::clamp(st.cursor, 0, kRowCount - 1);
  // A is the About box's width, and 0 means there is no About box. S is the Settings box's width.
  // From 96 usable cells the About box takes a third, at most 40: W 122 gives A 40 and S 80, and W
  // 100 gives A 32 and S 66.
  int A = 0;
  int S = W - 2;
  if (W - 2 >= 96) {
    A = std::min((W - 2) / 3, 40);
    S = W - A - 2;
  }
  // The list window holds R rows and never fewer than 4: H 30 gives 11, and H 12 gives 4.
  const int R = std::max((H - 8) / 2, 4);
  // listWindow gives the range from..to, end excluded, that the loop below draws; the cursor is
  // passed in.
  auto [from, to] = ui::listWindow(cursor, kRowCount, R);
  std::string body;
  for (int i = from; i < to; ++i) {
    const Row& r = kRows[static_cast<size_t>(i)];
    const std::string label18 = ui::pad(r.label, 18);
    const std::string shown = ui::oneLine(r.value(s));
    const std::string value =
        r.arrows ? g.Left + " " + shown + " " + g.Right : ui::trunc(shown, std::max(S - 26, 8));
    if (i == cursor) {
      // The selected row gets a second line, its hint, indented by the 18-cell label width so it
      // sits under the value.
      body += "\n  " + th.strong(label18) + th.inverse(" " + ui::trunc(value, S - 22) + " ");
      body += "\n  " + std::string(18, ' ') + th.faint(ui::trunc(r.hint(s), S - 22));
    } else {
      body += "\n  " + th.muted(label18) + th.text(ui::trunc(value, S - 22));
    }
  }
  // The position line appears only when the window hides some rows.
  if (to - from < kRowCount) {
    body += "\n\n  " + th.faint(fmt::format("row {} of {} · ↑↓ moves", cursor + 1, kRowCount));
  }
  const std::string box = th.box("Settings", "saved automatically", body, S, H, ui::Focus::On);
  // With no About box, the Settings box fills the width alone.
  if (A == 0) return box;

  // V is the width left for a value in the About box: A 40 gives 26 cells.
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
  // The metrics path is shown only while recording is on.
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

}  // namespace trel::screens::settings
