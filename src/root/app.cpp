#include "root/app.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "base/platform.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "base/plaintext.hpp"
#include "ui/dialog.hpp"
#include "app/streams.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

using base::Overloaded;

namespace {

// Device candidates the host screens can monitor: the machine itself and
// every server or pi reached over SSH.
std::vector<std::string> monitorCandidates(const config::Data& data) {
  std::vector<std::string> out{"local"};
  for (const auto& d : data.Devices) {
    if (sysinfo::Monitorable(d)) out.push_back(d.Name);
  }
  return out;
}

// Hands an intent to the screen it is aimed at.
Cmd handTo(App& app, ScreenID to, const Intent& what) {
  const ScreenDef& row = rowOf(to);
  return row.asked != nullptr ? row.asked(app.context(), what) : Cmd{};
}

// What goes with the old host: its lists always, and from the System screen
// its shutdown schedule too.
Cmd cycleMonitorWith(App& app, bool schedule) {
  refreshData(app);
  const std::vector<std::string> candidates = monitorCandidates(app.context().document());
  auto edit = [candidates](config::Settings& s) {
    auto it = std::find(candidates.begin(), candidates.end(), s.Monitor);
    std::string next = "local";
    if (it != candidates.end() && it + 1 != candidates.end()) next = *(it + 1);
    s.Monitor = next;
    return next;
  };
  auto then = [schedule](Context& c, const std::string& name, const OptErr& err) -> Cmd {
    if (err) {
      c.setToast(err->text(), ToastKind::Err);
      return {};
    }
    return c.ask(intent::MonitorSaved{name, schedule});
  };
  return saveSettings(app.context(), std::move(edit), std::move(then));
}

// The change is saved: the System screen asked for it, so told it is done,
// it takes the old host's schedule away and reads the new one's.
Cmd monitorSavedFor(App& app, const intent::MonitorSaved& i) {
  Cmd saved = monitorSaved(app, i.name);
  if (!i.schedule) return saved;
  return Cmd::Batch({std::move(saved), handTo(app, ScreenID::System, intent::CycleMonitor{.schedule = true})});
}

}  // namespace

App::App(config::Store& st, AppOptions opts)
    : parts_(st, std::move(opts.clock), std::move(opts.steady), std::move(opts.sampler)) {
  parts_.env = Environment{hostnameOf(), "", parts_.dir, parts_.dataPath,
                           fmt::format("{}/{}", base::OSWord(), base::ArchWord())};
  if (!parts_.sampler) {
    parts_.sampler = sysinfo::NewSampler();
    parts_.sampler->SetTimeout(kSampleTimeout);
  }
}

App::~App() = default;

bool App::makeStates() {
  for (const ScreenDef& d : kScreens) {
    if (d.state != nullptr) parts_.states[static_cast<size_t>(index(d.id))] = d.state();
  }
  return true;
}

namespace {

// An intent aimed at one screen: the screen shown, then asked.
Cmd showAndAsk(App& app, ScreenID id, const Intent& what) {
  setScreen(app, id);
  return handTo(app, id, what);
}

}  // namespace

Cmd App::answer(const Intent& what) {
  App& app = *this;
  return std::visit(
      Overloaded{
          [&](const intent::ShowScreen& i) {
            setScreen(app, i.screen);
            return onScreenEnter(app);
          },
          [&](const intent::ConnectDevice&) { return showAndAsk(app, ScreenID::Terminal, what); },
          [&](const intent::AddDevice&) { return showAndAsk(app, ScreenID::Devices, what); },
          [&](const intent::ReloadServices&) { return showAndAsk(app, ScreenID::Services, what); },
          [&](const intent::ToolArgument&) { return showAndAsk(app, ScreenID::Tools, what); },
          [&](const intent::ChooseTool&) { return showAndAsk(app, ScreenID::Tools, what); },
          [&](const intent::CycleMonitor& i) { return cycleMonitorWith(app, i.schedule); },
          [&](const intent::SampleNow&) { return sampleNow(app); },
          [&](const intent::CycleTheme&) { return cycleTheme(app); },
          [&](const intent::ThemeGallery&) { return openThemeGallery(app); },
          [&](const intent::SettingsSaved&) {
            applySettings(app);
            return Cmd{};
          },
          [&](const intent::ColourOn& i) { return ensureColour(app, i.text); },
          [&](const intent::SwitchScreen& i) {
            setScreen(app, i.screen);
            return Cmd{};
          },
          [&](const intent::OpenShell&) { return showAndAsk(app, ScreenID::Shell, what); },
          [&](const intent::OpenHelp&) {
            openHelp(app);
            return Cmd{};
          },
          [&](const intent::InsertCommands& i) {
            return handTo(app, i.screen == ScreenID::Shell ? ScreenID::Shell : ScreenID::Terminal, what);
          },
          [&](const intent::RunTemplate&) { return showAndAsk(app, ScreenID::Templates, what); },
          [&](const intent::Power& i) { return handTo(app, ScreenID::System, i); },
          [&](const intent::GlobalKey& i) { return globalKey(app, i.key); },
          [&](const intent::MonitorSaved& i) { return monitorSavedFor(app, i); },
          [&](const intent::PreviewTheme& i) {
            app.parts().th = ui::newTheme(i.name);
            return Cmd{};
          },
      },
      what);
}

