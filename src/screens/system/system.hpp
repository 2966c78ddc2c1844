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

class Context;

struct SystemScreen {
  sysinfo::Schedule pending;  // the host's pending shutdown or reboot as last read
  std::string pendingHost;    // the host it was read on: drawn under that host only
  // A power request whose privilege check and schedule read are under way
  // on a worker; its dialog opens from their answer.
  bool checking = false;
  std::string checkingWhat;  // the request's description while checking
};

// The screen drawn into a panel W cells wide (W + 2 with its border) and H rows.
[[nodiscard]] std::string systemView(const Context& c, const SystemScreen& s, int W, int H);
// A key that reached the screen's own handler: one-byte names only.
[[nodiscard]] Cmd systemKey(Context& c, SystemScreen& s, const KeyMsg& key);
// Reads the monitored host's pending shutdown or reboot; answers with PowerStatusMsg.
[[nodiscard]] Cmd systemScheduleRefresh(const Context& c);
// The monitored host changed from this screen: the old host's schedule
// goes at once and the new one's is read.
[[nodiscard]] Cmd systemHostChanged(const Context& c, SystemScreen& s);
// The answers of a schedule read and of a confirmed power action.
void acceptPowerStatus(const Context& c, SystemScreen& s, const PowerStatusMsg& m);
[[nodiscard]] Cmd acceptPowerDone(Context& c, const PowerDoneMsg& m);
[[nodiscard]] Cmd acceptPowerFailed(Context& c, const PowerFailedMsg& m);

// The power flow: checks privilege and reads the schedule on a worker for
// the host monitored now, then opens the confirmation from the answer.
[[nodiscard]] Cmd openPower(Context& c, SystemScreen& s, const sysinfo::PowerRequest& req);
// The answer of that check (from PowerCheckMsg): drops it when the host
// changed meanwhile, else opens the dialog.
void acceptPowerCheck(Context& c, SystemScreen& s, const PowerCheckMsg& m);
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
[[nodiscard]] Lines powerBody(const Context& c, const SystemScreen& sys, const sysinfo::Snapshot* s, int w);

double clamp01(double x);
double loadRatio(const sysinfo::Snapshot& s);

}  // namespace trel::tui
