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
#include "app/model.hpp"
#include "app/context.hpp"
#include "app/streams.hpp"
#include "screens/network/network.hpp"
#include "root/screens.hpp"
#include "screens/services/services.hpp"
#include "screens/session/session.hpp"
#include "screens/settings/settings.hpp"
#include "screens/system/system.hpp"
#include "screens/templates/templates.hpp"
#include "ui/theme.hpp"
#include "screens/tools/tools.hpp"

namespace trel::tui {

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

// The model: the context the screens get and the parts it shows, every
// screen's state, and what the program loop drives. The screens take the
// context alone; root's own code reaches it through context() and what it
// shows through parts().
class App final : public Model, private ContextOwner {
 public:
  App(config::Store& store, AppOptions opts);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  ~App() override;

  // The first tick.
  [[nodiscard]] Cmd Init() override;
  // The dispatcher: every message has one row.
  [[nodiscard]] Cmd Update(const Msg& msg) override;
  // The whole frame; empty until the first window size.
  [[nodiscard]] std::string View() const override;
  void FrameShown() override;
  void CloseSessions() override;
  [[nodiscard]] config::Store& DataStore() override { return parts_.store; }

  // What every screen's hook is handed.
  [[nodiscard]] Context& context() { return ctx_; }
  [[nodiscard]] const Context& context() const { return ctx_; }
  // What the context shows, which the model keeps current.
  [[nodiscard]] ContextParts& parts() { return parts_; }
  [[nodiscard]] const ContextParts& parts() const { return parts_; }

 private:
  ContextParts parts_;
  Context ctx_{parts_, *this};
  // The screens' states, made by their definitions before the handles below
  // are bound to them.
  [[maybe_unused]] bool statesMade_ = makeStates();
  bool makeStates();

 public:
  SteadyTime nextSample;  // the epoch: at once
  bool sampling = false;
  ScreenID screen = ScreenID::Dashboard;
  bool ready = false;
  // What tests and the demonstration seed and read: the context's parts by
  // their names, and the context wherever a function takes one. Root's own
  // code never uses them (scripts/check-layers.sh).
  config::Store& store = parts_.store;
  ui::ThemePtr& th = parts_.th;
  std::shared_ptr<sysinfo::Sampler>& sampler = parts_.sampler;
  std::shared_ptr<const sysinfo::Snapshot>& snap = parts_.snap;
  sysinfo::HostHistory& series = parts_.series;
  int& w = parts_.w;
  int& h = parts_.h;
  DialogPtr& modal = parts_.modal;
  Toast& toast = parts_.toast;
  std::map<StreamID, std::shared_ptr<Stream>>& streams = parts_.streams;
  StreamID& nextID = parts_.nextID;
  Environment& env = parts_.env;
  SteadyTime& drawnAt = parts_.drawnAt;
  std::shared_ptr<const config::Data>& data = parts_.data;
  void setToast(std::string_view text, ToastKind kind) { ctx_.setToast(text, kind); }
  operator Context&() { return ctx_; }              // NOLINT(google-explicit-constructor)
  operator const Context&() const { return ctx_; }  // NOLINT(google-explicit-constructor)
  // What tests and the demonstration seed: the screens' own states.
  DashboardScreen& dashboard = *screenState<DashboardScreen>(ScreenID::Dashboard);
  DevicesScreen& devices = *screenState<DevicesScreen>(ScreenID::Devices);
  TemplatesScreen& templates = *screenState<TemplatesScreen>(ScreenID::Templates);
  SettingsScreen& settings = *screenState<SettingsScreen>(ScreenID::Settings);
  HistoryScreen& history = *screenState<HistoryScreen>(ScreenID::History);
  std::shared_ptr<BatchScreen> batch = screenState<BatchScreen>(ScreenID::Batch);
  SystemScreen& system = *screenState<SystemScreen>(ScreenID::System);
  // The state of a screen that keeps its own, by shared ownership: what
  // tests and the demonstration seed.
  template <class S>
  [[nodiscard]] std::shared_ptr<S> screenState(ScreenID id) const {
    return std::static_pointer_cast<S>(parts_.states[static_cast<size_t>(index(id))]);
  }
  std::shared_ptr<NetScreen> network = screenState<NetScreen>(ScreenID::Network);
  // What tests and the demonstration seed.
  ServicesScreen& services = *screenState<ServicesScreen>(ScreenID::Services);
  std::shared_ptr<ToolsScreen> tools = screenState<ToolsScreen>(ScreenID::Tools);
  // The session screens' states, made by their definitions: what tests and
  // the demonstration seed.
  std::unique_ptr<SessionScreen>& session = screenState<SessionSlot>(ScreenID::Terminal)->screen;
  std::unique_ptr<SessionScreen>& shell = screenState<SessionSlot>(ScreenID::Shell)->screen;

 private:
  [[nodiscard]] ScreenID shown() const override { return screen; }
  Cmd answer(const Intent& what) override;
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
// The one-second tick, one-shot; each tick arms the next.
[[nodiscard]] Cmd tick(const App& app);
[[nodiscard]] Cmd onTick(App& app);
// A sample of the monitored host on a worker; none while one is in flight.
[[nodiscard]] Cmd sampleNow(App& app);
void acceptMetrics(App& app, std::shared_ptr<const sysinfo::Snapshot> snap, sysinfo::HostHistory series = {});
// The next monitored host, saved; the lists of the old host go.
[[nodiscard]] Cmd cycleMonitor(App& app);
// The monitored host saved as name: the settings taken again, the old
// host's sample gone and the new one's taken, and every screen's
// hostChanged.
[[nodiscard]] Cmd monitorSaved(App& app, const std::string& name);


// Key and mouse dispatch (keys.cpp).
[[nodiscard]] Cmd handleKey(App& app, const KeyMsg& key);
// The same after the dialog and a screen whose keys come first left it.
[[nodiscard]] Cmd globalKey(App& app, const KeyMsg& key);
// The hints of the global keys that show one (the rail's foot).
[[nodiscard]] const std::string& globalHints();
// Told by the program loop after each frame it put on the terminal.
void frameShown(App& app);
void handleMouse(App& app, const MouseMsg& m);
[[nodiscard]] Cmd onScreenEnter(App& app);
void setScreen(App& app, ScreenID s);
[[nodiscard]] bool textFocus(const App& app);
[[nodiscard]] Cmd cycleTheme(App& app);
[[nodiscard]] Cmd openThemeGallery(App& app);
// The "ok" toast after a theme change, switching colour on first when it is off.
[[nodiscard]] Cmd ensureColour(App& app, std::string text);

// Shows the Shell screen and opens the local shell when none is open.
[[nodiscard]] Cmd openShell(App& app);
// Shows the device on the Terminal screen and opens its session; a stream
// still attached there is closed and let go first.
[[nodiscard]] Cmd connectDevice(App& app, const config::Device& dev);
// The command palette and help (palette.cpp).
void openPalette(App& app);
void openHelp(App& app);

}  // namespace trel::tui
