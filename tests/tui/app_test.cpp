// The application model driven by messages, without a terminal: the tick,
// toasts, the sampling schedule, the monitored host, the message table and
// key dispatch.

#include "root/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

#include "style/glyphs.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "headless/demo.hpp"
#include "root/layout.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

using testkit::at;
using testkit::device;
using testkit::steadyAt;

// The shared model fixture with a collector that never runs a script (it
// answers with a failed sample and counts).
class Model : public testkit::ModelTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openStore());
    build({.sampler = std::make_shared<sysinfo::Sampler>([this](const sysinfo::Target&, std::chrono::nanoseconds) {
      ++collects_;
      return sysinfo::ScriptOutput{"", base::Error("no collector in tests")};
    })});
  }

  static std::shared_ptr<sysinfo::Snapshot> sampleOf(std::string target, double temp = 51.4) {
    auto s = demoSnapshot("local");
    s->Target = std::move(target);
    s->TempC = temp;
    return s;
  }

  // The sampler counts into collects_: it goes first.
  void TearDown() override { app_.reset(); }

  std::atomic<int> collects_{0};
};

TEST_F(Model, ToastShowsSixSecondsAndKeepsItsKindWhenCleared) {
  app_->setToast("saved", ToastKind::Warn);
  app_->screen = ScreenID::Devices;
  (void)tickAt(6000ms);
  EXPECT_EQ(app_->toast.text, "saved");
  (void)tickAt(6500ms);
  EXPECT_EQ(app_->toast.text, "");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
}

TEST_F(Model, EveryTickArmsExactlyOneNextTick) {
  Cmd init = app_->Init();
  ASSERT_EQ(init.timers().size(), 1u);
  EXPECT_EQ(init.timers()[0].after, 1000ms);
  now_ = at(1234ms);
  MsgPtr fired = init.timers()[0].fire();
  ASSERT_TRUE(std::holds_alternative<TickMsg>(fired->v));
  EXPECT_EQ(std::get<TickMsg>(fired->v).at, at(1234ms));
  app_->screen = ScreenID::Devices;
  for (int i = 1; i <= 5; ++i) {
    Cmd c = tickAt(std::chrono::milliseconds(i * 1000));
    EXPECT_EQ(c.timers().size(), 1u);
    EXPECT_TRUE(c.jobs().empty()) << "no sample on the Devices screen";
  }
}

TEST_F(Model, StartSamplesAtOnceAndTheFirstTickTakesTheSecondSample) {
  // The Dashboard is the start screen: Init arms the tick and samples at
  // once; the first tick then samples again, so the processes rank by CPU
  // from the second sample on, and the interval counts from that tick.
  Cmd init = app_->Init();
  ASSERT_EQ(init.timers().size(), 1u);
  ASSERT_EQ(init.jobs().size(), 1u);
  EXPECT_TRUE(app_->sampling);
  settle(std::move(init));
  EXPECT_EQ(collects_.load(), 1);
  ASSERT_TRUE(app_->snap);
  Cmd second = tickAt(1000ms);
  EXPECT_EQ(second.jobs().size(), 1u);
  settle(std::move(second));
  EXPECT_EQ(collects_.load(), 2);
  EXPECT_TRUE(tickAt(3999ms).jobs().empty());
  EXPECT_EQ(tickAt(4000ms).jobs().size(), 1u) << "a tick on time takes the sample due";
}

TEST_F(Model, SamplingScheduleOnTheSamplingScreens) {
  // Dashboard: the first tick samples (nextSample is zero), then not while
  // the sample is in flight, then again once the interval has passed.
  Cmd first = tickAt(1000ms);
  ASSERT_EQ(first.jobs().size(), 1u);
  EXPECT_TRUE(app_->sampling);
  EXPECT_TRUE(tickAt(5000ms).jobs().empty()) << "one sample in flight at most";
  settle(std::move(first));
  EXPECT_FALSE(app_->sampling);
  EXPECT_EQ(collects_.load(), 1);
  ASSERT_TRUE(app_->snap);
  EXPECT_TRUE(app_->snap->Err.has_value()) << "a failed sample is kept and drawn";
  // The default interval is 3 s from the tick that started the sample.
  EXPECT_TRUE(tickAt(3999ms).jobs().empty());
  EXPECT_EQ(tickAt(4000ms).jobs().size(), 1u);
}

