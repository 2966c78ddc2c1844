// Drawing the interface: a full 120 x 40 frame (header, rail, status line
// and a content area full of styled text), the model's own View, and the
// bytes the renderer writes after a one-row change.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "demo_app.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "term/render.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "ui/draw.hpp"
#include "root/layout.hpp"
#include "ui/theme.hpp"

namespace {

using namespace trel;

// The demonstration model at 120 x 40 on the Dashboard, true colour.
struct Demo : trel::bench::DemoApp {
  Demo() { app->setToast("theme dark · quiet charcoal", tui::ToastKind::OK); }
};

Demo& demo() {
  static Demo d;
  return d;
}

// A content area of w x h cells where every row mixes four styles.
std::string styledContent(const ui::Theme& th, int w, int h) {
  std::string body;
  for (int r = 0; r < h - 2; ++r) {
    std::string row = th.strong("row " + std::to_string(r)) + " " + th.muted("label") + " " +
                      th.good("running") + " " + th.faint("· a fairly long description of the unit " +
                                                          std::to_string(r * 37));
    body += (r ? "\n" : "") + row;
  }
  return th.box("Services", "24 units", body, w - 2, h, ui::Focus::On);
}

std::string fullFrame(const tui::App& app) {
  std::string out = tui::headerView(app) + "\n";
  out += ui::joinHorizontal({tui::railView(app), styledContent(*app.th, tui::paneWidth(app), app.h - 3)});
  out += "\n" + tui::statusView(app);
  return out;
}

void BM_FullFrame120x40(benchmark::State& state) {
  const tui::App& app = *demo().app;
  for (auto _ : state) benchmark::DoNotOptimize(fullFrame(app));
}
BENCHMARK(BM_FullFrame120x40);

void BM_ViewDashboard120x40(benchmark::State& state) {
  const tui::App& app = *demo().app;
  for (auto _ : state) benchmark::DoNotOptimize(app.View());
}
BENCHMARK(BM_ViewDashboard120x40);

// The renderer's bytes after one content row changed, against the bytes of
// that row: the counter "ratio" must stay at most 2.
void BM_RedrawOneRow(benchmark::State& state) {
  const tui::App& app = *demo().app;
  const std::string a = fullFrame(app);
  std::string b = a;
  const size_t at = b.find("row 17");
  b.replace(at, 6, "row XX");
  trel::term::Renderer r;
  (void)r.Render(a, 120, 40);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = r.Render(b, 120, 40).size();
    state.PauseTiming();
    (void)r.Render(a, 120, 40);
    state.ResumeTiming();
  }
  const size_t start = b.rfind('\n', at) + 1;
  const size_t end = b.find('\n', at);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(end - start);
}
BENCHMARK(BM_RedrawOneRow);

}  // namespace
