#pragma once
// The application model of the full-screen interface: the one object Update
// changes and View draws. Only the event-loop thread touches it; workers get
// copies of what they need and answer with a message.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/time.hpp"
#include "config/store.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/target.hpp"
#include "screens/batch/batch.hpp"
#include "app/cmd.hpp"
#include "app/environment.hpp"
#include "screens/dashboard/dashboard.hpp"
#include "screens/devices/devices.hpp"
#include "screens/history/history.hpp"
#include "app/modal.hpp"
#include "app/msg.hpp"
#include "screens/network/network.hpp"
#include "root/screens.hpp"
#include "screens/services/services.hpp"
#include "screens/session/session.hpp"
#include "screens/settings/settings.hpp"
#include "screens/system/system.hpp"
#include "screens/templates/templates.hpp"
#include "ui/theme.hpp"
#include "app/kit.hpp"
#include "screens/tools/tools.hpp"

namespace trel::tui {

struct stream;

// A point on the steady clock: schedules and durations are measured on it,
// so a wall-clock step (the first time sync of a board without a clock chip)
// moves neither.
using SteadyTime = base::Clock::time_point;

// The status-line notice; an empty text means none.
struct toast {
  std::string text;
  toastKind kind = toastKind::OK;
  SteadyTime at;  // when it was set
};

inline constexpr auto kTick = std::chrono::seconds(1);
inline constexpr auto kToastLife = std::chrono::seconds(6);
inline constexpr auto kSampleTimeout = std::chrono::seconds(12);

// What an App is built with besides its store; tests give their own clocks
// and a sampler with their own collector runner.
struct AppOptions {
  std::function<base::Time()> clock{};          // time stamps; default: base::Now
  std::shared_ptr<sysinfo::Sampler> sampler{};  // default: a new sampler, 12 s time-out
  std::function<SteadyTime()> steady{};         // schedules and durations; default: base::Clock::now
};

class App {
 public:
  App(config::Store& store, AppOptions opts);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App();

  // The first tick.
  [[nodiscard]] Cmd Init();
  // The dispatcher: every message has one row.
  [[nodiscard]] Cmd Update(const Msg& msg);
  // The whole frame; empty until the first window size.
  [[nodiscard]] std::string View() const;

  // The wall clock in force, for time stamps.
  [[nodiscard]] base::Time now() const { return clock_(); }
  [[nodiscard]] const std::function<base::Time()>& clockFn() const { return clock_; }
  // The steady clock in force, for schedules and durations.
  [[nodiscard]] SteadyTime steadyNow() const { return steady_(); }

  // Sets all three parts of the toast, the time being now. Text that came
  // from a host or a device may hold anything: it is reduced to plain text
  // on one line.
  void setToast(std::string_view text, toastKind kind);

  config::Store& store;
  // The same store for the jobs that use it: they hold it, so a job still
  // running when the interface ends never finds it gone. It owns the store
  // when the App was made with one, else it only points at it.
  std::shared_ptr<config::Store> sharedStore;
  ThemePtr th;
  std::shared_ptr<sysinfo::Sampler> sampler;
  std::shared_ptr<const sysinfo::Snapshot> snap;
  SteadyTime nextSample;  // the epoch: at once
  bool sampling = false;
  int w = 0, h = 0;
  screenID screen = screenID::Dashboard;
  bool ready = false;
  DialogPtr modal;  // the one open dialog
  tui::toast toast;
  std::map<streamID, std::shared_ptr<stream>> streams;
  streamID nextID = 0;
  dashboardScreen dash;
  devicesScreen devs;
  templatesScreen tmpl;
  settingsScreen set;
  historyScreen hist;
  std::unique_ptr<batchScreen> batch;
  std::unique_ptr<sessionScreen> sess;
  std::unique_ptr<sessionScreen> shell;
  systemScreen sys;
  std::unique_ptr<netScreen> net;
  servicesScreen svc;
  std::unique_ptr<toolsScreen> tools;
  // The machine shown; the demonstration replaces it with its own.
  Environment env;
  // The clocks when the message last handled was done: the views measure
  // what they draw (running times, a sample's age) up to them and read no
  // clock themselves.
  SteadyTime drawnAt;
  base::Time drawnWall;
  // What the views draw of the store, kept current by refreshData: frames
  // take no store lock, stat no file and copy no list.
  std::shared_ptr<const config::Data> data;
  uint64_t dataGen = 0;      // the store generation data was taken at
  sysinfo::Target monitor;   // the monitored host as data names it
  std::string dir;           // the store directory and its data file, fixed for the run
  std::string dataPath;
  int pid = 0;  // this process, read once at start

