#pragma once
// The Network screen: the host's interfaces, wi-fi and IPv4 settings. Its
// state, its messages, its keys and its definition are all here.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/ipv4.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/wifi.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::network {

using tui::Cmd;
using tui::Context;
using tui::OptErr;

inline constexpr tui::ScreenID kID = tui::ScreenID::Network;

struct ReportMsg;
struct ScanMsg;
struct ActionMsg;
// The screen's own messages.
using Msg = std::variant<ReportMsg, ScanMsg, ActionMsg>;

// The loaders' answers name the host they were read from, so a late answer
// for another host is dropped.
struct ReportMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string target;
  sysinfo::NetReport report;
  std::vector<std::string> saved;
};

struct ScanMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string target;
  std::vector<sysinfo::WifiNetwork> nets;
  OptErr err;
};

// A change's outcome; retry holds the join request to ask again for, ok
// whether the host did what was asked.
struct ActionMsg {
  using Family = Msg;
  static constexpr tui::ScreenID kScreen = kID;
  std::string what;
  std::string hint;
  std::string text;
  OptErr err;
  std::optional<sysinfo::WifiRequest> retry;
  bool ok = false;
};

enum class Pane { Ifaces = 0, Wifi = 1 };

// Held by shared pointer, so a dialog's answer reaches it through a weak one.
struct State : std::enable_shared_from_this<State> {
  int focus = 0;  // 0 the interface list, 1 the wi-fi list
  int ifCursor = 0;
  int wifiCursor = 0;
  sysinfo::NetReport report;
  std::vector<sysinfo::WifiNetwork> wifi;  // the last successful scan
  std::vector<std::string> saved;          // the host's saved wi-fi profiles
  bool loaded = false;
  bool loading = false;
  base::Time scanned;
  std::string err;
  std::string wifiErr;
  std::string busy;
  std::string wifiNote;
  // A reload asked for while a load ran: started when that one ends.
  bool reloadPending = false;

  // Moves the focused list's cursor, held within the list.
  void move(int step);
};

[[nodiscard]] std::string netView(const Context& c, const State& s, int w, int h);
[[nodiscard]] Cmd netKey(Context& c, State& s, const tui::KeyMsg& key);
// One exhaustive visit over the screen's messages.
[[nodiscard]] Cmd update(Context& c, State& s, const Msg& m);
// Starts the report load of the monitored host; none while one runs.
[[nodiscard]] Cmd loadNet(Context& c, State& s);
// The same, and while a load runs the report is read again once it ends.
[[nodiscard]] Cmd reloadNet(Context& c, State& s);
// Scans for wi-fi networks on the monitored host.
[[nodiscard]] Cmd scanWifi(Context& c, State& s);
void acceptReport(State& s, const sysinfo::NetReport& report, const std::vector<std::string>& saved);
// The scan that follows the first report with a wi-fi interface.
[[nodiscard]] Cmd autoScan(Context& c, State& s);
void acceptWifi(State& s, base::Time now, const std::vector<sysinfo::WifiNetwork>& nets, const OptErr& err);
// The loaders' answers, dropped when they were read from another host.
[[nodiscard]] Cmd acceptNetReport(Context& c, State& s, const ReportMsg& m);
[[nodiscard]] Cmd acceptWifiScan(Context& c, State& s, const ScanMsg& m);
[[nodiscard]] Cmd acceptAction(Context& c, State& s, const ActionMsg& m);
// The monitored host changed: the host-bound lists go and are read again.
[[nodiscard]] Cmd netHostChanged(Context& c, State& s);

// The wi-fi and IPv4 forms.
[[nodiscard]] Cmd connect(Context& c, State& s);
void openConnectForm(Context& c, State& s, const sysinfo::WifiRequest& req, const std::string& hint);
void openIPv4Form(Context& c, State& s, const sysinfo::Iface& iface);
[[nodiscard]] Cmd runConnect(const Context& c, const sysinfo::WifiRequest& req);

// Drawing parts.
[[nodiscard]] std::string signalBars(int signal);
[[nodiscard]] std::string signalStrength(const ui::Theme& th, int signal);
// An interface's state as its row shows it, plain and styled.
[[nodiscard]] std::pair<std::string, std::string> stateBadge(const ui::Theme& th, const sysinfo::Iface& f);

// Showing it loads the report unless it is loaded or a load runs.
[[nodiscard]] Cmd netEnter(Context& c, State& s);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Network",
    .jump = "6",
    .name = "network",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &netView>,
    .key = &tui::keyHook<State, kID, &netKey>,
    .update = &tui::updateHook<State, Msg, kID, &update>,
    .enter = tui::stateHook<State, kID, &netEnter>,
    .wheel = tui::stateHook<State, kID, &State::move>,
    .hostChanged = tui::stateHook<State, kID, &netHostChanged>,
    .ownsTab = true,
};

}  // namespace trel::screens::network

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using NetScreen = screens::network::State;
using NetReportMsg = screens::network::ReportMsg;
using WifiScanMsg = screens::network::ScanMsg;
using NetActionMsg = screens::network::ActionMsg;
using screens::network::signalBars;
using screens::network::signalStrength;
}  // namespace trel::tui
