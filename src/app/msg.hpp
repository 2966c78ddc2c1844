#pragma once
// The one message type of the interface: every record a worker, a timer or
// the terminal hands to Update, closed in one variant so that a message
// without a row in the dispatch table does not compile. A screen's own
// messages are its own variant, carried in one envelope to the screen named
// on it: the core routes the envelope and never reads it.

#include <any>
#include <chrono>
#include <concepts>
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
#include "sysinfo/sampler.hpp"
#include "sysinfo/snapshot.hpp"
#include "term/input.hpp"
#include "app/cmd.hpp"
#include "app/screen_id.hpp"

namespace trel::config {
class Store;
}  // namespace trel::config

namespace trel::tui {

class Context;
using OptErr = std::optional<base::Error>;
using StreamID = int;

// The kind of a status-line notice.
enum class ToastKind { OK, Warn, Err };

// What the terminal runtime reports: keys by name ("q", "ctrl+c",
// "shift+tab", "é"; a paste has an empty name and the pasted text, so a
// pasted "q" never quits), mouse reports and window sizes.
using KeyMsg = term::Key;
using MouseMsg = term::Mouse;
using WindowSizeMsg = term::Resize;

struct TickMsg {
  base::Time at;
};

struct MetricsMsg {
  std::shared_ptr<const sysinfo::Snapshot> snap;
  // The host's value series as the sample left them, read on the worker.
  sysinfo::HostHistory series{};
};

struct StreamOpenedMsg {
  StreamID id = 0;
  config::Device dev;
  // Taken out by the model that handles the message, so the message holds
  // no session once handled (ours end on their own thread, sshx::Reaped).
  mutable std::shared_ptr<sshx::Session> sess;
  OptErr err;
};

struct StreamLinesMsg {
  StreamID id = 0;
  // Taken over by the screen that shows them: its scroll-back keeps the
  // one copy.
  mutable std::vector<sshx::Line> lines;
};

struct StreamClosedMsg {
  StreamID id = 0;
  OptErr err;
};

struct HandoverMsg {
  OptErr err;
};

struct ToastMsg {
  std::string text;
  ToastKind kind = ToastKind::OK;
};

// A settings change saved on the saving worker: what the edit chose and the
// save's error, then the follow-up that runs on the event loop.
struct SettingsSavedMsg {
  using Then = std::function<Cmd(Context&, const std::string& what, const OptErr& err)>;
  std::string what;
  OptErr err;
  Then then;
};

// A write of the store, run on the saving worker: it gets the store there,
// and what it returns (null: nothing to tell) comes back to the loop.
using StoreWrite = std::function<MsgPtr(config::Store&)>;

// A job's result that must be kept in the store (a template's run, a power
// action's record): the loop hands the write on to the saving worker, so no
// job holds the store.
struct SaveMsg {
  StoreWrite write;
};

// A screen's own message on its way to the screen: the body is that
// screen's message variant, read by its update alone.
struct ScreenMsg {
  ScreenID to = ScreenID::Dashboard;
  std::any body;
};

// A screen's message declares its screen and its screen's variant:
//   using Family = Msg;  static constexpr ScreenID kScreen = ScreenID::Network;
template <class T>
concept ScreenMessage = requires {
  typename T::Family;
  { T::kScreen } -> std::convertible_to<ScreenID>;
};

struct Msg {
  using Core = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, TickMsg, MetricsMsg, StreamOpenedMsg, StreamLinesMsg,
                            StreamClosedMsg, HandoverMsg, ToastMsg, SettingsSavedMsg, SaveMsg, ScreenMsg>;
  Core v;

  template <class T>
    requires(!ScreenMessage<std::remove_cvref_t<T>> && std::constructible_from<Core, T &&>)
  Msg(T&& m) : v(std::forward<T>(m)) {}  // NOLINT(google-explicit-constructor): every record is a message
  // A screen's message goes in its envelope.
  template <class T>
    requires ScreenMessage<std::remove_cvref_t<T>>
  Msg(T&& m)  // NOLINT(google-explicit-constructor)
      : v(ScreenMsg{std::remove_cvref_t<T>::kScreen,
                    std::any(typename std::remove_cvref_t<T>::Family(std::forward<T>(m)))}) {}
};

// A message on the heap, as commands hand them back.
template <typename T>
MsgPtr makeMsg(T m) {
  return std::make_shared<Msg>(Msg{std::move(m)});
}

}  // namespace trel::tui