// A board without a clock chip boots in 1970 or at its last saved time and
// steps at the first time sync, either way: neither the sampling schedule
// nor a toast's life follows the step.
TEST_F(Model, WallClockStepsMoveNeitherSamplingNorToasts) {
  for (const auto step : {-24h * 365, 24h * 365}) {
    SCOPED_TRACE(step.count());
    app_->sampling = false;
    app_->nextSample = SteadyTime{};
    steady_ = steadyAt(1000ms);
    Cmd first = send(TickMsg{now_});
    ASSERT_EQ(first.jobs().size(), 1u);
    settle(std::move(first));
    app_->setToast("saved", ToastKind::OK);
    now_.unix_nanos += std::chrono::nanoseconds(step).count();
    steady_ = steadyAt(4001ms);
    EXPECT_EQ(send(TickMsg{now_}).jobs().size(), 1u) << "the next sample after the interval, whatever the wall clock says";
    EXPECT_EQ(app_->toast.text, "saved");
    settle(Cmd{});
    app_->sampling = false;
    steady_ = steadyAt(7002ms);
    (void)send(TickMsg{now_});
    EXPECT_EQ(app_->toast.text, "") << "the toast goes after six seconds";
  }
}

// Frames are drawn from the model alone: no screen looks at the store
// (no copy of the inventory or settings per frame), and each draws what the
// last message took into the model.
TEST_F(Model, ViewsNeverLookAtTheStore) {
  ASSERT_TRUE(store_->UpsertDevice(device("pi-lab", {.type = "pi"})).ok());
  app_->screen = ScreenID::Devices;
  (void)tickAt(1000ms);
  app_->snap = sampleOf("local");
  std::vector<std::string> frames;
  for (const int w : {120, 70}) {  // the rail and the tab bar
    (void)send(WindowSizeMsg{w, 40});
    const uint64_t looks = store_->Looks();
    for (int s = 0; s < kScreenCount; ++s) {
      app_->screen = screenAt(s);
      frames.push_back(app_->View());
      EXPECT_EQ(store_->Looks(), looks) << kScreens[static_cast<size_t>(s)].title << " at " << w << " columns";
    }
  }
  EXPECT_NE(frames[1].find("pi-lab"), std::string::npos) << "the device list drawn from the model";
}

// Nor at the sampler: the value series come with the sample into the model.
// And a frame changes nothing: the History filter's folded texts are made
// by the message that changed the history, before the frame.
TEST_F(Model, ViewsTakeNoSamplerLockAndChangeNoState) {
  config::HistoryEntry e;
  e.Time = at(0ms);
  e.Device = "pi-lab";
  e.Command = "uptime";
  e.Status = "ok";
  ASSERT_TRUE(store_->AddHistory(e).ok());
  (void)tickAt(1000ms);
  (void)send(WindowSizeMsg{150, 40});  // room for the temperature line
  (void)send(MetricsMsg{sampleOf("local"), {}});
  app_->screen = ScreenID::Dashboard;
  const std::string flat = app_->View();
  sysinfo::HostHistory series;
  for (int i = 0; i < 30; ++i) {
    series.Temps.push_back(40 + i);
    series.Loads.push_back(0.1 * i);
    series.CPU.push_back(3.0 * i);
  }
  (void)send(MetricsMsg{sampleOf("local"), series});
  EXPECT_TRUE(app_->View() != flat) << "the temperature line draws the series the sample came with";
  for (const int w : {120, 70}) {
    (void)send(WindowSizeMsg{w, 40});
    for (int s = 0; s < kScreenCount; ++s) {
      app_->screen = screenAt(s);
      const uint64_t locks = app_->sampler->Locks();
      (void)app_->View();
      EXPECT_EQ(app_->sampler->Locks(), locks) << kScreens[static_cast<size_t>(s)].title << " at " << w << " columns";
    }
  }

  app_->screen = ScreenID::History;
  for (const char* k : {"/", "u", "p", "enter"}) (void)key(k, k);
  e.Command = "uptime -p";
  e.Time = at(2000ms);
  ASSERT_TRUE(store_->AddHistory(e).ok());
  (void)tickAt(2000ms);  // takes the new history into the model
  ASSERT_EQ(app_->history.query, "up");
  const auto* folded = app_->history.fold.of.get();
  EXPECT_EQ(folded, &app_->data->History) << "folded by the message that brought the history";
  const std::string frame = app_->View();
  EXPECT_EQ(app_->history.fold.of.get(), folded) << "the frame folded nothing";
  EXPECT_NE(frame.find("uptime -p"), std::string::npos);
  EXPECT_NE(frame.find("2 entries"), std::string::npos);
}

