/*
 * Fills the Network screen's state from a host report, a wi-fi scan or demonstration data. netView
 * draws the screen's box, and the key, load, scan and action handlers return an empty Cmd.
 */
#include "tui/network.hpp"

#include "tui/app.hpp"
#include "tui/demo.hpp"
#include "tui/layout.hpp"

namespace trel::tui {

std::string netView(const App& app, int w, int h) { return placeholderBox(app, "Network", w, h); }

// Keys, loaders and actions come with the Network screen work.
Cmd netKey(App&, const KeyMsg&) { return {}; }

Cmd loadNet(App&) { return {}; }

void acceptReport(netScreen& s, const sysinfo::NetReport& report, const std::vector<std::string>& saved) {
  s.report = report;
  s.saved = saved;
  // The report's error becomes text, and a report without one clears any earlier error.
  s.err = report.Err ? report.Err->text() : std::string();
  s.loaded = true;
  s.loading = false;
}

Cmd autoScan(App&) { return {}; }

Cmd acceptWifi(App& app, const std::vector<sysinfo::WifiNetwork>& nets, const OptErr& err) {
  // A failed scan keeps the last successful list, shown beside the error.
  if (err) {
    app.net->wifiErr = err->text();
  } else {
    app.net->wifi = nets;
    app.net->wifiErr.clear();
  }
  return {};
}

Cmd acceptAction(App&, const netActionMsg&) { return {}; }

void seedDemo(netScreen& s) {
  acceptReport(s, demoNetReport(), {"Tessarn-Lab"});
  s.wifi = demoWifi();
  s.wifiErr.clear();
  s.loaded = true;
  s.loading = false;
}

}  // namespace trel::tui
