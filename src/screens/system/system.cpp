/*
 * Lays out the System screen from the latest sample snapshot and runs its power flow. systemView
 * picks a wide, mid or narrow layout by size; each layout splits the height with splitHeights and
 * falls back to narrow when too few rows fit. Power keys go through openPower, which checks
 * privilege and reads the schedule on a worker. acceptPowerCheck then opens the confirmation,
 * whose action runs the power command, records it in the store and answers with DoneMsg or
 * FailedMsg. State.checking keeps one request in flight, and pending with pendingHost holds the
 * last schedule read, kept only for the host monitored when it arrived.
 */
#include "screens/system/system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "sysinfo/privilege.hpp"
#include "app/context.hpp"
#include "app/follow_ups.hpp"
#include "app/key_table.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::screens::system {

using tui::KeyMsg;
using tui::ToastKind;

namespace {

using namespace std::chrono_literals;

// Time limits handed to the privilege check and to the power action on the worker. kDoneCells caps
// the toast text of a finished action.
constexpr auto kCheckTimeout = 6s;
constexpr auto kPowerTimeout = 25s;
constexpr int kDoneCells = 60;

std::string joinBodies(const Lines& a, const Lines& b) { return base::JoinLines(a) + "\n" + base::JoinLines(b); }

struct Panel {
  std::string title;
  std::string badge;
  std::string body;
  int width = 0;
  ui::Focus focused = ui::Focus::Off;
};

// Every panel in a row gets the same height h. One panel is returned as its own box; several are
// joined side by side.
std::string row(const Context& c, const std::vector<Panel>& panels, int h) {
  std::vector<std::string> boxes;
  boxes.reserve(panels.size());
  for (const Panel& p : panels) boxes.push_back(c.theme().box(p.title, p.badge, p.body, p.width, h, p.focused));
  return boxes.size() == 1 ? boxes.front() : ui::joinHorizontal(boxes);
}

std::string mountsBadge(const sysinfo::Snapshot& s) { return fmt::format("{} mounts", s.Disks.size()); }

// w is the inner width W-2, so w + 2 gives full-width boxes and bw is the width of their bodies.
std::string narrow(const Context& c, const State& sys, const sysinfo::Snapshot& s, int w, int H) {
  const std::string target = c.drawnMonitor().String();
  const std::vector<int> hs = splitHeights(H, 4);
  const int bw = w - 2;
  // Fewer than four rows come back when H is below 24 (H 20 splits into three). Then CPU and
  // memory share one box and the other panels are left out.
  if (hs.size() < 4) {
    return c.theme().box("System", target, joinBodies(cpuBody(c, s, bw), memBody(c, s, bw)), w + 2, H, ui::Focus::On);
  }
  return row(c, {{"CPU & thermal", cpuBadge(s), base::JoinLines(cpuBody(c, s, bw)), w + 2, ui::Focus::On}}, hs[0]) + "\n" +
         row(c, {{"Memory", memBadge(s), base::JoinLines(memBody(c, s, bw)), w + 2, ui::Focus::Off}}, hs[1]) + "\n" +
         row(c, {{"Disks & network", "", joinBodies(diskBody(c, s, bw), netBody(c, s, bw)), w + 2, ui::Focus::Off}},
             hs[2]) +
         "\n" + row(c, {{"Power", target, base::JoinLines(powerBody(c, sys, &s, bw)), w + 2, ui::Focus::Off}}, hs[3]);
}

std::string mid(const Context& c, const State& sys, const sysinfo::Snapshot& s, int w, int H) {
  const std::vector<int> hs = splitHeights(H, 4);
  if (hs.size() < 4) return narrow(c, sys, s, w, H);
  // Two columns split the inner width in half, and the right one takes the odd cell: w 101 gives
  // 50 and 51. The fourth row is full width.
  const int u = w / 2;
  auto body = [&](Lines (*fn)(const Context&, const sysinfo::Snapshot&, int), int pw) {
    return base::JoinLines(fn(c, s, pw - 2));
  };
  const std::string target = c.drawnMonitor().String();
  return row(c,
             {{"CPU & thermal", cpuBadge(s), body(cpuBody, u), u, ui::Focus::On},
              {"Memory", memBadge(s), body(memBody, w - u), w - u, ui::Focus::Off}},
             hs[0]) +
         "\n" +
         row(c,
             {{"Disks", mountsBadge(s), body(diskBody, u), u, ui::Focus::Off},
              {"Network", netBadge(s), body(netBody, w - u), w - u, ui::Focus::Off}},
             hs[1]) +
         "\n" +
         row(c,
             {{"This host", s.Target, body(systemBody, u), u, ui::Focus::Off},
              {"Power", target, base::JoinLines(powerBody(c, sys, &s, w - u - 2)), w - u, ui::Focus::On}},
             hs[2]) +
         "\n" + row(c, {{"Top processes", procBadge(s), base::JoinLines(procBody(c, s, w - 2)), w + 2, ui::Focus::Off}}, hs[3]);
}

std::string wide(const Context& c, const State& sys, const sysinfo::Snapshot& s, int w, int H) {
  const std::vector<int> hs = splitHeights(H, 3);
  if (hs.size() < 3) return narrow(c, sys, s, w, H);
  // Example for w 120: This host 38, CPU 41 and Memory 39; Disks 40, Network 40 and Services 38;
  // Top processes 80 and Power 40.
  const int t = std::min(w / 3, 38);
  const int v = (w - t) / 2;
  const int o = w / 3;
  const int J = (w - o) / 2;
  const int R = 2 * w / 3;
  auto body = [&](Lines (*fn)(const Context&, const sysinfo::Snapshot&, int), int pw) {
    return base::JoinLines(fn(c, s, pw - 2));
  };
  const std::string target = c.drawnMonitor().String();
  return row(c,
             {{"This host", s.Target, body(systemBody, t), t, ui::Focus::Off},
              {"CPU & thermal", cpuBadge(s), body(cpuBody, v), v, ui::Focus::On},
              {"Memory", memBadge(s), body(memBody, w - t - v - 2), w - t - v - 2, ui::Focus::Off}},
             hs[0]) +
         "\n" +
         row(c,
             {{"Disks", mountsBadge(s), body(diskBody, o), o, ui::Focus::Off},
              {"Network", netBadge(s), body(netBody, J), J, ui::Focus::Off},
              {"Services", svcBadge(s), body(svcBody, w - o - J - 2), w - o - J - 2, ui::Focus::Off}},
             hs[1]) +
         "\n" +
         row(c,
             {{"Top processes", procBadge(s), body(procBody, R), R, ui::Focus::Off},
              {"Power", target, base::JoinLines(powerBody(c, sys, &s, w - R - 2)), w - R, ui::Focus::On}},
             hs[2]);
}

}  // namespace

