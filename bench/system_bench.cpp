// The System screen's 120 x 40 frame of the demonstration data, true colour,
// with every sparkline's history full (240 values) so the panels draw their
// longest lines; the whole View, header, rail and status line included.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "demo_app.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "screens/system/system.hpp"

namespace {

using namespace trel;

struct Demo : trel::bench::DemoApp {
  Demo() {
    app->screen = tui::ScreenID::System;
    std::vector<double> temps, loads, cpu;
    for (int i = 0; i < 240; ++i) {
      temps.push_back(46 + (7 * i % 11) * 6.0 / 11);
      loads.push_back(0.2 + (5 * i % 13) * 0.5 / 13);
      cpu.push_back(4 + (3 * i % 17) * 18.0 / 17);
    }
    app->sampler->SeedHistory("local", temps, loads, cpu);
  }
};

void BM_SystemScreen120x40(benchmark::State& state) {
  static Demo d;
  for (auto _ : state) benchmark::DoNotOptimize(d.app->View());
}
BENCHMARK(BM_SystemScreen120x40)->Repetitions(9)->ReportAggregatesOnly(true);

// The wide layout (140 x 40), where all eight panels and the Services one show.
void BM_SystemScreenWide140x40(benchmark::State& state) {
  static Demo d;
  d.app->w = 140;
  for (auto _ : state) benchmark::DoNotOptimize(d.app->View());
}
BENCHMARK(BM_SystemScreenWide140x40)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