TEST_F(Model, RefreshIntervalFollowsTheSetting) {
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.RefreshSec = 1; }).ok());
  app_->screen = ScreenID::System;
  settle(tickAt(1000ms));
  EXPECT_TRUE(tickAt(1999ms).jobs().empty());
  EXPECT_EQ(tickAt(2000ms).jobs().size(), 1u);
}

TEST_F(Model, OnlyDashboardSystemAndServicesSample) {
  for (int s = 0; s < kScreenCount; ++s) {
    app_->screen = screenAt(s);
    app_->sampling = false;
    app_->nextSample = SteadyTime{};
    const bool samples = s == 0 || s == 4 || s == 6;
    EXPECT_EQ(tickAt(std::chrono::milliseconds(1000 + s)).jobs().size(), samples ? 1u : 0u) << kScreens[s].title;
  }
}

TEST_F(Model, EnteringTheDashboardSamplesAtOnceEvenBeforeItsTime) {
  app_->screen = ScreenID::Devices;
  app_->nextSample = steadyAt(60000ms);
  Cmd c = key("1");
  EXPECT_EQ(app_->screen, ScreenID::Dashboard);
  EXPECT_EQ(c.jobs().size(), 1u);
}

TEST_F(Model, HealthToastsOnChangeOnly) {
  // The first level ever recorded for the host shows nothing.
  (void)send(MetricsMsg{sampleOf("local")});
  EXPECT_EQ(app_->toast.text, "");
  (void)send(MetricsMsg{sampleOf("local", 85)});
  EXPECT_EQ(app_->toast.text, "CPU 85.0°C — at the throttle limit");
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  (void)send(MetricsMsg{sampleOf("local")});
  EXPECT_EQ(app_->toast.text, "1 failed systemd unit(s)");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  app_->toast.text.clear();
  (void)send(MetricsMsg{sampleOf("local")});
  EXPECT_EQ(app_->toast.text, "") << "same level again";
}

TEST_F(Model, MetricsLogErrorStopsRecordingAndSaysSo) {
  ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) {
                      s.MetricsLog = true;
                      s.LogDir = dir_.Path("logs");
                    }).ok());
  applySettings(*app_);
  EXPECT_EQ(app_->sampler->LogPath(), dir_.Path("logs") + "/metrics.jsonl");
  auto s = sampleOf("local");
  s->LogErr = base::Error("open metrics.jsonl: permission denied");
  (void)send(MetricsMsg{s});
  EXPECT_EQ(app_->sampler->LogPath(), "");
  EXPECT_EQ(app_->toast.text, "metrics log stopped: open metrics.jsonl: permission denied");
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  applySettings(*app_);
  EXPECT_NE(app_->sampler->LogPath(), "") << "the next settings change re-arms it";
}

