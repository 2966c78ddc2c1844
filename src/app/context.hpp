#pragma once
// What a screen gets instead of the App: what it may read (the settings and
// the rest of the store document as last taken, the theme, the monitored
// host and its sample, the clocks) and what it may do (toast, open or close
// the dialog, ask another screen to act through a named intent). The App of
// root holds it as a member, over the parts it shows (ContextParts) and
// every screen's state; a screen's view takes it const, its key handler and
// its dialog callbacks take it at call time. A screen cannot reach past it:
// the context is no App.

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.hpp"
#include "config/store.hpp"
#include "config/types.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/target.hpp"
#include "ui/theme.hpp"
#include "app/cmd.hpp"
#include "app/environment.hpp"
#include "app/modal.hpp"
#include "app/msg.hpp"
#include "app/screen_id.hpp"

namespace trel::tui {

struct Stream;

// A point on the steady clock: schedules and durations are measured on it,
// so a wall-clock step (the first time sync of a board without a clock chip)
// moves neither.
using SteadyTime = base::Clock::time_point;

// The status-line notice; an empty text means none.
struct Toast {
  std::string text;
  ToastKind kind = ToastKind::OK;
  SteadyTime at;  // when it was set
};

// What a screen may ask of the rest of the interface, by name. The App
// answers at once, inside the message being handled, so asking draws the
// same frames as doing it oneself.
namespace intent {
// Shows the screen and runs its entry action.
struct ShowScreen {
  ScreenID screen = ScreenID::Dashboard;
};
// Shows the device on the Terminal screen and opens its session.
struct ConnectDevice {
  config::Device dev;
};
// Opens the device form for a new device.
struct AddDevice {};
// Shows the Services screen with its list read again.
struct ReloadServices {};
// Shows the Tools screen with the argument typed in for the tool selected
// there.
struct ToolArgument {
  std::string arg;
};
// Shows the Tools screen with the tool of this id selected and its argument
// field taking the keys.
struct ChooseTool {
  std::string id;
};
// Saves the next monitored host.
struct CycleMonitor {
  // Asked from the System screen: the old host's shutdown schedule goes
  // and the new one's is read as well (once the change is saved, the
  // intent is handed to that screen's `asked`).
  bool schedule = false;
};
// Samples the monitored host now, unless a sample is under way.
struct SampleNow {};
// Saves the next theme.
struct CycleTheme {};
// Opens the theme gallery.
struct ThemeGallery {};
// The settings were saved: theme, glyphs, metrics log and ring sizes are
// taken from them again.
struct SettingsSaved {};
// Toasts the text ("ok"), switching colour on first when it is off.
struct ColourOn {
  std::string text;
};
// Shows the screen without its entry action: leaving a session for the
// screen it was started from.
struct SwitchScreen {
  ScreenID screen = ScreenID::Dashboard;
};
// Shows the Shell screen and opens the local shell when none is open.
struct OpenShell {};
// Opens the help.
struct OpenHelp {};
// Puts a template's commands into a session screen (Terminal or Shell):
// one goes onto its command line, more are sent to its session in turn.
struct InsertCommands {
  ScreenID screen = ScreenID::Terminal;
  std::vector<std::string> commands;
};
// Shows the Templates screen with the device picker of a run of the template.
struct RunTemplate {
  config::Template tpl;
};
// Opens the power confirmation of the request for the monitored host (the
// System screen's flow) over the screen shown.
struct Power {
  sysinfo::PowerRequest req;
};
// A key a screen whose keys come first (ScreenDef::keysFirst) left: the
// global keys, the jump keys and the rest take it as for any screen.
struct GlobalKey {
  KeyMsg key;
};
// The monitored host was saved as name: the settings taken again, the old
// host's sample and lists gone and the new one's sampled; with schedule the
// System screen is told as well (its CycleMonitor).
struct MonitorSaved {
  std::string name;
  bool schedule = false;
};
// Shows the theme of this name without saving it: the gallery's preview.
struct PreviewTheme {
  std::string name;
};
}  // namespace intent

using Intent = std::variant<intent::ShowScreen, intent::ConnectDevice, intent::AddDevice, intent::ReloadServices,
                            intent::ToolArgument, intent::CycleMonitor, intent::SampleNow, intent::CycleTheme,
                            intent::ThemeGallery, intent::SettingsSaved, intent::ColourOn, intent::SwitchScreen,
                            intent::OpenShell, intent::OpenHelp, intent::InsertCommands, intent::RunTemplate,
                            intent::ChooseTool, intent::Power, intent::GlobalKey, intent::MonitorSaved,
                            intent::PreviewTheme>;

// What a context's owner answers: the intents its screens ask, and which
// screen is shown.
class ContextOwner {
 public:
  [[nodiscard]] virtual Cmd answer(const Intent& what) = 0;
  [[nodiscard]] virtual ScreenID shown() const = 0;