// k is n when each row would get more than five lines, otherwise total/6, and never less than 1.
// The remainder is handed out one line each to the first rows. Example: 34 in 3 gives 12, 11, 11,
// while 20 in 4 gives only three rows, 7, 7, 6.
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
  // A zero total counts as no memory reading. Pct is scaled by 100 for the badge.
  return s.Mem.TotalKB > 0 ? fmt::format("{:.0f}% ram", s.Mem.Pct * 100) : std::string("ram");
}

std::string netBadge(const sysinfo::Snapshot& s) {
  const auto primary = s.PrimaryNet();
  return primary ? primary->Name : std::string("no interface");
}

std::string procBadge(const sysinfo::Snapshot& s) { return s.ProcsHaveCPU ? "by CPU" : "by memory"; }

std::string svcBadge(const sysinfo::Snapshot& s) {
  // As soon as one service has failed, the failed count replaces the running count.
  return s.FailedServices < 1 ? fmt::format("{} running", s.RunningServices)
                              : fmt::format("{} failed", s.FailedServices);
}

std::string systemView(const Context& c, const State& sys, int W, int H) {
  const std::shared_ptr<const sysinfo::Snapshot>& snap = c.snapshot();
  // Until the first snapshot arrives, the screen is one waiting box that names the target.
  if (!snap) {
    const std::string target = c.drawnMonitor().String();
    const ui::Theme& th = c.theme();
    const std::string body =
        "\n  " + th.muted("collecting the first sample…") + "\n\n  " + th.faint("target " + target);
    return th.box("System", target, body, W, H, ui::Focus::On);
  }
  const int w = W - 2;
  // The thresholds apply to the inner width. W 114 and H 34 or more gives wide, W 94 and H 26 or
  // more gives mid, and anything smaller gives narrow.
  if (w >= 112 && H >= 34) return wide(c, sys, *snap, w, H);
  if (w >= 92 && H >= 26) return mid(c, sys, *snap, w, H);
  return narrow(c, sys, *snap, w, H);
}

// ---- keys ----

