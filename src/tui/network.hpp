#pragma once
// The Network screen: the host's interfaces, wi-fi and IPv4 settings.

#include <string>
#include <vector>

#include "base/time.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/wifi.hpp"
#include "tui/cmd.hpp"
#include "tui/msg.hpp"

namespace trel::tui {

class App;

struct netScreen {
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
};

[[nodiscard]] std::string netView(const App& app, int w, int h);
[[nodiscard]] Cmd netKey(App& app, const KeyMsg& key);
// Starts the report load of the monitored host.
[[nodiscard]] Cmd loadNet(App& app);
void acceptReport(netScreen& s, const sysinfo::NetReport& report, const std::vector<std::string>& saved);
// The scan that follows a report.
[[nodiscard]] Cmd autoScan(App& app);
[[nodiscard]] Cmd acceptWifi(App& app, const std::vector<sysinfo::WifiNetwork>& nets, const OptErr& err);
[[nodiscard]] Cmd acceptAction(App& app, const netActionMsg& m);
// The demonstration report and scan, as if both had arrived.
void seedDemo(netScreen& s);

}  // namespace trel::tui