 protected:
  ContextOwner() = default;
  ContextOwner(const ContextOwner&) = default;
  ContextOwner& operator=(const ContextOwner&) = default;
  ~ContextOwner() = default;
};

// What a context shows, kept by the model that owns it (root's App, a
// screen's test context) and changed by it between messages. A screen never
// holds it: it reads it through the context's functions.
struct ContextParts {
  ContextParts(config::Store& st, std::function<base::Time()> clock, std::function<SteadyTime()> steady,
               std::shared_ptr<sysinfo::Sampler> smp);
  ContextParts(const ContextParts&) = delete;
  ContextParts& operator=(const ContextParts&) = delete;
  ~ContextParts();

  // Takes the store's document when it changed since the last look.
  void takeData();

  config::Store& store;
  // The same store for the jobs; it owns the store when the App was made
  // with one, else it only points at it.
  std::shared_ptr<config::Store> sharedStore;
  ui::ThemePtr th;
  std::shared_ptr<sysinfo::Sampler> sampler;
  std::shared_ptr<const sysinfo::Snapshot> snap;
  sysinfo::HostHistory series;
  int w = 0, h = 0;
  DialogPtr modal;
  tui::Toast toast;
  std::map<StreamID, std::shared_ptr<Stream>> streams;
  StreamID nextID = 0;
  // The machine shown; the demonstration replaces it with its own.
  Environment env;
  SteadyTime drawnAt;
  base::Time drawnWall;
  // What the views draw of the store, kept current by takeData: frames take
  // no store lock, stat no file and copy no list.
  std::shared_ptr<const config::Data> data;
  uint64_t dataGen = 0;     // the store generation data was taken at
  sysinfo::Target monitor;  // the monitored host as data names it
  std::string dir;          // the store directory and its data file, fixed for the run
  std::string dataPath;
  int pid = 0;  // this process, read once at start
  std::function<base::Time()> clock;
  std::function<SteadyTime()> steady;
  // The screens' states by id, for those whose definition makes one.
  std::array<std::shared_ptr<void>, kScreenCount> states;
};

class Context {
 public:
  Context(ContextParts& parts, ContextOwner& owner) : p_(parts), owner_(owner) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() = default;

  // The store document as last taken (settings, devices, templates,
  // history): what views draw, without a lock or a copy.
  [[nodiscard]] const config::Data& document() const { return *p_.data; }
  [[nodiscard]] const config::Settings& settings() const { return p_.data->Settings; }
  // The same document by shared ownership: what a job or a cache made from
  // it holds, so its rows outlive the next document taken.
  [[nodiscard]] const std::shared_ptr<const config::Data>& sharedDocument() const { return p_.data; }
  // The store's directory and data file, fixed for the run.
  [[nodiscard]] const std::string& storeDir() const { return p_.dir; }
  [[nodiscard]] const std::string& storeFile() const { return p_.dataPath; }
  [[nodiscard]] const ui::Theme& theme() const { return *p_.th; }
  // The host the screens sample and act on; a change saved in this process
  // and not yet taken counts at once.
  [[nodiscard]] sysinfo::Target monitored() const;
  // The monitored host as the document last taken names it: what views
  // draw, with no look at the store.
  [[nodiscard]] const sysinfo::Target& drawnMonitor() const { return p_.monitor; }
  // The last sample of the monitored host; null before the first.
  [[nodiscard]] const std::shared_ptr<const sysinfo::Snapshot>& snapshot() const { return p_.snap; }
  // The monitored host's value series, taken with its sample: no sampler
  // lock in a frame.
  [[nodiscard]] const sysinfo::HostHistory& hostSeries() const { return p_.series; }
  [[nodiscard]] const Environment& environment() const { return p_.env; }
  [[nodiscard]] int processID() const { return p_.pid; }
  // The window, 0 x 0 until the terminal told it.
  [[nodiscard]] int width() const { return p_.w; }
  [[nodiscard]] int height() const { return p_.h; }
  [[nodiscard]] size_t sessionCount() const { return p_.streams.size(); }
  // The open session streams by id; a stream is opened and closed through
  // the functions of app/streams.
  [[nodiscard]] const std::map<StreamID, std::shared_ptr<Stream>>& openStreams() const { return p_.streams; }
  [[nodiscard]] std::shared_ptr<Stream> findStream(StreamID id) const;
  [[nodiscard]] StreamID newStreamID() { return ++p_.nextID; }
  void addStream(StreamID id, std::shared_ptr<Stream> st) { p_.streams[id] = std::move(st); }
  void dropStream(StreamID id) { p_.streams.erase(id); }
  // The screen shown.
  [[nodiscard]] ScreenID shown() const { return owner_.shown(); }

