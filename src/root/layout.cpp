#include "root/layout.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "base/platform.hpp"
#include "style/glyphs.hpp"
#include "root/app.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"

namespace trel::tui {

namespace {

std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

std::string envLabel(const App& app) { return app.env.Platform; }

}  // namespace

std::string screenHint(const App& app) {
  const ScreenDef& row = rowOf(app.screen);
  return row.liveHint != nullptr ? row.liveHint(app) : std::string(row.hint);
}

std::string headerView(const App& app) {
  const ui::Theme& th = *app.th;
  const std::string brand = th.inverse(" Tessarn ") + " " + th.strong("Trel") + " " +
                            th.muted(fmt::format("v{}", base::kVersion));
  const sysinfo::Target& target = app.monitor;
  std::string mon = target.IsLocal() ? "local" : ui::oneLine(target.Name);
  if (app.snap) mon += " " + th.statusWord(sysinfo::SeverityWord(app.snap->Health().Level));
  const std::string monitor = th.faint("monitoring " + mon);
  const std::string right =
      th.muted(fmt::format("{} {} {}", envLabel(app), style::ActiveGlyphs().Dot, ui::oneLine(settingsOf(app).Theme)));
  const int wb = ui::width(brand), wm = ui::width(monitor), wr = ui::width(right);
  std::string line;
  if (!compact(app) && app.w - wb - wr - 4 >= wm + 4) {
    const int t = app.w - wb - wm - wr;
    const int lg = std::max((t - 4) / 2, 1);
    int rg = t - lg - 2;
    if (rg <= 0) rg = 1;
    line = " " + brand + blanks(lg) + monitor + blanks(rg) + right + " ";
  } else {
    int gap = app.w - wb - wr - 2;
    if (gap <= 0) gap = 1;
    line = " " + brand + blanks(gap) + right + " ";
  }
  line = ui::padStyled(line, app.w);
  if (th.paintsBG()) line = th.fillRow(line, app.w, th.p().PanelAlt);
  return line;
}

std::string railView(const App& app) {
  const ui::Theme& th = *app.th;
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
  const size_t nDevices = app.data->Devices.size(), nTemplates = app.data->Templates.size();
  body += th.faint(" " + ui::pad(fmt::format("{} devices", nDevices), 20)) + "\n";
  body += th.faint(" " + ui::pad(fmt::format("{} templates", nTemplates), 20));
  if (!app.streams.empty()) {
    body += "\n" + th.faint(" " + ui::pad(fmt::format("{} live sessions", app.streams.size()), 20));
  }
  if (app.snap) {
    if (app.snap->HasTemp) {
      body += "\n" + th.faint(" " + ui::pad(fmt::format("{:.0f}°C  load {:.2f}", app.snap->TempC, app.snap->Load1), 20));
    }
    if (auto root = app.snap->Root()) {
      const int pct = static_cast<int>(std::floor(root->Pct * 100 + 0.5));
      body += "\n" + th.faint(" " + ui::pad(fmt::format("disk {}% used", pct), 20));
    }
  }
  body += "\n\n" + th.faint(" ctrl+p palette");
  return th.box("", "", body, kRailInner, app.h - 3, ui::Focus::Off);
}

std::string tabBarView(const App& app) {
  const ui::Theme& th = *app.th;
  std::string out = " ";
  for (const ScreenDef& row : kScreens) {
    if (row.id != kScreens.front().id) out += th.border(style::ActiveGlyphs().V);
    const std::string tab = fmt::format(" {} {} ", row.jump, row.title);
    out += row.id == app.screen ? th.inverse(tab) : th.muted(tab);
  }
  return out;
}

std::string contentView(const App& app) {
  const int w = std::max(paneWidth(app), 40);
  std::string out = rowOf(app.screen).view(app, w, app.h - 3);
  // A screen that draws fewer rows than its area still leaves the status
  // line at the bottom.
  int rows = 1 + static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  for (; rows < app.h - 3; ++rows) out += '\n';
  return out;
}

std::string statusView(const App& app) {
  const ui::Theme& th = *app.th;
  const style::Glyphs& g = style::ActiveGlyphs();
  const int n = app.w >= 40 ? app.w - 30 : 10;
  std::string hint = ui::trunc(screenHint(app), n);
  const std::string& mark = app.toast.kind == ToastKind::Err    ? g.Err
                            : app.toast.kind == ToastKind::Warn ? g.Warn
                                                                : g.OK;
  if (!app.toast.text.empty()) {
    // The hint gives way to a toast that does not fit beside it: cut, down
    // to nothing, so the toast (a file name, an error) shows whole.
    const int room = app.w - 4 - (ui::width(mark) + 1 + ui::width(app.toast.text));
    if (ui::width(hint) > room) hint = room >= 1 ? ui::trunc(hint, room) : std::string();
  }
  const std::string left = th.faint(" " + hint);
  const int wl = ui::width(left);
  std::string part;
  if (!app.toast.text.empty()) {
    // Only a toast wider than the line itself is cut, never wrapped.
    const int room = app.w - wl - 2 - ui::width(mark) - 1;
    const std::string text = mark + " " + ui::trunc(app.toast.text, std::max(room, 0));
    part = app.toast.kind == ToastKind::Err    ? th.danger(text)
           : app.toast.kind == ToastKind::Warn ? th.warn(text)
                                               : th.text(text);
  }
  int gap = app.w - wl - ui::width(part) - 2;
  if (gap <= 0) gap = 1;
  std::string line = left + blanks(gap) + part + " ";
  if (th.paintsBG()) line = th.fillRow(line, app.w, th.p().PanelAlt);
  return line;
}

std::string render(const App& app) {
  std::string out = headerView(app);
  out += '\n';
  if (app.modal) {
    out += app.modal->view(*app.th, app.w, app.h - 3);
  } else if (!compact(app)) {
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
  if (style::ActiveGlyphsName() == style::ASCIIGlyphs().Name) frame = style::ASCIIFallback(std::move(frame));
  return frame;
}

}  // namespace trel::tui