Cmd connectDevice(App& app, const config::Device& dev) { return app.context().ask(intent::ConnectDevice{dev}); }

Cmd openShell(App& app) { return app.context().ask(intent::OpenShell{}); }

std::unique_ptr<App> newApp(config::Store& store, AppOptions opts) {
  // No owner: the caller keeps the store past the App and its jobs.
  return newApp(std::shared_ptr<config::Store>(std::shared_ptr<void>(), &store), std::move(opts));
}

std::unique_ptr<App> newApp(std::shared_ptr<config::Store> shared, AppOptions opts) {
  config::Store& store = *shared;
  auto app = std::make_unique<App>(store, std::move(opts));
  ContextParts& p = app->parts();
  p.sharedStore = std::move(shared);
  p.th = ui::newTheme(app->context().settings().Theme);
  p.sampler->SetLogPath("");
  applySettings(*app);
  return app;
}

void refreshData(App& app) { app.parts().takeData(); }

void applySettings(App& app) {
  refreshData(app);
  Context& c = app.context();
  const config::Settings& s = c.settings();
  app.parts().th = ui::newTheme(s.Theme);
  style::ApplyGlyphSetting(s.Icons);
  app.parts().sampler->SetLogPath(s.MetricsLog ? metricsPath(c) : std::string());
  for (const ScreenDef& d : kScreens) {
    if (d.settingsApplied != nullptr) d.settingsApplied(c);
  }
}

Cmd App::Init() {
  // Start enters the start screen: a sampling one samples at once rather
  // than on the first tick, so the first frame has its sample. nextSample
  // stays zero, so the first tick takes the second sample and the
  // processes rank by CPU a second after start.
  const bool samples = screen == ScreenID::Dashboard || screen == ScreenID::System;
  if (samples) return Cmd::Batch({tick(*this), sampleNow(*this)});
  return tick(*this);
}

Cmd tick(const App& app) {
  // The closure holds a copy of the clock, never the model.
  return Cmd::After(kTick, [c = app.context().clockFn()] { return makeMsg(TickMsg{c()}); });
}

Cmd onTick(App& app) {
  Context& c = app.context();
  const SteadyTime now = c.steadyNow();
  const Toast& toast = app.parts().toast;
  if (!toast.text.empty() && now - toast.at > kToastLife) c.clearToast();
  std::vector<Cmd> next;
  next.push_back(tick(app));
  for (const ScreenDef& d : kScreens) {
    if (d.tick != nullptr) next.push_back(d.tick(c));
  }
  const int refresh = std::max(1, c.settings().RefreshSec);
  const bool samples = rowOf(app.screen).samples;
  if (samples && !app.sampling && (app.nextSample == SteadyTime{} || now >= app.nextSample)) {
    app.nextSample = now + std::chrono::seconds(refresh);
    next.push_back(sampleNow(app));
  }
  return Cmd::Batch(std::move(next));
}

Cmd sampleNow(App& app) {
  if (app.sampling) return {};
  app.sampling = true;
  return Cmd::Run([sampler = app.parts().sampler, target = app.context().monitored()](std::stop_token stop) {
    std::shared_ptr<const sysinfo::Snapshot> snap = sampler->Sample(target, stop);
    return makeMsg(MetricsMsg{std::move(snap), sampler->History(target.String())});
  });
}

