#pragma once
// The one message type of the interface: every record a worker, a timer or
// the terminal hands to Update, closed in one variant so that a message
// without a row in the dispatch table does not compile.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/time.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/services.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/wifi.hpp"
#include "term/input.hpp"
#include "app/cmd.hpp"

namespace trel::tui {

class Context;
using OptErr = std::optional<base::Error>;
using streamID = int;

// The kind of a status-line notice.
enum class toastKind { OK, Warn, Err };

// What the terminal runtime reports: keys by name ("q", "ctrl+c",
// "shift+tab", "é"; a paste has an empty name and the pasted text, so a
// pasted "q" never quits), mouse reports and window sizes.
using KeyMsg = term::Key;
using MouseMsg = term::Mouse;
using WindowSizeMsg = term::Resize;

struct tickMsg {
  base::Time at;
};

struct metricsMsg {
  std::shared_ptr<const sysinfo::Snapshot> snap;
  // The host's value series as the sample left them, read on the worker.
  sysinfo::HostHistory series{};
};

struct streamOpenedMsg {
  streamID id = 0;
  config::Device dev;
  std::shared_ptr<sshx::Session> sess;
  OptErr err;
};

struct streamLinesMsg {
  streamID id = 0;
  std::vector<sshx::Line> lines;
};

struct streamClosedMsg {
  streamID id = 0;
  OptErr err;
};

struct servicesMsg {
  std::string target;
  std::vector<sysinfo::Service> list;
  OptErr err;
};

// Results of the host loaders name the host they were read from (and the
// unit texts and tool messages the request or run they answer), so a late
// answer for another host or an older request is dropped.
struct serviceTextMsg {
  std::string target;
  int seq = 0;
  std::string title;
  std::string text;
  OptErr err;
};

struct netReportMsg {
  std::string target;
  sysinfo::NetReport report;
  std::vector<std::string> saved;
};

struct wifiScanMsg {
  std::string target;
  std::vector<sysinfo::WifiNetwork> nets;
  OptErr err;
};

struct toolStartedMsg {
  int run = 0;
  std::shared_ptr<sysinfo::Stream> st;
  std::string command;
  OptErr err;
};

// The lines a run's pump found waiting, in order.
struct toolLineMsg {
  int run = 0;
  std::vector<std::string> lines;
};

struct toolDoneMsg {
  int run = 0;
  OptErr err;
};

struct serviceActionMsg {
  std::string text;
  OptErr err;
};

struct netActionMsg {
  std::string what;
  std::string hint;
  std::string text;
  OptErr err;
  std::optional<sysinfo::WifiRequest> retry;
};

struct batchDoneMsg {
  int index = 0;
  sshx::ExecResult res;
  OptErr err;
};

struct powerStatusMsg {
  sysinfo::Schedule schedule;
  std::string target;  // the host it was read on; empty: the monitored one
};

// The privilege check and schedule read a power request makes before its
// dialog opens, with what the dialog's confirm action needs.
struct powerCheckMsg {
  sysinfo::Target target;
  sysinfo::PowerRequest req;
  std::string password;
  sysinfo::PrivilegeCheck check;
  sysinfo::Schedule pending;
};

struct powerDoneMsg {
  std::string text;
  toastKind kind = toastKind::OK;
};

struct powerFailedMsg {
  std::string title;
  std::string text;
};

struct handoverMsg {
  OptErr err;
};

struct testResultMsg {
  std::string name;
  std::string text;
  OptErr err;
};

struct toastMsg {
  std::string text;
  toastKind kind = toastKind::OK;
};

// A settings change saved on the saving worker: what the edit chose and the
// save's error, then the follow-up that runs on the event loop.
struct settingsSavedMsg {
  using Then = std::function<Cmd(Context&, const std::string& what, const OptErr& err)>;
  std::string what;
  OptErr err;
  Then then;
};

struct Msg {
  std::variant<KeyMsg, MouseMsg, WindowSizeMsg, tickMsg, metricsMsg, streamOpenedMsg, streamLinesMsg,
               streamClosedMsg, servicesMsg, serviceTextMsg, netReportMsg, wifiScanMsg, toolStartedMsg,
               toolLineMsg, toolDoneMsg, serviceActionMsg, netActionMsg, batchDoneMsg, powerStatusMsg,
               powerCheckMsg, powerDoneMsg, powerFailedMsg, handoverMsg, testResultMsg, toastMsg, settingsSavedMsg>
      v;
};

// A message on the heap, as commands hand them back.
template <typename T>
MsgPtr makeMsg(T m) {
  return std::make_shared<Msg>(Msg{std::move(m)});
}

}  // namespace trel::tui