namespace {

sysinfo::PowerRequest request(std::string_view action, int minutes) {
  sysinfo::PowerRequest r;
  r.Action = std::string(action);
  r.InMinutes = minutes;
  return r;
}

// Minutes is a template argument so that each variant is a plain function pointer the constexpr
// key table can hold. 0 acts now and 5 acts in five minutes.
template <int Minutes>
Cmd shutdownKey(Context& c, State& s) {
  return openPower(c, s, request(sysinfo::kActionShutdown, Minutes));
}

template <int Minutes>
Cmd rebootKey(Context& c, State& s) {
  return openPower(c, s, request(sysinfo::kActionReboot, Minutes));
}

// The keys in the order their hints are shown; one-byte names only.
constexpr std::array<tui::KeyRow<State>, 10> kKeys{{
    {"s", "", &shutdownKey<0>, "s shut down"},
    {"b", "", &rebootKey<0>, "b reboot"},
    {"S", "", &shutdownKey<5>, "S/B in 5 min"},
    {"B", "", &rebootKey<5>, ""},
    {"c", "", [](Context& c, State& s) { return openPower(c, s, request(sysinfo::kActionCancel, 0)); }, ""},
    {"o", "", [](Context& c, State&) { return c.ask(tui::intent::CycleMonitor{.schedule = true}); }, "o host"},
    {"r", "", [](Context& c, State&) { return Cmd::Batch({c.ask(tui::intent::SampleNow{}), scheduleRefresh(c)}); },
     "r refresh"},
    {"l", "", [](Context& c, State&) { return tui::toggleMetricsLog(c); }, "l log"},
    {"g", "", [](Context& c, State&) { return c.ask(tui::intent::ReloadServices{}); }, "g services"},
    {"t", "", [](Context& c, State&) { return c.ask(tui::intent::SwitchScreen{tui::ScreenID::Tools}); }, ""},
}};

}  // namespace

Cmd systemKey(Context& c, State& s, const KeyMsg& key) { return tui::runKey(kKeys, c, s, key); }

std::string keyHint() { return tui::hintsOf(kKeys); }

Cmd scheduleRefresh(const Context& c) {
  // The target is taken when the command is made, not when the worker runs. It travels back in the
  // message so acceptPowerStatus can drop an answer for a host no longer monitored.
  return Cmd::Run([target = c.monitored()](std::stop_token stop) {
    return tui::makeMsg(StatusMsg{sysinfo::ScheduledShutdown(target, stop), target.String()});
  });
}

Cmd hostChanged(const Context& c, State& s) {
  // Nothing of the old host's schedule is drawn under the new host's name,
  // least of all beside its power keys.
  s.pending = {};
  return scheduleRefresh(c);
}

void acceptPowerStatus(const Context& c, State& s, const StatusMsg& m) {
  // A schedule read on a host no longer monitored is not shown.
  const std::string host = c.monitored().String();
  // An empty target counts as the monitored host. pendingHost is set from the host monitored now.
  if (m.target.empty() || m.target == host) {
    s.pending = m.schedule;
    s.pendingHost = host;
  }
}

Cmd acceptPowerDone(Context& c, const DoneMsg& m) {
  c.setToast(m.text, m.kind);
  // After a finished action the schedule is read again, so the Power panel shows what the action
  // left.
  return scheduleRefresh(c);
}

Cmd acceptPowerFailed(Context& c, const FailedMsg& m) {
  c.setToast(m.title, ToastKind::Err);
  // Replaces any open dialog; confirming or esc only closes it.
  c.openDialog(tui::newConfirm(m.title, "\n" + m.text + "\n", "close", nullptr));
  return scheduleRefresh(c);
}

Cmd update(Context& c, State& s, const Msg& m) {
  return std::visit(base::Overloaded{
                        [&](const StatusMsg& r) {
                          acceptPowerStatus(c, s, r);
                          return Cmd{};
                        },
                        [&](const CheckMsg& r) {
                          acceptPowerCheck(c, s, r);
                          return Cmd{};
                        },
                        [&](const DoneMsg& r) { return acceptPowerDone(c, r); },
                        [&](const FailedMsg& r) { return acceptPowerFailed(c, r); },
                    },
                    m);
}

// ---- power ----

std::string firstLine(std::string_view s) {
  // With no line feed, the whole text is returned.
  const size_t nl = s.find('\n');
  return std::string(nl == std::string_view::npos ? s : s.substr(0, nl));
}

std::string powerMessage(const std::string& host, const sysinfo::PowerRequest& req, const sysinfo::PrivilegeCheck& chk,
                         const sysinfo::Schedule& pending) {
  std::string privilege = chk.Mode + " — " + chk.Message;
  // A failed check does not stop the dialog; the text only warns.
  if (!chk.OK) privilege += "\n          this action will fail until that is fixed";
  std::string msg =
      fmt::format("\nhost      {}\ncommand   {}\nprivilege {}\n", host, sysinfo::ScheduleHint(req), privilege);
  if (pending.Set) msg += "\npending   " + pending.Describe() + "\n";
  msg += "\n" + req.Describe() + " on that machine";
  // Only an immediate shutdown or reboot gets the warning about lost work. A cancel or a delayed
  // action does not.
  if ((req.Action == sysinfo::kActionShutdown || req.Action == sysinfo::kActionReboot) && req.InMinutes == 0) {
    msg += ", now — any unsaved work there is lost.";
  }
  return msg;
}

