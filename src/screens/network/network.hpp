#pragma once
// The Network screen: the host's interfaces, wi-fi and IPv4 settings.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/ipv4.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/wifi.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::ui {
class Theme;
}  // namespace trel::ui

namespace trel::tui {

class Context;

// Held by shared pointer, so a dialog's answer reaches it through a weak one.
struct NetScreen : std::enable_shared_from_this<NetScreen> {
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

[[nodiscard]] std::string netView(const Context& c, const NetScreen& s, int w, int h);
[[nodiscard]] Cmd netKey(Context& c, NetScreen& s, const KeyMsg& key);
// Starts the report load of the monitored host; none while one runs.
[[nodiscard]] Cmd loadNet(Context& c, NetScreen& s);
// The same, and while a load runs the report is read again once it ends.
[[nodiscard]] Cmd reloadNet(Context& c, NetScreen& s);
// Scans for wi-fi networks on the monitored host.
[[nodiscard]] Cmd scanWifi(Context& c, NetScreen& s);
void acceptReport(NetScreen& s, const sysinfo::NetReport& report, const std::vector<std::string>& saved);
// The scan that follows the first report with a wi-fi interface.
[[nodiscard]] Cmd autoScan(Context& c, NetScreen& s);
void acceptWifi(NetScreen& s, base::Time now, const std::vector<sysinfo::WifiNetwork>& nets, const OptErr& err);
// The loaders' answers, dropped when they were read from another host.
[[nodiscard]] Cmd acceptNetReport(Context& c, NetScreen& s, const NetReportMsg& m);
[[nodiscard]] Cmd acceptWifiScan(Context& c, NetScreen& s, const WifiScanMsg& m);
[[nodiscard]] Cmd acceptAction(Context& c, NetScreen& s, const NetActionMsg& m);
// The monitored host changed: the host-bound lists go and are read again.
[[nodiscard]] Cmd netHostChanged(Context& c, NetScreen& s);

// The wi-fi and IPv4 forms.
[[nodiscard]] Cmd connect(Context& c, NetScreen& s);
void openConnectForm(Context& c, NetScreen& s, const sysinfo::WifiRequest& req, const std::string& hint);
void openIPv4Form(Context& c, NetScreen& s, const sysinfo::Iface& iface);
[[nodiscard]] Cmd runConnect(const Context& c, const sysinfo::WifiRequest& req);

// Drawing parts.
[[nodiscard]] std::string signalBars(int signal);
[[nodiscard]] std::string signalStrength(const ui::Theme& th, int signal);
[[nodiscard]] std::pair<std::string, std::string> stateBadge(const ui::Theme& th, const std::string& state);

}  // namespace trel::tui