 private:
  std::function<base::Time()> clock_;
  std::function<SteadyTime()> steady_;
};

// A new model for the store (the interface, headless frames, the self-test).
[[nodiscard]] std::unique_ptr<App> newApp(config::Store& store, AppOptions opts = {});
// The same, sharing the store's ownership with the jobs.
[[nodiscard]] std::unique_ptr<App> newApp(std::shared_ptr<config::Store> store, AppOptions opts = {});

// Re-reads the settings after a change: theme, glyphs, metrics log, ring sizes.
void applySettings(App& app);
// Takes the store's current document into the model when it changed: a
// save of this process, or another process's seen by the saving worker's
// look at the file. Update does it before and after every message.
void refreshData(App& app);
// The settings the model holds.
[[nodiscard]] inline const config::Settings& settingsOf(const App& app) { return app.data->Settings; }
// The one-second tick, one-shot; each tick arms the next.
[[nodiscard]] Cmd tick(const App& app);
[[nodiscard]] Cmd onTick(App& app);
// A sample of the monitored host on a worker; none while one is in flight.
[[nodiscard]] Cmd sampleNow(App& app);
void acceptMetrics(App& app, std::shared_ptr<const sysinfo::Snapshot> snap);
// The host the screens sample and act on.
[[nodiscard]] sysinfo::Target monitorTarget(const App& app);
// The next monitored host, saved; from the System screen its schedule is
// cleared and read again as well.
[[nodiscard]] Cmd cycleMonitor(App& app, bool fromSystem = false);
[[nodiscard]] std::string metricsPath(const App& app);
// The settings' log directory, or the store directory when none is set:
// where session logs, reports, exports, tool logs and metrics go.
[[nodiscard]] std::string logDir(const App& app);
[[nodiscard]] std::string configDir(const App& app);
[[nodiscard]] std::string dataFile(const App& app);

// A settings change saved on the saving worker (the save fsyncs, so it never
// runs on the loop). edit runs under the store lock and must not call the
// store; it returns what it chose, which then is handed with the save's
// error to then, on the loop.
[[nodiscard]] Cmd saveSettings(App& app, std::function<std::string(config::Settings&)> edit,
                               settingsSavedMsg::Then then);

// Key and mouse dispatch (keys.cpp).
[[nodiscard]] Cmd handleKey(App& app, const KeyMsg& key);
// Told by the program loop after each frame it put on the terminal.
void frameShown(App& app);
void handleMouse(App& app, const MouseMsg& m);
[[nodiscard]] Cmd onScreenEnter(App& app);
void setScreen(App& app, screenID s);
[[nodiscard]] bool textFocus(const App& app);
[[nodiscard]] Cmd cycleTheme(App& app);
[[nodiscard]] Cmd openThemeGallery(App& app);
// The "ok" toast after a theme change, switching colour on first when it is off.
[[nodiscard]] Cmd ensureColour(App& app, std::string text);

// Session streams (streams.cpp).
[[nodiscard]] Cmd streamOpened(App& app, const streamOpenedMsg& m);
[[nodiscard]] Cmd streamLines(App& app, const streamLinesMsg& m);
[[nodiscard]] Cmd streamClosed(App& app, const streamClosedMsg& m);
void resizeStreams(App& app);
[[nodiscard]] Cmd openShell(App& app);
// Shows the device on the Terminal screen and opens its session; a stream
// still attached there is closed and let go first.
[[nodiscard]] Cmd connectDevice(App& app, const config::Device& dev);
// An open under way: the id it took and the command that opens it.
struct streamOpen {
  streamID id = 0;
  Cmd cmd;
};
[[nodiscard]] streamOpen openStream(App& app, const config::Device& dev);
[[nodiscard]] streamOpen openLocalStream(App& app);
void closeStream(App& app, streamID id);
// Every open session, when the interface ends.
void closeStreams(App& app);
// The command palette and help (palette.cpp).
void openPalette(App& app);
void openHelp(App& app);

}  // namespace trel::tui