TEST_F(Model, MetricsPathFallsBackToTheStoreDirectory) {
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.LogDir = ""; }).ok());
  // Defaults fill LogDir on save; the model reads it as stored.
  const std::string dir = store_->GetSettings().LogDir;
  EXPECT_EQ(metricsPath(*app_), (dir.empty() ? store_->Dir() : dir) + "/metrics.jsonl");
}

TEST_F(Model, MonitorTargetAndCycle) {
  for (auto d : {device("core-1"), device("sw-2", {.protocol = "telnet", .type = "server"}),
                 device("pi-lab", {.type = "pi"}), device("edge-fw", {.protocol = "", .type = "server"})}) {
    ASSERT_TRUE(store_->UpsertDevice(d).ok());
  }
  // Store order is by lower-cased name: core-1, edge-fw, pi-lab, sw-2.
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    app_->sampling = false;
    Cmd c = cycleMonitor(*app_);
    settle(std::move(c));
    seen.push_back(store_->GetSettings().Monitor);
    EXPECT_EQ(app_->toast.text, "monitoring " + seen.back());
    EXPECT_EQ(monitorTarget(*app_).String(), seen.back());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"edge-fw", "pi-lab", "local"}));

  // A name that differs in case monitors the device but is no candidate.
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.Monitor = "PI-LAB"; }).ok());
  EXPECT_EQ(monitorTarget(*app_).Name, "pi-lab");
  ASSERT_TRUE(monitorTarget(*app_).Device.has_value());
  settle(cycleMonitor(*app_));
  EXPECT_EQ(store_->GetSettings().Monitor, "local");

  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.Monitor = "gone"; }).ok());
  EXPECT_TRUE(monitorTarget(*app_).IsLocal());
}

TEST_F(Model, CycleMonitorWithoutDevicesStaysLocalSavesAndSamples) {
  app_->snap = sampleOf("local");
  Cmd c = cycleMonitor(*app_);
  ASSERT_EQ(c.serial().size(), 1u) << "the save runs on the saving worker";
  EXPECT_EQ(app_->toast.text, "") << "nothing shown before the save is done";
  std::stop_source stop;
  MsgPtr saved = c.serial()[0](stop.get_token());
  Cmd after = app_->Update(*saved);
  EXPECT_EQ(app_->toast.text, "monitoring local");
  EXPECT_FALSE(app_->snap);
  EXPECT_EQ(after.jobs().size(), 1u);
}

TEST_F(Model, SampleOfAHostNoLongerMonitoredIsDropped) {
  ASSERT_TRUE(store_->UpsertDevice(device("pi-lab", {.type = "pi"})).ok());
  Cmd inflight = tickAt(1000ms);
  ASSERT_EQ(inflight.jobs().size(), 1u);
  settle(cycleMonitor(*app_));  // to pi-lab; the local sample is still out
  ASSERT_EQ(store_->GetSettings().Monitor, "pi-lab");
  (void)send(MetricsMsg{sampleOf("local")});
  EXPECT_FALSE(app_->snap) << "not shown under the new host";
  EXPECT_FALSE(app_->sampling) << "and the next sample may start";
  (void)send(MetricsMsg{sampleOf("pi-lab")});
  ASSERT_TRUE(app_->snap);
  EXPECT_EQ(app_->snap->Target, "pi-lab");
}

