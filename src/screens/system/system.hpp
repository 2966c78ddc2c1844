#pragma once
// The System screen: the monitored host in up to eight panels, its keys,
// the switch of the monitored host and the power confirmation flow.

#include <string>
#include <vector>

#include "config/store.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/target.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class App;

struct SystemScreen {
  sysinfo::Schedule pending;  // the host's pending shutdown or reboot as last read
  std::string pendingHost;    // the host it was read on: drawn under that host only
  // A power request whose privilege check and schedule read are under way
  // on a worker; its dialog opens from their answer.
  bool checking = false;
  std::string checkingWhat;  // the request's description while checking
};

// The screen drawn into a panel W cells wide (W + 2 with its border) and H rows.
[[nodiscard]] std::string systemView(const App& app, int W, int H);
// A key that reached the screen's own handler: one-byte names only.
[[nodiscard]] Cmd systemKey(App& app, const KeyMsg& key);
// Reads the monitored host's pending shutdown or reboot; answers with PowerStatusMsg.
[[nodiscard]] Cmd systemScheduleRefresh(App& app);
// The next monitored host, saved; the previous host's panels go at once.
[[nodiscard]] Cmd cycleTarget(App& app);

// The power flow: checks privilege and reads the schedule on a worker for
// the host monitored now, then opens the confirmation from the answer.
[[nodiscard]] Cmd openPower(App& app, const sysinfo::PowerRequest& req);
// The answer of that check (from PowerCheckMsg): drops it when the host
// changed meanwhile, else opens the dialog.
void acceptPowerCheck(App& app, const PowerCheckMsg& m);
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
[[nodiscard]] Lines systemBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines cpuBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines memBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines diskBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines netBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines svcBody(const App& app, const sysinfo::Snapshot& s, int w);
[[nodiscard]] Lines procBody(const App& app, const sysinfo::Snapshot& s, int w);
// The Power panel; the snapshot may be null.
[[nodiscard]] Lines powerBody(const App& app, const sysinfo::Snapshot* s, int w);

double clamp01(double x);
double loadRatio(const sysinfo::Snapshot& s);

}  // namespace trel::tui
