// The demonstration model the interface benchmarks draw: true colour, the
// unicode glyphs, the demonstration store, ready at w x h as after the first
// window-size message; with the demonstration sample unless told otherwise.
#pragma once

#include <memory>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"

namespace trel::bench {

struct DemoApp {
  explicit DemoApp(int w = 120, int h = 40, bool sample = true) {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::ForceGlyphs("unicode");
    demo = tui::demoStore();
    app = tui::newApp(*demo.store);
    app->w = w;
    app->h = h;
    app->ready = true;
    app->env = tui::demoEnvironment();
    if (sample) app->snap = tui::demoSnapshot("local");
  }
  ~DemoApp() { demo.cleanup(); }
  DemoApp(const DemoApp&) = delete;
  DemoApp& operator=(const DemoApp&) = delete;

  tui::DemoStore demo;
  std::unique_ptr<tui::App> app;
};

}  // namespace trel::bench