TEST_F(Model, MessageTableToastRows) {
  struct Case {
    Msg msg;
    std::string text;
    ToastKind kind;
  };
  const std::vector<Case> cases = {
      {Msg{ToastMsg{"saved", ToastKind::OK}}, "saved", ToastKind::OK},
      {Msg{PowerDoneMsg{"reboot scheduled", ToastKind::Warn}}, "reboot scheduled", ToastKind::Warn},
      {Msg{TestResultMsg{"sw-2", "sw-2 reachable", std::nullopt}}, "sw-2 reachable", ToastKind::OK},
      {Msg{TestResultMsg{"sw-2", "", base::Error("dial: refused")}}, "sw-2: dial: refused", ToastKind::Err},
      {Msg{ServiceActionMsg{"restarted ssh", std::nullopt}}, "restarted ssh", ToastKind::OK},
      {Msg{ServiceActionMsg{"", base::Error("sudo: a password is required")}}, "sudo: a password is required",
       ToastKind::Err},
      // Host output reaches the status line as one plain line.
      {Msg{ToastMsg{"line one\nline\x1b[31m two\r", ToastKind::Err}}, "line one line[31m two ", ToastKind::Err},
  };
  for (const auto& c : cases) {
    steady_ = steadyAt(5000ms);
    (void)app_->Update(c.msg);
    EXPECT_EQ(app_->toast.text, c.text);
    EXPECT_EQ(app_->toast.kind, c.kind);
    EXPECT_EQ(app_->toast.at, steadyAt(5000ms));
  }
}

TEST_F(Model, MessageTableScreenRows) {
  (void)send(ServicesMsg{"local", demoServices(), std::nullopt});
  EXPECT_TRUE(app_->services.loaded);
  EXPECT_EQ(app_->services.list.size(), 8u);
  (void)send(ServicesMsg{"local", {}, base::Error("systemctl returned nothing")});
  EXPECT_TRUE(app_->services.list.empty());
  EXPECT_EQ(app_->services.err, "systemctl returned nothing");

  app_->services.busy = "status";
  (void)send(ServiceTextMsg{"local", 0, "ssh.service · status", "a\nb", std::nullopt});
  EXPECT_EQ(app_->services.busy, "");
  EXPECT_EQ(app_->services.title, "ssh.service · status");
  EXPECT_EQ(app_->services.detail.lines, (std::deque<std::string>{"a", "b"}));
  (void)send(ServiceTextMsg{"local", 0, "other", "", base::Error("timed out")});
  EXPECT_EQ(app_->services.title, "ssh.service · status");
  EXPECT_EQ(app_->services.detail.lines.back(), style::ActiveGlyphs().Err + " timed out");

  sysinfo::Schedule sch;
  sch.Set = true;
  sch.Mode = "reboot";
  (void)send(PowerStatusMsg{sch, ""});
  EXPECT_TRUE(app_->system.pending.Set);

  (void)send(HandoverMsg{base::Error("exit status 2")});
  EXPECT_EQ(app_->toast.text, "terminal exited: exit status 2");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  EXPECT_EQ(app_->screen, ScreenID::Shell);

  Cmd none = send(StreamClosedMsg{42, std::nullopt});
  EXPECT_FALSE(static_cast<bool>(none));
  EXPECT_FALSE(static_cast<bool>(send(StreamLinesMsg{42, {}})));
}

TEST_F(Model, WindowSizeMakesTheModelReady) {
  auto opened = config::Store::Open(dir_.Path("other"));
  ASSERT_TRUE(opened.ok());
  auto fresh = newApp(**opened);
  EXPECT_EQ(fresh->View(), "") << "nothing is drawn before the first size";
  (void)fresh->Update(Msg{WindowSizeMsg{83, 24}});
  EXPECT_TRUE(fresh->ready);
  EXPECT_TRUE(compact(*fresh));
  EXPECT_EQ(paneWidth(*fresh), 81);
}

TEST(Geometry, PaneSizes) {
  struct Case {
    int w, h;
    bool compact;
    int pane, paneH;
  };
  const Case cases[] = {
      {83, 24, true, 81, 17}, {84, 24, false, 58, 17}, {50, 10, true, 48, 6}, {30, 12, true, 28, 6},
      {120, 40, false, 94, 33},
  };
  testing::TempDir dir("trel-geom");
  auto st = config::Store::Open(dir.path());
  ASSERT_TRUE(st.ok());
  auto app = newApp(**st);
  for (const auto& c : cases) {
    app->w = c.w;
    app->h = c.h;
    EXPECT_EQ(compact(*app), c.compact) << c.w;
    EXPECT_EQ(paneWidth(*app), c.pane) << c.w;
    EXPECT_EQ(paneHeight(*app), c.paneH) << c.h;
  }
}

