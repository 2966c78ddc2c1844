#include "root/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "base/plaintext.hpp"
#include "ui/dialog.hpp"
#include "app/streams.hpp"
#include "screens/system/system.hpp"
#include "ui/theme.hpp"
#include "app/kit.hpp"

namespace trel::tui {

namespace {

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

// Device candidates the host screens can monitor: the machine itself and
// every server or pi reached over SSH.
std::vector<std::string> monitorCandidates(const config::Data& data) {
  std::vector<std::string> out{"local"};
  for (const auto& d : data.Devices) {
    if (d.Type != "network" && (d.Protocol == "ssh" || d.Protocol.empty())) out.push_back(d.Name);
  }
  return out;
}

}  // namespace

App::App(config::Store& st, AppOptions opts)
    : Context(st, std::move(opts.clock), std::move(opts.steady), std::move(opts.sampler)) {
  env = Environment{hostnameOf(), "", dir, dataPath, fmt::format("{}/{}", base::OSWord(), base::ArchWord())};
  if (!sampler) {
    sampler = sysinfo::NewSampler();
    sampler->SetTimeout(kSampleTimeout);
  }
}

App::~App() = default;

Cmd App::answer(const Intent& what) {
  App& app = *this;
  return std::visit(
      overloaded{
          [&](const intent::showScreen& i) {
            setScreen(app, i.screen);
            return onScreenEnter(app);
          },
          [&](const intent::connectDevice& i) { return connectDevice(app, i.dev); },
          [&](const intent::addDevice&) {
            openForm(app, std::optional<config::Device>{});
            return Cmd{};
          },
          [&](const intent::reloadServices&) {
            setScreen(app, screenID::Services);
            return servicesReload(app, app.svc);
          },
          [&](const intent::toolArgument& i) {
            app.tools->arg.Set(i.arg);
            setScreen(app, screenID::Tools);
            return onScreenEnter(app);
          },
          [&](const intent::cycleMonitor&) { return cycleMonitor(app); },
          [&](const intent::cycleTheme&) { return cycleTheme(app); },
          [&](const intent::themeGallery&) { return openThemeGallery(app); },
          [&](const intent::settingsSaved&) {
            applySettings(app);
            return Cmd{};
          },
          [&](const intent::colourOn& i) { return ensureColour(app, i.text); },
          [&](const intent::switchScreen& i) {
            setScreen(app, i.screen);
            return Cmd{};
          },
          [&](const intent::openShell&) { return openShell(app); },
          [&](const intent::openHelp&) {
            openHelp(app);
            return Cmd{};
          },
          [&](const intent::insertCommands& i) {
            return insertCommands(app, i.screen == screenID::Shell ? app.shell.get() : app.sess.get(), i.commands);
          },
      },
      what);
}

Cmd connectDevice(App& app, const config::Device& dev) {
  Cmd open = connectSession(app, app.sess, dev);
  setScreen(app, screenID::Terminal);
  return open;
}

Cmd openShell(App& app) {
  Cmd open = openShellSession(app, app.shell);
  setScreen(app, screenID::Shell);
  return open;
}

std::unique_ptr<App> newApp(config::Store& store, AppOptions opts) {
  // No owner: the caller keeps the store past the App and its jobs.
  return newApp(std::shared_ptr<config::Store>(std::shared_ptr<void>(), &store), std::move(opts));
}

std::unique_ptr<App> newApp(std::shared_ptr<config::Store> shared, AppOptions opts) {
  config::Store& store = *shared;
  auto app = std::make_unique<App>(store, std::move(opts));
  app->sharedStore = std::move(shared);
  app->th = newTheme(settingsOf(*app).Theme);
  app->sampler->SetLogPath("");
  app->batch = std::make_unique<batchScreen>();
  app->tools = std::make_unique<toolsScreen>();
  app->tools->out.follow = true;
  app->net = std::make_shared<netScreen>();
  applySettings(*app);
  return app;
}

void refreshData(App& app) { app.takeData(); }

void applySettings(App& app) {
  refreshData(app);
  const config::Settings& s = settingsOf(app);
  app.th = newTheme(s.Theme);
  style::ApplyGlyphSetting(s.Icons);
  app.sampler->SetLogPath(s.MetricsLog ? metricsPath(app) : std::string());
  const int lines = std::max(1, s.BufferLines);
  if (app.sess) resizeSession(*app.sess, lines);
  if (app.shell) resizeSession(*app.shell, lines);
}

Cmd App::Init() {
  // Start enters the start screen: a sampling one samples at once rather
  // than on the first tick, so the first frame has its sample. nextSample
  // stays zero, so the first tick takes the second sample and the
  // processes rank by CPU a second after start.
  const bool samples = screen == screenID::Dashboard || screen == screenID::System;
  if (samples) return Cmd::Batch({tick(*this), sampleNow(*this)});
  return tick(*this);
}

Cmd tick(const App& app) {
  // The closure holds a copy of the clock, never the model.
  return Cmd::After(kTick, [c = app.clockFn()] { return makeMsg(tickMsg{c()}); });
}

Cmd onTick(App& app) {
  const SteadyTime now = app.steadyNow();
  if (!app.toast.text.empty() && now - app.toast.at > kToastLife) app.toast.text.clear();
  Cmd next = tick(app);
  const int refresh = std::max(1, settingsOf(app).RefreshSec);
  const bool samples = rowOf(app.screen).samples;
  if (samples && !app.sampling && (app.nextSample == SteadyTime{} || now > app.nextSample)) {
    app.nextSample = now + std::chrono::seconds(refresh);
    return Cmd::Batch({std::move(next), sampleNow(app)});
  }
  return next;
}

Cmd sampleNow(App& app) {
  if (app.sampling) return {};
  app.sampling = true;
  return Cmd::Run([sampler = app.sampler, target = monitorTarget(app)](std::stop_token stop) {
    std::shared_ptr<const sysinfo::Snapshot> snap = sampler->Sample(target, stop);
    return makeMsg(metricsMsg{std::move(snap), sampler->History(target.String())});
  });
}

void acceptMetrics(App& app, std::shared_ptr<const sysinfo::Snapshot> snap, sysinfo::HostHistory series) {
  app.sampling = false;
  // A sample of the host monitored before the last change is not shown
  // under the new one.
  if (snap && snap->Target != monitorTarget(app).String()) return;
  app.snap = std::move(snap);
  app.series = std::move(series);
  if (!app.snap) return;
  const sysinfo::HealthReport health = app.snap->Health();
  const auto [level, changed] = app.sampler->AlertTransition(app.snap->Target, health.Level);
  if (changed) {
    if (level == "crit") {
      app.setToast(health.Findings.empty() ? std::string("system critical") : health.Findings.front().Text,
                   toastKind::Err);
    } else if (level == "warn") {
      auto it = std::find_if(health.Findings.begin(), health.Findings.end(),
                             [](const sysinfo::Finding& f) { return f.Level == "warn"; });
      app.setToast(it == health.Findings.end() ? std::string("system warning") : it->Text, toastKind::Warn);
    }
  }
  if (app.snap->LogErr) {
    // Recording stops until the settings are next applied.
    app.sampler->SetLogPath("");
    app.setToast("metrics log stopped: " + app.snap->LogErr->text(), toastKind::Err);
  }
}

namespace {

// What goes with the old host: its lists always, and from the System screen
// its shutdown schedule too.
enum class HostChange { kLists, kListsAndSchedule };

Cmd cycleMonitorWith(App& app, HostChange change) {
  refreshData(app);
  const std::vector<std::string> candidates = monitorCandidates(*app.data);
  auto edit = [candidates](config::Settings& s) {
    auto it = std::find(candidates.begin(), candidates.end(), s.Monitor);
    std::string next = "local";
    if (it != candidates.end() && it + 1 != candidates.end()) next = *(it + 1);
    s.Monitor = next;
    return next;
  };
  auto then = [change](Context& c, const std::string& name, const OptErr& err) -> Cmd {
    App& a = appOf(c);
    if (err) {
      a.setToast(err->text(), toastKind::Err);
      return {};
    }
    applySettings(a);
    a.snap.reset();
    a.nextSample = SteadyTime{};
    const bool schedule = change == HostChange::kListsAndSchedule;
    if (schedule) {
      // Nothing of the old host's schedule is drawn under the new host's
      // name, least of all beside its power keys.
      a.sys.pending = {};
    }
    a.setToast("monitoring " + name, toastKind::OK);
    // The lists of the old host go (a unit or an interface picked from them
    // would be acted on at the new one); those shown are read again.
    if (schedule) {
      return Cmd::Batch({sampleNow(a), systemScheduleRefresh(a), servicesHostChanged(a, a.svc), netHostChanged(a, *a.net)});
    }
    return Cmd::Batch({sampleNow(a), servicesHostChanged(a, a.svc), netHostChanged(a, *a.net)});
  };
  return saveSettings(app, std::move(edit), std::move(then));
}

}  // namespace

Cmd cycleMonitor(App& app) { return cycleMonitorWith(app, HostChange::kLists); }

Cmd cycleMonitorAndSchedule(App& app) { return cycleMonitorWith(app, HostChange::kListsAndSchedule); }

Cmd App::Update(const Msg& msg) {
  App& app = *this;
  // A change saved since the last message (on the saving worker, whose
  // answer this may be) is what the handler acts on.
  refreshData(app);
  Cmd out = std::visit(
      overloaded{
          [&](const KeyMsg& m) { return handleKey(app, m); },
          [&](const MouseMsg& m) {
            handleMouse(app, m);
            return Cmd{};
          },
          [&](const WindowSizeMsg& m) {
            app.w = m.width;
            app.h = m.height;
            app.ready = true;
            resizeStreams(app);
            return Cmd{};
          },
          [&](const tickMsg&) { return onTick(app); },
          [&](const metricsMsg& m) {
            acceptMetrics(app, m.snap, m.series);
            return Cmd{};
          },
          [&](const streamOpenedMsg& m) { return streamOpened(app, app.sess.get(), app.shell.get(), m); },
          [&](const streamLinesMsg& m) { return streamLines(app, m); },
          [&](const streamClosedMsg& m) { return streamClosed(app, m); },
          [&](const toolStartedMsg& m) { return acceptStarted(app, m); },
          [&](const toolLineMsg& m) { return acceptLine(app, m); },
          [&](const toolDoneMsg& m) { return acceptDone(app, m); },
          [&](const servicesMsg& m) { return acceptServices(app, app.svc, m); },
          [&](const serviceTextMsg& m) {
            acceptServiceText(app, app.svc, m);
            return Cmd{};
          },
          [&](const serviceActionMsg& m) { return acceptServiceAction(app, app.svc, m); },
          [&](const netReportMsg& m) { return acceptNetReport(app, *app.net, m); },
          [&](const wifiScanMsg& m) { return acceptWifiScan(app, *app.net, m); },
          [&](const netActionMsg& m) { return acceptAction(app, *app.net, m); },
          [&](const batchDoneMsg& m) { return acceptResult(app, *app.batch, m.index, m.res, m.err); },
          [&](const powerStatusMsg& m) {
            // A schedule read on a host no longer monitored is not shown.
            const std::string host = monitorTarget(app).String();
            if (m.target.empty() || m.target == host) {
              app.sys.pending = m.schedule;
              app.sys.pendingHost = host;
            }
            return Cmd{};
          },
          [&](const powerCheckMsg& m) {
            acceptPowerCheck(app, m);
            return Cmd{};
          },
          [&](const powerDoneMsg& m) {
            app.setToast(m.text, m.kind);
            return systemScheduleRefresh(app);
          },
          [&](const powerFailedMsg& m) {
            app.setToast(m.title, toastKind::Err);
            // Replaces any open dialog; confirming or esc only closes it.
            app.modal = newConfirm(m.title, "\n" + m.text + "\n", "close", nullptr);
            return systemScheduleRefresh(app);
          },
          [&](const handoverMsg& m) {
            if (m.err) app.setToast("terminal exited: " + m.err->text(), toastKind::Warn);
            return openShell(app);
          },
          [&](const testResultMsg& m) {
            if (m.err) {
              app.setToast(m.name + ": " + m.err->text(), toastKind::Err);
            } else {
              app.setToast(m.text, toastKind::OK);
            }
            return Cmd{};
          },
          [&](const toastMsg& m) {
            app.setToast(m.text, m.kind);
            return Cmd{};
          },
          [&](const settingsSavedMsg& m) { return m.then ? m.then(app, m.what, m.err) : Cmd{}; },
      },
      msg.v);
  // And what the handler saved itself is drawn.
  refreshData(app);
  historySync(app, app.hist);
  // Taken after the handler, so nothing it started lies after it.
  drawnAt = steadyNow();
  drawnWall = now();
  return out;
}

}  // namespace trel::tui