Cmd openPower(Context& c, State& s, const sysinfo::PowerRequest& req) {
  // One request at a time: a second key while the first is being checked
  // would open a second dialog behind the first.
  if (s.checking) return {};
  s.checking = true;
  s.checkingWhat = req.Describe();
  const sysinfo::Target target = c.monitored();
  c.setToast("checking " + target.String() + "…", ToastKind::OK);
  // The sudo secret is captured from the settings as they are now and carried through CheckMsg to
  // the confirm action, so a later change to the settings does not alter this request.
  return Cmd::Run([target, req, pw = c.settings().SudoSecret](std::stop_token stop) {
    // The privilege check runs first and the schedule read second, both on the same worker and
    // under the same stop token.
    CheckMsg m{target, req, pw, sysinfo::CheckPrivilege(target, pw, kCheckTimeout, stop), {}};
    m.pending = sysinfo::ScheduledShutdown(target, stop);
    return tui::makeMsg(std::move(m));
  });
}

namespace {

// What a power action's end tells the screen: its failure, the schedule it
// left, or the first line of its output.
tui::MsgPtr powerOutcome(const sysinfo::Target& target, const sysinfo::PowerRequest& req,
                         const sysinfo::ActionResult& r, std::stop_token stop) {
  // A failed action becomes FailedMsg, which opens an error dialog. A success reads the schedule
  // again and prefers its description to the command's output.
  if (r.Err) return tui::makeMsg(FailedMsg{req.Describe() + " failed", r.Err->text()});
  const sysinfo::Schedule after = sysinfo::ScheduledShutdown(target, stop);
  if (after.Set) return tui::makeMsg(DoneMsg{after.Describe(), ToastKind::OK});
  std::string line = firstLine(base::TrimSpace(r.Res.Output));
  // Empty output still reports the action as accepted, and the text is cut to kDoneCells.
  if (line.empty()) line = "accepted";
  return tui::makeMsg(DoneMsg{ui::trunc(req.Describe() + ": " + line, kDoneCells), ToastKind::OK});
}

}  // namespace

void acceptPowerCheck(Context& c, State& s, const CheckMsg& m) {
  // checking is cleared before the host comparison, so even a dropped answer lets the next power
  // key through.
  s.checking = false;
  s.checkingWhat.clear();
  const std::string host = m.target.String();
  // Asked about another host than the one shown now: the user never saw
  // this dialog's host on the screen, so it does not open.
  if (host != c.monitored().String()) {
    c.setToast("monitored host changed; press the key again", ToastKind::Warn);
    return;
  }
  // Clears the "checking" toast that openPower set.
  c.clearToast();
  const sysinfo::PowerRequest req = m.req;
  // The confirm action uses the target, request and password carried in the message, not the ones
  // current when the user confirms.
  auto confirm = [target = m.target, req, pw = m.password](Context& at) -> Cmd {
    at.setToast(req.Describe() + "…", ToastKind::Warn);
    return Cmd::Run([target, req, pw](std::stop_token stop) -> tui::MsgPtr {
      sysinfo::ActionResult r = sysinfo::Power(target, req, pw, kPowerTimeout, stop);
      tui::MsgPtr told = powerOutcome(target, req, r, stop);
      // The action is told once its record is kept.
      return tui::makeMsg(tui::SaveMsg{[target, req, r, told](config::Store& store) {
        sysinfo::RecordPower(store, target, req, r.Res, r.Err);
        return told;
      }});
    });
  };
  tui::DialogPtr dlg = tui::newConfirm("Confirm " + req.Describe(), powerMessage(host, req, m.check, m.pending), req.Describe(),
                            std::move(confirm));
  dlg->holdUntilShown = true;
  c.openDialog(std::move(dlg));
}

// Entering the screen takes a sample at once and reads the schedule, so the Power panel fills
// without waiting for the next refresh.
Cmd defEnter(Context& c) { return Cmd::Batch({c.ask(tui::intent::SampleNow{}), scheduleRefresh(c)}); }

Cmd systemAsked(Context& c, State& s, const tui::Intent& what) {
  // Only Power and CycleMonitor are handled; every other intent yields no command.
  if (const auto* power = std::get_if<tui::intent::Power>(&what)) return openPower(c, s, power->req);
  if (std::holds_alternative<tui::intent::CycleMonitor>(what)) return hostChanged(c, s);
  return {};
}

}  // namespace trel::screens::system