TEST_F(Model, TabAndShiftTabWrapAndRunTheEntryAction) {
  app_->screen = ScreenID::Settings;
  Cmd c = key("tab");
  EXPECT_EQ(app_->screen, ScreenID::Dashboard);
  EXPECT_EQ(c.jobs().size(), 1u) << "the Dashboard samples at once";
  app_->sampling = false;
  c = key("shift+tab");
  EXPECT_EQ(app_->screen, ScreenID::Settings);
  for (int i = 0; i < kScreenCount; ++i) {
    app_->screen = screenAt(i);
    (void)key("shift+tab");
    EXPECT_EQ(app_->screen, screenAt(i + 11)) << kScreens[i].title;
  }
}

TEST_F(Model, TabBelongsToTheScreensThatMoveTheirFocusWithIt) {
  struct Case {
    ScreenID s;
    bool stays;
  };
  const Case cases[] = {{ScreenID::Batch, true},      {ScreenID::Network, true},  {ScreenID::Tools, true},
                        {ScreenID::Dashboard, false}, {ScreenID::Devices, false}, {ScreenID::Services, false},
                        {ScreenID::History, false},   {ScreenID::Settings, false}};
  for (const auto& c : cases) {
    app_->screen = c.s;
    app_->sampling = true;  // keep the entry actions from sampling
    (void)key("tab");
    EXPECT_EQ(app_->screen, c.stays ? c.s : screenAt(index(c.s) + 1)) << kScreens[index(c.s)].title;
    app_->screen = c.s;
    (void)key("shift+tab");
    EXPECT_EQ(app_->screen, screenAt(index(c.s) + 11)) << "shift+tab still switches";
  }
}

TEST_F(Model, JumpKeysReachEveryScreen) {
  for (int i = 0; i < kScreenCount; ++i) {
    app_->screen = ScreenID::Devices;
    (void)key(std::string(kScreens[i].jump));
    EXPECT_EQ(app_->screen, screenAt(i)) << kScreens[i].jump;
  }
}

// The model takes the glyph set from the stored setting as it is made: the
// interface's start reads no setting before it.
TEST_F(Model, ANewModelTakesTheStoredGlyphSet) {
  // A glyph set pinned by an earlier test in this process ignores the setting.
  if (style::GlyphsPinned()) GTEST_SKIP() << "the glyph set is pinned in this process";
  (void)style::SetGlyphs("unicode");
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.Icons = "ascii"; }).ok());
  auto app = newApp(*store_);
  EXPECT_EQ(style::ActiveGlyphsName(), "ascii");
  (void)style::SetGlyphs("unicode");
}

TEST_F(Model, QuitKeysAndTextFocus) {
  app_->screen = ScreenID::Devices;
  EXPECT_TRUE(key("q").quits());
  EXPECT_TRUE(key("ctrl+c").quits());
  EXPECT_TRUE(key("ctrl+q").quits());
  // A paste has no key name: a pasted "q" or "5" does nothing global.
  EXPECT_FALSE(send(KeyMsg{"", "q", false, true}).quits());
  EXPECT_EQ(app_->screen, ScreenID::Devices);

  struct Focus {
    ScreenID s;
    std::function<void(App&)> on;
  };
  const Focus focused[] = {
      {ScreenID::Devices, [](App& a) { a.devices.search = true; }},
      {ScreenID::Services, [](App& a) { a.services.search = true; }},
      {ScreenID::Templates, [](App& a) { a.templates.search = true; }},
      {ScreenID::History, [](App& a) { a.history.filter = true; }},
      {ScreenID::Batch, [](App& a) { a.batch->focus = 1; }},
      {ScreenID::Tools, [](App& a) { a.tools->focus = 1; }},
      {ScreenID::Tools, [](App& a) { a.tools->searching = true; }},
  };
  for (const auto& f : focused) {
    app_->screen = f.s;
    f.on(*app_);
    EXPECT_TRUE(textFocus(*app_));
    EXPECT_FALSE(key("q").quits()) << kScreens[index(f.s)].title;
    (void)key("1");
    EXPECT_EQ(app_->screen, f.s) << "jump keys are typed while text has focus";
    EXPECT_TRUE(key("ctrl+c").quits()) << "ctrl+c still quits";
  }
}