  // The wall clock in force, for time stamps.
  [[nodiscard]] base::Time now() const { return p_.clock(); }
  [[nodiscard]] const std::function<base::Time()>& clockFn() const { return p_.clock; }
  // The steady clock in force, for schedules and durations.
  [[nodiscard]] SteadyTime steadyNow() const { return p_.steady(); }
  // The clocks when the message last handled was done: views measure what
  // they draw (running times, a sample's age) up to them, never reading a
  // clock themselves.
  [[nodiscard]] SteadyTime drawnSteady() const { return p_.drawnAt; }
  [[nodiscard]] base::Time drawnTime() const { return p_.drawnWall; }

  // Sets all three parts of the toast, the time being now. Text that came
  // from a host or a device may hold anything: it is reduced to plain text
  // on one line.
  void setToast(std::string_view text, ToastKind kind);
  // Takes the toast's text away: the notice goes before its time is up.
  void clearToast() { p_.toast.text.clear(); }
  // The one open dialog: opening replaces any other.
  [[nodiscard]] const DialogPtr& dialog() const { return p_.modal; }
  void openDialog(DialogPtr m) { p_.modal = std::move(m); }
  void closeDialog() { p_.modal.reset(); }
  // Another screen's action, answered at once.
  [[nodiscard]] Cmd ask(const Intent& what) { return owner_.answer(what); }
  // A write of the store as a serial job on the saving worker (a save syncs
  // the file, so it never runs on the loop); what the write returns comes
  // back by message. The job holds the store, so a write still waiting when
  // the interface ends lands all the same; no screen holds the store.
  [[nodiscard]] Cmd saveCmd(StoreWrite write);
  // A screen's own state, made by its definition with the model: a screen
  // asks for its own id and type alone.
  template <class S>
  [[nodiscard]] S& stateOf(ScreenID id) {
    return *static_cast<S*>(p_.states[static_cast<size_t>(index(id))].get());
  }
  template <class S>
  [[nodiscard]] const S& stateOf(ScreenID id) const {
    return *static_cast<const S*>(p_.states[static_cast<size_t>(index(id))].get());
  }
  // The same, or null when none was made for the id (a context made for
  // one screen alone): for a screen that looks at its sibling's.
  template <class S>
  [[nodiscard]] S* stateIf(ScreenID id) {
    return static_cast<S*>(p_.states[static_cast<size_t>(index(id))].get());
  }
  template <class S>
  [[nodiscard]] const S* stateIf(ScreenID id) const {
    return static_cast<const S*>(p_.states[static_cast<size_t>(index(id))].get());
  }

 private:
  ContextParts& p_;
  ContextOwner& owner_;
};

// The settings the context holds.
[[nodiscard]] inline const config::Settings& settingsOf(const Context& c) { return c.settings(); }
// The settings' log directory, or the store directory when none is set:
// where session logs, reports, exports, tool logs and metrics go.
[[nodiscard]] std::string logDir(const Context& c);
[[nodiscard]] std::string metricsPath(const Context& c);
[[nodiscard]] std::string configDir(const Context& c);
[[nodiscard]] std::string dataFile(const Context& c);
[[nodiscard]] inline sysinfo::Target monitorTarget(const Context& c) { return c.monitored(); }

// A settings change saved by the context's store command. edit runs under
// the store lock and must not call the store; it returns what it chose,
// which then is handed with the save's error to then, on the loop.
[[nodiscard]] Cmd saveSettings(Context& c, std::function<std::string(config::Settings&)> edit,
                               SettingsSavedMsg::Then then);
// What a store write whose success tells nothing reports: its failure as an
// error toast, the text after prefix; null when it went through.
[[nodiscard]] MsgPtr failureToast(const base::Status& st, std::string_view prefix = {});

// The target the Monitor setting names in a document.
[[nodiscard]] sysinfo::Target targetIn(const config::Data& data);

// The pane a screen draws into: narrow windows get a tab bar instead of the
// rail.
inline constexpr int kCompactBelow = 84;
inline constexpr int kRailInner = 22;
[[nodiscard]] bool compact(const Context& c);
[[nodiscard]] int paneWidth(const Context& c);
[[nodiscard]] int paneHeight(const Context& c);
// Rows inside a box as tall as the content area: what a text pane of the
// Services or Tools screen shows, for keys that scroll it.
[[nodiscard]] int boxRows(const Context& c);
// A screen's box filling its w x h area, focused, with an optional muted
// line inside: what a screen shows before it has content of its own.
[[nodiscard]] std::string placeholderBox(const Context& c, std::string_view title, int w, int h,
                                         std::string_view muted = {});

}  // namespace trel::tui
