/*
 * Builds each terminal frame as one string, stacked in order. The header line comes first. Below
 * it sits either an open dialog, or the screen rail beside the current screen in a wide layout, or
 * a tab bar above it in a compact one. The status line closes the frame. Every part reads the
 * app's Context for theme, size, document and latest snapshot. The body area is given the height
 * minus three rows, and App::View returns nothing until the app is ready, rewriting the frame when
 * the ASCII glyph set is active.
 */
#include "root/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/platform.hpp"
#include "style/glyphs.hpp"
#include "root/app.hpp"
#include "app/levels.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"

namespace trel::tui {

namespace {

// Negative counts are clamped to zero, so blanks(-3) gives an empty string rather than a failed
// construction.
std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

std::string envLabel(const Context& c) { return c.environment().Platform; }

// The rail's foot: the hints of the global keys that show one, made once.
const std::string kRailFoot = " " + globalHints();

}  // namespace

// A screen with a liveHint function computes its hint from the context on every frame; otherwise
// its fixed hint text is used.
std::string screenHint(const App& app) {
  const ScreenDef& row = rowOf(app.screen);
  return row.liveHint != nullptr ? row.liveHint(app.context()) : std::string(row.hint);
}

std::string headerView(const App& app) {
  const Context& c = app.context();
  const ui::Theme& th = c.theme();
  const std::string brand = th.inverse(" Tessarn ") + " " + th.strong("Trel") + " " +
                            th.muted(fmt::format("v{}", base::kVersion));
  const sysinfo::Target& target = c.drawnMonitor();
  std::string mon = target.IsLocal() ? "local" : ui::oneLine(target.Name);
  if (c.snapshot()) mon += " " + th.statusWord(tui::levelOf(c.snapshot()->Health().Level));
  const std::string monitor = th.faint("monitoring " + mon);
  const std::string right =
      th.muted(fmt::format("{} {} {}", envLabel(c), style::ActiveGlyphs().Dot, ui::oneLine(c.settings().Theme)));
  const int wb = ui::width(brand), wm = ui::width(monitor), wr = ui::width(right);
  const int W = c.width();
  std::string line;
  // The monitor text shows only when not compact and it, plus four columns, fits after the brand,
  // right part and four columns. E.g. W=100, wb=20, wr=20, wm=30: 56 ≥ 34, so t=30, lg=13, rg=15,
  // and 1+20+13+30+15+20+1 fills exactly 100 columns.
  if (!compact(c) && W - wb - wr - 4 >= wm + 4) {
    const int t = W - wb - wm - wr;
    const int lg = std::max((t - 4) / 2, 1);
    int rg = t - lg - 2;
    if (rg <= 0) rg = 1;
    line = " " + brand + blanks(lg) + monitor + blanks(rg) + right + " ";
  } else {
    // Without the monitor text the single gap takes all spare columns but two edge spaces, never
    // less than one: W=50, wb=20, wr=20 gives gap 8.
    int gap = W - wb - wr - 2;
    if (gap <= 0) gap = 1;
    line = " " + brand + blanks(gap) + right + " ";
  }
  line = ui::padStyled(line, W);
  if (th.paintsBG()) line = th.fillRow(line, W, th.p().PanelAlt);
  return line;
}

std::string railView(const App& app) {
  const Context& c = app.context();
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  std::string body;
  for (const ScreenDef& row : kScreens) {
    const std::string label = std::string(row.jump) + "  " + std::string(row.title);
    if (row.id == app.screen) {
      body += th.inverse(" " + g.RailActive + " " + ui::pad(ui::trunc(label, 16), 16) + " ");
    } else {
      body += " " + th.faint(g.RailIdle + " ") + th.muted(ui::pad(ui::trunc(label, 18), 18));
    }
    body += "\n";
  }
  body += "\n";
  const size_t nDevices = c.document().Devices.size(), nTemplates = c.document().Templates.size();
  body += th.faint(" " + ui::pad(fmt::format("{} devices", nDevices), 20)) + "\n";
  body += th.faint(" " + ui::pad(fmt::format("{} templates", nTemplates), 20));
  if (c.sessionCount() != 0) {
    body += "\n" + th.faint(" " + ui::pad(fmt::format("{} live sessions", c.sessionCount()), 20));
  }
  if (const std::shared_ptr<const sysinfo::Snapshot>& snap = c.snapshot()) {
    if (snap->HasTemp) {
      body += "\n" + th.faint(" " + ui::pad(fmt::format("{:.0f}°C  load {:.2f}", snap->TempC, snap->Load1), 20));
    }
    if (auto root = snap->Root()) {
      // Pct is a fraction, rounded half up to a whole percent: 0.456 becomes 45.6+0.5, floored to
      // 46.
      const int pct = static_cast<int>(std::floor(root->Pct * 100 + 0.5));
      body += "\n" + th.faint(" " + ui::pad(fmt::format("disk {}% used", pct), 20));
    }
  }
  body += "\n\n" + th.faint(kRailFoot);
  return th.box("", "", body, kRailInner, c.height() - 3, ui::Focus::Off);
}

std::string tabBarView(const App& app) {
  const ui::Theme& th = app.context().theme();
  std::string out = " ";
  for (const ScreenDef& row : kScreens) {
    // The separator goes before every tab except the first screen's, so it only ever sits between
    // tabs.
    if (row.id != kScreens.front().id) out += th.border(style::ActiveGlyphs().V);
    const std::string tab = fmt::format(" {} {} ", row.jump, row.title);
    out += row.id == app.screen ? th.inverse(tab) : th.muted(tab);
  }
  return out;
}

std::string contentView(const App& app) {
  const Context& c = app.context();
  // The screen is never asked to draw narrower than 40 columns, even when the pane is smaller.
  const int w = std::max(paneWidth(c), 40);
  std::string out = rowOf(app.screen).view(c, w, c.height() - 3);
  // A screen that draws fewer rows than its area still leaves the status
  // line at the bottom.
  int rows = 1 + static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  for (; rows < c.height() - 3; ++rows) out += '\n';
  return out;
}

std::string statusView(const App& app) {
  const ui::Theme& th = app.context().theme();
  const Toast& toast = app.parts().toast;
  const int W = app.context().width();
  const style::Glyphs& g = style::ActiveGlyphs();
  // The hint gets W-30 columns on terminals at least 40 wide, else 10: W=100 allows a 70-column
  // hint.
  const int n = W >= 40 ? W - 30 : 10;
  std::string hint = ui::trunc(screenHint(app), n);
  const std::string& mark = toast.kind == ToastKind::Err    ? g.Err
                            : toast.kind == ToastKind::Warn ? g.Warn
                                                            : g.OK;
  if (!toast.text.empty()) {
    // The hint gives way to a toast that does not fit beside it: cut, down
    // to nothing, so the toast (a file name, an error) shows whole.
    const int room = W - 4 - (ui::width(mark) + 1 + ui::width(toast.text));
    if (ui::width(hint) > room) hint = room >= 1 ? ui::trunc(hint, room) : std::string();
  }
  const std::string left = th.faint(" " + hint);
  const int wl = ui::width(left);
  std::string part;
  if (!toast.text.empty()) {
    // Only a toast wider than the line itself is cut, never wrapped.
    const int room = W - wl - 2 - ui::width(mark) - 1;
    const std::string text = mark + " " + ui::trunc(toast.text, std::max(room, 0));
    part = toast.kind == ToastKind::Err    ? th.danger(text)
           : toast.kind == ToastKind::Warn ? th.warn(text)
                                           : th.text(text);
  }
  // The gap pushes the toast against the right edge, keeping at least one space between it and the
  // hint.
  int gap = W - wl - ui::width(part) - 2;
  if (gap <= 0) gap = 1;
  std::string line = left + blanks(gap) + part + " ";
  if (th.paintsBG()) line = th.fillRow(line, W, th.p().PanelAlt);
  return line;
}

std::string render(const App& app) {
  std::string out = headerView(app);
  out += '\n';
  const Context& c = app.context();
  // An open dialog takes the whole body area in place of the rail, tabs and screen.
  if (const DialogPtr& open = c.dialog()) {
    out += open->view(c.theme(), c.width(), c.height() - 3);
  } else if (!compact(c)) {
    out += ui::joinHorizontal({railView(app), contentView(app)});
  } else {
    out += tabBarView(app);
    out += '\n';
    out += contentView(app);
  }
  out += '\n';
  out += statusView(app);
  return out;
}

std::string App::View() const {
  if (!ready) return {};
  std::string frame = render(*this);
  // The rewrite is chosen by comparing the active glyph set's name with the ASCII set's name.
  if (style::ActiveGlyphsName() == style::ASCIIGlyphs().Name) frame = style::ASCIIFallback(std::move(frame));
  return frame;
}

}  // namespace trel::tui