TEST_F(Model, CtrlGSavesTheNextThemeThenToasts) {
  ASSERT_EQ(store_->GetSettings().Theme, "dark");
  Cmd c = key("ctrl+g");
  EXPECT_EQ(store_->GetSettings().Theme, "dark") << "saved on the saving worker, not on the loop";
  settle(std::move(c));
  EXPECT_EQ(store_->GetSettings().Theme, "light");
  EXPECT_EQ(app_->th->p().Name, "light");
  EXPECT_EQ(app_->toast.text.rfind("theme light · ", 0), 0u) << app_->toast.text;
  EXPECT_EQ(app_->toast.kind, ToastKind::OK);
  // Two presses before either save is done still step twice.
  Cmd a = key("ctrl+g");
  Cmd b = key("ctrl+g");
  settle(std::move(a));
  settle(std::move(b));
  EXPECT_EQ(store_->GetSettings().Theme, "midnight");
}

TEST_F(Model, DialogTakesEveryKeyAndCtrlCClosesItWithoutQuitting) {
  (void)openThemeGallery(*app_);
  ASSERT_TRUE(app_->modal);
  EXPECT_FALSE(key("ctrl+q").quits());
  EXPECT_FALSE(key("q").quits());
  (void)key("tab");
  EXPECT_EQ(app_->screen, ScreenID::Dashboard) << "tab and jump keys do nothing under a dialog";
  (void)key("down");  // previews the next theme, saves nothing
  EXPECT_EQ(app_->th->p().Name, "light");
  EXPECT_FALSE(key("ctrl+c").quits());
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->th->p().Name, "light") << "ctrl+c leaves the preview in place";
  EXPECT_EQ(store_->GetSettings().Theme, "dark");

  (void)openThemeGallery(*app_);
  (void)key("down");
  (void)key("esc");
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->th->p().Name, "dark") << "esc restores the saved theme";

  (void)openThemeGallery(*app_);
  (void)key("down");
  settle(key("enter"));
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(store_->GetSettings().Theme, "light");
  EXPECT_EQ(app_->toast.text.rfind("theme light · ", 0), 0u);
}

TEST_F(Model, PowerFailureReplacesAnOpenDialog) {
  (void)openThemeGallery(*app_);
  (void)send(PowerFailedMsg{"reboot failed", "sudo: a password is required"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "reboot failed");
  EXPECT_EQ(dialog<ui::Confirm>().message, "\nsudo: a password is required\n");
  EXPECT_EQ(dialog<ui::Confirm>().button, "close");
  EXPECT_EQ(app_->toast.text, "reboot failed");
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  (void)key("enter");
  EXPECT_FALSE(app_->modal);
}

// A callback that opens a new dialog from inside the open one's update: the
// new one becomes the open dialog and the old one is not destroyed while
// its update still runs (ASan would see it).
TEST_F(Model, DialogOpenedByADialogCallbackStaysOpen) {
  app_->modal = newConfirm("first", "go on?", "yes", [](Context& c) -> Cmd {
    c.openDialog(newConfirm("second", "sure?", "yes", nullptr));
    return {};
  });
  (void)key("enter");
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "second");
}

