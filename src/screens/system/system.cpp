#include "screens/system/system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "sysinfo/privilege.hpp"
#include "root/app.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "root/layout.hpp"
#include "ui/theme.hpp"
#include "app/kit.hpp"

namespace trel::tui {

namespace {

using namespace std::chrono_literals;

constexpr auto kCheckTimeout = 6s;
constexpr auto kPowerTimeout = 25s;
constexpr int kDoneCells = 60;

std::string joinLines(const Lines& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string joinBodies(const Lines& a, const Lines& b) { return joinLines(a) + "\n" + joinLines(b); }

struct Panel {
  std::string title;
  std::string badge;
  std::string body;
  int width = 0;
  bool focused = false;
};

std::string row(const App& app, const std::vector<Panel>& panels, int h) {
  std::vector<std::string> boxes;
  boxes.reserve(panels.size());
  for (const Panel& p : panels) boxes.push_back(app.th->box(p.title, p.badge, p.body, p.width, h, p.focused));
  return boxes.size() == 1 ? boxes.front() : joinHorizontal(boxes);
}

std::string mountsBadge(const sysinfo::Snapshot& s) { return fmt::format("{} mounts", s.Disks.size()); }

std::string narrow(const App& app, const sysinfo::Snapshot& s, int w, int H) {
  const std::string target = app.monitor.String();
  const std::vector<int> hs = splitHeights(H, 4);
  const int bw = w - 2;
  if (hs.size() < 4) {
    return app.th->box("System", target, joinBodies(cpuBody(app, s, bw), memBody(app, s, bw)), w + 2, H, true);
  }
  return row(app, {{"CPU & thermal", cpuBadge(s), joinLines(cpuBody(app, s, bw)), w + 2, true}}, hs[0]) + "\n" +
         row(app, {{"Memory", memBadge(s), joinLines(memBody(app, s, bw)), w + 2, false}}, hs[1]) + "\n" +
         row(app, {{"Disks & network", "", joinBodies(diskBody(app, s, bw), netBody(app, s, bw)), w + 2, false}},
             hs[2]) +
         "\n" + row(app, {{"Power", target, joinLines(powerBody(app, &s, bw)), w + 2, false}}, hs[3]);
}

std::string mid(const App& app, const sysinfo::Snapshot& s, int w, int H) {
  const std::vector<int> hs = splitHeights(H, 4);
  if (hs.size() < 4) return narrow(app, s, w, H);
  const int u = w / 2;
  auto body = [&](Lines (*fn)(const App&, const sysinfo::Snapshot&, int), int pw) {
    return joinLines(fn(app, s, pw - 2));
  };
  const std::string target = app.monitor.String();
  return row(app,
             {{"CPU & thermal", cpuBadge(s), body(cpuBody, u), u, true},
              {"Memory", memBadge(s), body(memBody, w - u), w - u, false}},
             hs[0]) +
         "\n" +
         row(app,
             {{"Disks", mountsBadge(s), body(diskBody, u), u, false},
              {"Network", netBadge(s), body(netBody, w - u), w - u, false}},
             hs[1]) +
         "\n" +
         row(app,
             {{"This host", s.Target, body(systemBody, u), u, false},
              {"Power", target, joinLines(powerBody(app, &s, w - u - 2)), w - u, true}},
             hs[2]) +
         "\n" + row(app, {{"Top processes", procBadge(s), joinLines(procBody(app, s, w - 2)), w + 2, false}}, hs[3]);
}

std::string wide(const App& app, const sysinfo::Snapshot& s, int w, int H) {
  const std::vector<int> hs = splitHeights(H, 3);
  if (hs.size() < 3) return narrow(app, s, w, H);
  const int t = std::min(w / 3, 38);
  const int v = (w - t) / 2;
  const int o = w / 3;
  const int J = (w - o) / 2;
  const int R = 2 * w / 3;
  auto body = [&](Lines (*fn)(const App&, const sysinfo::Snapshot&, int), int pw) {
    return joinLines(fn(app, s, pw - 2));
  };
  const std::string target = app.monitor.String();
  return row(app,
             {{"This host", s.Target, body(systemBody, t), t, false},
              {"CPU & thermal", cpuBadge(s), body(cpuBody, v), v, true},
              {"Memory", memBadge(s), body(memBody, w - t - v - 2), w - t - v - 2, false}},
             hs[0]) +
         "\n" +
         row(app,
             {{"Disks", mountsBadge(s), body(diskBody, o), o, false},
              {"Network", netBadge(s), body(netBody, J), J, false},
              {"Services", svcBadge(s), body(svcBody, w - o - J - 2), w - o - J - 2, false}},
             hs[1]) +
         "\n" +
         row(app,
             {{"Top processes", procBadge(s), body(procBody, R), R, false},
              {"Power", target, joinLines(powerBody(app, &s, w - R - 2)), w - R, true}},
             hs[2]);
}

}  // namespace

std::vector<int> splitHeights(int total, int n) {
  int k = n > 0 && total / n > 5 ? n : total / 6;
  k = std::max(k, 1);
  std::vector<int> out(static_cast<size_t>(k), total / k);
  for (int i = 0; i < total % k; ++i) ++out[static_cast<size_t>(i)];
  return out;
}

std::string cpuBadge(const sysinfo::Snapshot& s) {
  return s.HasCPUPct ? fmt::format("{:.0f}% cpu", s.CPUPct) : std::string("cpu");
}

std::string memBadge(const sysinfo::Snapshot& s) {
  return s.Mem.TotalKB > 0 ? fmt::format("{:.0f}% ram", s.Mem.Pct * 100) : std::string("ram");
}

std::string netBadge(const sysinfo::Snapshot& s) {
  const auto primary = s.PrimaryNet();
  return primary ? primary->Name : std::string("no interface");
}

std::string procBadge(const sysinfo::Snapshot& s) { return s.ProcsHaveCPU ? "by CPU" : "by memory"; }

std::string svcBadge(const sysinfo::Snapshot& s) {
  return s.FailedServices < 1 ? fmt::format("{} running", s.RunningServices)
                              : fmt::format("{} failed", s.FailedServices);
}

std::string systemView(const App& app, int W, int H) {
  if (!app.snap) {
    const std::string target = app.monitor.String();
    const Theme& th = *app.th;
    const std::string body =
        "\n  " + th.muted("collecting the first sample…") + "\n\n  " + th.faint("target " + target);
    return th.box("System", target, body, W, H, true);
  }
  const int w = W - 2;
  if (w >= 112 && H >= 34) return wide(app, *app.snap, w, H);
  if (w >= 92 && H >= 26) return mid(app, *app.snap, w, H);
  return narrow(app, *app.snap, w, H);
}

// ---- keys ----

namespace {

Cmd toggleMetrics(App& app) {
  auto edit = [](config::Settings& s) {
    s.MetricsLog = !s.MetricsLog;
    return std::string(s.MetricsLog ? "on" : "off");
  };
  auto then = [](Context& c, const std::string& state, const OptErr& err) -> Cmd {
    App& a = appOf(c);
    if (err) {
      a.setToast(err->text(), ToastKind::Err);
      return {};
    }
    applySettings(a);
    if (state == "on") {
      a.setToast("recording metrics to " + metricsPath(a), ToastKind::OK);
    } else {
      a.setToast("metrics recording off", ToastKind::Warn);
    }
    return {};
  };
  return saveSettings(app, std::move(edit), std::move(then));
}

sysinfo::PowerRequest request(std::string_view action, int minutes) {
  sysinfo::PowerRequest r;
  r.Action = std::string(action);
  r.InMinutes = minutes;
  return r;
}

}  // namespace

Cmd systemKey(App& app, const KeyMsg& key) {
  const std::string& k = key.name;
  if (k.size() != 1) return {};
  switch (k[0]) {
    case 's': return openPower(app, request(sysinfo::kActionShutdown, 0));
    case 'b': return openPower(app, request(sysinfo::kActionReboot, 0));
    case 'S': return openPower(app, request(sysinfo::kActionShutdown, 5));
    case 'B': return openPower(app, request(sysinfo::kActionReboot, 5));
    case 'c': return openPower(app, request(sysinfo::kActionCancel, 0));
    case 'o': return cycleTarget(app);
    case 'r': return Cmd::Batch({sampleNow(app), systemScheduleRefresh(app)});
    case 'l': return toggleMetrics(app);
    case 'g': return app.ask(intent::ReloadServices{});
    case 't': app.screen = ScreenID::Tools; return {};
    default: return {};
  }
}

Cmd systemScheduleRefresh(App& app) {
  return Cmd::Run([target = monitorTarget(app)](std::stop_token stop) {
    return makeMsg(PowerStatusMsg{sysinfo::ScheduledShutdown(target, stop), target.String()});
  });
}

Cmd cycleTarget(App& app) { return cycleMonitorAndSchedule(app); }

// ---- power ----

std::string firstLine(std::string_view s) {
  const size_t nl = s.find('\n');
  return std::string(nl == std::string_view::npos ? s : s.substr(0, nl));
}

std::string powerMessage(const std::string& host, const sysinfo::PowerRequest& req, const sysinfo::PrivilegeCheck& chk,
                         const sysinfo::Schedule& pending) {
  std::string privilege = chk.Mode + " — " + chk.Message;
  if (!chk.OK) privilege += "\n          this action will fail until that is fixed";
  std::string msg =
      fmt::format("\nhost      {}\ncommand   {}\nprivilege {}\n", host, sysinfo::ScheduleHint(req), privilege);
  if (pending.Set) msg += "\npending   " + pending.Describe() + "\n";
  msg += "\n" + req.Describe() + " on that machine";
  if ((req.Action == sysinfo::kActionShutdown || req.Action == sysinfo::kActionReboot) && req.InMinutes == 0) {
    msg += ", now — any unsaved work there is lost.";
  }
  return msg;
}

Cmd openPower(App& app, const sysinfo::PowerRequest& req) {
  // One request at a time: a second key while the first is being checked
  // would open a second dialog behind the first.
  if (app.system.checking) return {};
  app.system.checking = true;
  app.system.checkingWhat = req.Describe();
  const sysinfo::Target target = monitorTarget(app);
  app.setToast("checking " + target.String() + "…", ToastKind::OK);
  return Cmd::Run([target, req, pw = app.store.GetSettings().SudoSecret](std::stop_token stop) {
    PowerCheckMsg m{target, req, pw, sysinfo::CheckPrivilege(target, pw, kCheckTimeout, stop), {}};
    m.pending = sysinfo::ScheduledShutdown(target, stop);
    return makeMsg(std::move(m));
  });
}

void acceptPowerCheck(App& app, const PowerCheckMsg& m) {
  app.system.checking = false;
  app.system.checkingWhat.clear();
  const std::string host = m.target.String();
  // Asked about another host than the one shown now: the user never saw
  // this dialog's host on the screen, so it does not open.
  if (host != monitorTarget(app).String()) {
    app.setToast("monitored host changed; press the key again", ToastKind::Warn);
    return;
  }
  app.toast.text.clear();
  const sysinfo::PowerRequest req = m.req;
  std::shared_ptr<config::Store> store = app.sharedStore;  // shared with workers; it serialises its own operations
  auto confirm = [store, target = m.target, req, pw = m.password](Context& c) -> Cmd {
    c.setToast(req.Describe() + "…", ToastKind::Warn);
    return Cmd::Run([store, target, req, pw](std::stop_token stop) -> MsgPtr {
      sysinfo::ActionResult r = sysinfo::Power(target, req, pw, kPowerTimeout, stop);
      sysinfo::RecordPower(*store, target, req, r.Res, r.Err);
      if (r.Err) return makeMsg(PowerFailedMsg{req.Describe() + " failed", r.Err->text()});
      const sysinfo::Schedule after = sysinfo::ScheduledShutdown(target, stop);
      if (after.Set) return makeMsg(PowerDoneMsg{after.Describe(), ToastKind::OK});
      std::string line = firstLine(base::TrimSpace(r.Res.Output));
      if (line.empty()) line = "accepted";
      return makeMsg(PowerDoneMsg{trunc(req.Describe() + ": " + line, kDoneCells), ToastKind::OK});
    });
  };
  DialogPtr dlg = newConfirm("Confirm " + req.Describe(), powerMessage(host, req, m.check, m.pending), req.Describe(),
                            std::move(confirm));
  dlg->holdUntilShown = true;
  app.modal = std::move(dlg);
}

}  // namespace trel::tui
