// The inventory screens drawn at 120 x 40 from a store of 500 devices and
// 200 templates, and one key press of the Devices search over them.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <iterator>
#include <string>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "screens/devices/devices.hpp"
#include "root/layout.hpp"
#include "app/msg.hpp"

namespace {

using namespace trel;

// Starts from tui::demoStore(), adds 500 devices and 200 templates through the store, then builds
// a model on that store. The colour profile and glyph set are fixed first, so every frame is drawn
// in true colour with unicode glyphs.
struct Big {
  Big() {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::ForceGlyphs("unicode");
    demo = tui::demoStore();
    for (int i = 0; i < 500; ++i) {
      config::Device d;
      d.Name = fmt::format("dev-{:03d}", i);
      d.Host = fmt::format("10.1.{}.{}", i / 250, i % 250);
      d.Protocol = i % 3 == 0 ? "telnet" : "ssh";
      d.Type = i % 2 == 0 ? "network" : "server";
      d.User = "ops";
      d.Category = i % 5 == 0 ? "core" : "access";
      (void)demo.store->UpsertDevice(d);
    }
    for (int i = 0; i < 200; ++i) {
      config::Template t;
      t.Name = fmt::format("tmpl-{:03d}", i);
      t.Commands = {"show version", "show interfaces status"};
      (void)demo.store->UpsertTemplate(t);
    }
    // The model is made after all upserts, so it sees the full store. Its size, ready flag,
    // environment and snapshot are set directly, with no size message.
    app = tui::newApp(*demo.store);
    app->w = 120;
    app->h = 40;
    app->ready = true;
    app->env = tui::demoEnvironment();
    app->snap = tui::demoSnapshot("local");
  }
  // Removes whatever tui::demoStore() set up, when the static instance is destroyed at exit.
  ~Big() { demo.cleanup(); }
  tui::DemoStore demo;
  std::unique_ptr<tui::App> app;
};

// One instance is built on first call, so its cost falls outside every timed loop. All benchmarks
// here share and change this same model.
Big& big() {
  static Big b;
  return b;
}

// Switches the shared model's screen, then times only View.
void screenFrame(benchmark::State& state, tui::ScreenID s) {
  Big& b = big();
  b.app->screen = s;
  for (auto _ : state) benchmark::DoNotOptimize(b.app->View());
}

void BM_DashboardFrame(benchmark::State& st) { screenFrame(st, tui::ScreenID::Dashboard); }
void BM_DevicesFrame(benchmark::State& st) { screenFrame(st, tui::ScreenID::Devices); }
void BM_TemplatesFrame(benchmark::State& st) { screenFrame(st, tui::ScreenID::Templates); }
void BM_SettingsFrame(benchmark::State& st) { screenFrame(st, tui::ScreenID::Settings); }

// The filter one key press in the search runs over the 500 devices.
void BM_DevicesFilterKey(benchmark::State& state) {
  Big& b = big();
  // Only deviceMatches with the literal "core" is timed, inside the store's Read callback.
  b.app->devices.query = "core";
  for (auto _ : state) {
    b.app->store.Read([&](const config::Data& d) { benchmark::DoNotOptimize(tui::deviceMatches(d.Devices, "core")); });
  }
}

// A key typed into the search and the frame drawn after it: what the user
// waits for on each key.
void BM_DevicesSearchKeyAndFrame(benchmark::State& state) {
  Big& b = big();
  b.app->screen = tui::ScreenID::Devices;
  b.app->devices.query.clear();
  b.app->devices.search = true;
  // Four letters build "core" and four backspaces empty it again, so the query is back to empty
  // every 8 iterations.
  const char* keys[] = {"c", "o", "r", "e", "backspace", "backspace", "backspace", "backspace"};
  size_t i = 0;
  for (auto _ : state) {
    const char* k = keys[i++ % std::size(keys)];
    // One-character names are sent with themselves as text; "backspace" is sent with empty text.
    const bool typed = k[1] == '\0';
    benchmark::DoNotOptimize(b.app->Update(tui::Msg{tui::KeyMsg{k, typed ? k : "", false, false}}));
    benchmark::DoNotOptimize(b.app->View());
  }
  // Leaves the shared model with search off and an empty query.
  b.app->devices.search = false;
  b.app->devices.query.clear();
}

BENCHMARK(BM_DashboardFrame);
BENCHMARK(BM_DevicesFrame);
BENCHMARK(BM_TemplatesFrame);
BENCHMARK(BM_SettingsFrame);
BENCHMARK(BM_DevicesFilterKey);
BENCHMARK(BM_DevicesSearchKeyAndFrame);

}  // namespace