TEST_F(Model, WheelMovesOnlyWhereThereIsSomethingToScroll) {
  auto wheel = [&](MouseMsg::Button b) { (void)send(MouseMsg{0, 0, b, MouseMsg::Action::Press, false, false, false}); };
  app_->screen = ScreenID::Batch;
  wheel(MouseMsg::Button::WheelUp);
  wheel(MouseMsg::Button::WheelUp);
  EXPECT_EQ(app_->batch->scroll, 6);
  wheel(MouseMsg::Button::WheelDown);
  wheel(MouseMsg::Button::WheelDown);
  wheel(MouseMsg::Button::WheelDown);
  EXPECT_EQ(app_->batch->scroll, 0);

  app_->screen = ScreenID::History;
  wheel(MouseMsg::Button::WheelUp);
  EXPECT_EQ(app_->history.scroll, 0) << "only while a detail is open";
  app_->history.detail = true;
  wheel(MouseMsg::Button::WheelUp);
  EXPECT_EQ(app_->history.scroll, 3);

  app_->screen = ScreenID::Tools;
  std::vector<std::string> many;
  for (int i = 0; i < 60; ++i) many.push_back("line " + std::to_string(i));
  app_->tools->out.set(many);  // more than the pane shows
  wheel(MouseMsg::Button::WheelUp);
  EXPECT_EQ(app_->tools->out.scroll, 3);
  EXPECT_FALSE(app_->tools->out.follow);
  wheel(MouseMsg::Button::WheelDown);
  wheel(MouseMsg::Button::WheelDown);
  EXPECT_EQ(app_->tools->out.scroll, 0);
  EXPECT_TRUE(app_->tools->out.follow);
}

// A job's store write goes on to the saving worker (a save syncs the file),
// never to a pool worker or the loop; what it returns is handled on the loop,
// and a failed write is told by its error alone.
TEST_F(Model, AStoreWriteFromAJobRunsOnTheSavingWorker) {
  config::HistoryEntry e;
  e.Device = "sw-1";
  e.Command = "show clock";
  e.Source = "template";
  Cmd save = send(SaveMsg{[e](config::Store& st) {
    return makeMsg(ToastMsg{st.AddHistory(e).ok() ? "kept" : "lost", ToastKind::OK});
  }});
  EXPECT_TRUE(save.jobs().empty());
  ASSERT_EQ(save.serial().size(), 1u);
  EXPECT_TRUE(store_->History().empty()) << "nothing is written on the loop";
  settle(std::move(save));
  ASSERT_EQ(store_->History().size(), 1u);
  EXPECT_EQ(store_->History()[0].Command, "show clock");
  EXPECT_EQ(app_->toast.text, "kept");

  EXPECT_FALSE(failureToast(base::Status{}, "history write failed: "));
  const MsgPtr failed = failureToast(base::Error("disk full"), "history write failed: ");
  ASSERT_TRUE(failed);
  (void)app_->Update(*failed);
  EXPECT_EQ(app_->toast.text, "history write failed: disk full");
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
}

// A job owns the store it writes: the App and every other holder of the
// store may be gone when it runs (quitting leaves a job that ignores its stop
// token behind), and its change still lands in the data file.
TEST(AppJobs, AJobHoldsTheStoreAfterTheAppAndItsOpenerAreGone) {
  testing::TempDir dir{"trel-jobs-store"};
  std::shared_ptr<config::Store> store;
  {
    auto opened = config::Store::Open(dir.Path("conf"));
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    store = std::move(*opened);
  }
  auto app = newApp(store, AppOptions{.sampler = testkit::quietSampler()});
  Cmd save = saveSettings(
      *app, [](config::Settings& s) { s.Concurrency = 6; return std::string("concurrency"); },
      [](Context&, const std::string&, const OptErr&) { return Cmd{}; });
  ASSERT_EQ(save.serial().size(), 1u);
  const std::string dataFile = store->DataFile();
  app.reset();
  store.reset();
  std::stop_source stop;
  MsgPtr m = save.serial()[0](stop.get_token());
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<SettingsSavedMsg>(m->v).err);
  save = Cmd{};  // the job's hold is the last: the store closes here
  auto again = config::Store::Open(dir.Path("conf"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->GetSettings().Concurrency, 6) << dataFile;
}

}  // namespace
}  // namespace trel::tui
