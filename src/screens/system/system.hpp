#pragma once
// The System screen: the monitored host in up to eight panels, its keys,
// its shutdown schedule and the power confirmation flow. Its state, its
// messages, its keys and its definition are all here.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sysinfo/power.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/target.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::system {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::System;

struct StatusMsg;
struct CheckMsg;
struct DoneMsg;
struct FailedMsg;
// The screen's own messages.
using Msg = std::variant<StatusMsg, CheckMsg, DoneMsg, FailedMsg>;

// A schedule read, naming the host it was read on (empty: the monitored
// one), so a late answer for another host is dropped.
struct StatusMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  sysinfo::Schedule schedule;
  std::string target;
};

// The privilege check and schedule read a power request makes before its
// dialog opens, with what the dialog's confirm action needs.
struct CheckMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  sysinfo::Target target;
  sysinfo::PowerRequest req;
  std::string password;
  sysinfo::PrivilegeCheck check;
  sysinfo::Schedule pending;
};

// A confirmed power action's outcome.
struct DoneMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string text;
  tui::ToastKind kind = tui::ToastKind::OK;
};

struct FailedMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string title;
  std::string text;
};

struct State {
  sysinfo::Schedule pending;  // the host's pending shutdown or reboot as last read
  std::string pendingHost;    // the host it was read on: drawn under that host only
  // A power request whose privilege check and schedule read are under way
  // on a worker; its dialog opens from their answer.
  bool checking = false;
  std::string checkingWhat;  // the request's description while checking
};

// The screen drawn into a panel W cells wide (W + 2 with its border) and H rows.
[[nodiscard]] std::string systemView(const Context& c, const State& s, int W, int H);
// A key that reached the screen's own handler: one-byte names only.
[[nodiscard]] Cmd systemKey(Context& c, State& s, const tui::KeyMsg& key);
// The status line's hint, made from the key table.
[[nodiscard]] std::string keyHint();
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& s, const Msg& m);
// Reads the monitored host's pending shutdown or reboot; answers with StatusMsg.
[[nodiscard]] Cmd scheduleRefresh(const Context& c);
// The monitored host changed from this screen: the old host's schedule
// goes at once and the new one's is read.
[[nodiscard]] Cmd hostChanged(const Context& c, State& s);
// The answers of a schedule read and of a confirmed power action.
void acceptPowerStatus(const Context& c, State& s, const StatusMsg& m);
[[nodiscard]] Cmd acceptPowerDone(Context& c, const DoneMsg& m);
[[nodiscard]] Cmd acceptPowerFailed(Context& c, const FailedMsg& m);

// The power flow: checks privilege and reads the schedule on a worker for
// the host monitored now, then opens the confirmation from the answer.
[[nodiscard]] Cmd openPower(Context& c, State& s, const sysinfo::PowerRequest& req);
// The answer of that check: drops it when the host changed meanwhile, else
// opens the dialog.
void acceptPowerCheck(Context& c, State& s, const CheckMsg& m);
// The dialog's text for a request on a host.
[[nodiscard]] std::string powerMessage(const std::string& host, const sysinfo::PowerRequest& req,
                                       const sysinfo::PrivilegeCheck& chk, const sysinfo::Schedule& pending);
// The text up to its first line feed.
[[nodiscard]] std::string firstLine(std::string_view s);

// Row heights of `total` rows in up to n rows.
[[nodiscard]] std::vector<int> splitHeights(int total, int n);

// The panels' badges.
[[nodiscard]] std::string cpuBadge(const sysinfo::Snapshot& s);
[[nodiscard]] std::string memBadge(const sysinfo::Snapshot& s);
[[nodiscard]] std::string netBadge(const sysinfo::Snapshot& s);
[[nodiscard]] std::string procBadge(const sysinfo::Snapshot& s);
[[nodiscard]] std::string svcBadge(const sysinfo::Snapshot& s);

// The panel bodies (system_panels.cpp): lines for a width w, the first empty.
using Lines = std::vector<std::string>;
[[nodiscard]] Lines systemBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines cpuBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines memBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines diskBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines netBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines svcBody(const Context& c, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines procBody(const Context& c, const sysinfo::Snapshot& s, int w);
// The Power panel; the snapshot may be null.
[[nodiscard]] Lines powerBody(const Context& c, const State& sys, const sysinfo::Snapshot* s, int w);

double clamp01(double x);
double loadRatio(const sysinfo::Snapshot& s);

// The definition's hooks.
[[nodiscard]] Cmd defEnter(Context& c);
// Asked of the screen: a power request from elsewhere (the palette), and
// the host change it asked for itself, done.
[[nodiscard]] Cmd systemAsked(Context& c, State& s, const tui::Intent& what);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "System",
    .jump = "5",
    .name = "system",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &systemView>,
    .key = &tui::keyHook<State, kID, &systemKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .enter = &defEnter,
    .liveHint = &tui::fixedHint<&keyHint>,
    .asked = tui::stateHook<State, kID, &systemAsked>,
    .samples = true,
};

}  // namespace trel::screens::system

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using SystemScreen = screens::system::State;
using PowerStatusMsg = screens::system::StatusMsg;
using PowerCheckMsg = screens::system::CheckMsg;
using PowerDoneMsg = screens::system::DoneMsg;
using PowerFailedMsg = screens::system::FailedMsg;
using screens::system::Lines;
using screens::system::cpuBadge;
using screens::system::cpuBody;
using screens::system::diskBody;
using screens::system::firstLine;
using screens::system::memBadge;
using screens::system::memBody;
using screens::system::netBadge;
using screens::system::netBody;
using screens::system::powerBody;
using screens::system::powerMessage;
using screens::system::procBadge;
using screens::system::procBody;
using screens::system::splitHeights;
using screens::system::svcBadge;
using screens::system::svcBody;
using screens::system::systemBody;
using screens::system::systemView;
}  // namespace trel::tui