void acceptMetrics(App& app, std::shared_ptr<const sysinfo::Snapshot> snap, sysinfo::HostHistory series) {
  app.sampling = false;
  Context& c = app.context();
  ContextParts& p = app.parts();
  // A sample of the host monitored before the last change is not shown
  // under the new one.
  if (snap && snap->Target != c.monitored().String()) return;
  p.snap = std::move(snap);
  p.series = std::move(series);
  if (!p.snap) return;
  const sysinfo::HealthReport health = p.snap->Health();
  const auto [level, changed] = p.sampler->AlertTransition(p.snap->Target, health.Level);
  if (changed) {
    if (level == sysinfo::Severity::Crit) {
      c.setToast(health.Findings.empty() ? std::string("system critical") : health.Findings.front().Text,
                 ToastKind::Err);
    } else if (level == sysinfo::Severity::Warn) {
      auto it = std::find_if(health.Findings.begin(), health.Findings.end(),
                             [](const sysinfo::Finding& f) { return f.Level == sysinfo::Severity::Warn; });
      c.setToast(it == health.Findings.end() ? std::string("system warning") : it->Text, ToastKind::Warn);
    }
  }
  if (p.snap->LogErr) {
    // Recording stops until the settings are next applied.
    p.sampler->SetLogPath("");
    c.setToast("metrics log stopped: " + p.snap->LogErr->text(), ToastKind::Err);
  }
}

Cmd monitorSaved(App& app, const std::string& name) {
  applySettings(app);
  app.parts().snap.reset();
  app.nextSample = SteadyTime{};
  app.context().setToast("monitoring " + name, ToastKind::OK);
  // The lists of the old host go (a unit or an interface picked from them
  // would be acted on at the new one); those shown are read again.
  std::vector<Cmd> cmds;
  cmds.push_back(sampleNow(app));
  for (const ScreenDef& d : kScreens) {
    if (d.hostChanged != nullptr) cmds.push_back(d.hostChanged(app.context()));
  }
  return Cmd::Batch(std::move(cmds));
}

Cmd cycleMonitor(App& app) { return cycleMonitorWith(app, false); }

Cmd App::Update(const Msg& msg) {
  App& app = *this;
  Context& c = ctx_;
  // A change saved since the last message (on the saving worker, whose
  // answer this may be) is what the handler acts on.
  refreshData(app);
  Cmd out = std::visit(
      Overloaded{
          [&](const KeyMsg& m) { return handleKey(app, m); },
          [&](const MouseMsg& m) {
            handleMouse(app, m);
            return Cmd{};
          },
          [&](const WindowSizeMsg& m) {
            parts_.w = m.width;
            parts_.h = m.height;
            app.ready = true;
            resizeStreams(c);
            return Cmd{};
          },
          [&](const TickMsg&) { return onTick(app); },
          [&](const MetricsMsg& m) {
            acceptMetrics(app, m.snap, m.series);
            return Cmd{};
          },
          [&](const StreamOpenedMsg& m) { return streamOpened(c, m); },
          [&](const StreamLinesMsg& m) { return streamLines(c, m); },
          [&](const StreamClosedMsg& m) { return streamClosed(c, m); },
          [&](const HandoverMsg& m) {
            if (m.err) c.setToast("terminal exited: " + m.err->text(), ToastKind::Warn);
            return openShell(app);
          },
          [&](const ToastMsg& m) {
            c.setToast(m.text, m.kind);
            return Cmd{};
          },
          [&](const SettingsSavedMsg& m) { return m.then ? m.then(c, m.what, m.err) : Cmd{}; },
          [&](const SaveMsg& m) { return m.write ? c.saveCmd(m.write) : Cmd{}; },
          [&](const ScreenMsg& m) {
            const ScreenDef& to = rowOf(m.to);
            return to.update != nullptr ? to.update(c, m) : Cmd{};
          },
      },
      msg.v);
  // And what the handler saved itself is drawn.
  refreshData(app);
  for (const ScreenDef& d : kScreens) {
    if (d.dataTaken != nullptr) d.dataTaken(c);
  }
  // Taken after the handler, so nothing it started lies after it.
  parts_.drawnAt = c.steadyNow();
  parts_.drawnWall = c.now();
  return out;
}

}  // namespace trel::tui
