// The drawing helpers a frame calls hundreds of times: a full-size panel of
// styled text and the cut of one styled line. Run with repetitions to read
// medians: bench_draw --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace {

namespace ui = trel::ui;

// 35 body rows of styled text, a little wider than the box so every row is
// cut, as a process table or a tool's output would be.
std::string bodyText(const ui::Theme& th) {
  std::string body;
  for (int i = 0; i < 35; ++i) {
    if (i > 0) body += '\n';
    body += th.muted("  " + std::to_string(1000 + i) + "  ");
    body += th.text("sshd: netops@pts/" + std::to_string(i) + " \u00b7 ");
    body += th.good("running");
    body += th.faint(" 0.4% cpu \u00b7 12.5 MiB \u00b7 started 3 days ago \u00b7 a long command line goes on here");
  }
  return body;
}

void BM_Box118x37(benchmark::State& state) {
  trel::style::SetColorProfile(trel::style::Profile::kTrueColor);
  (void)trel::style::SetGlyphs("unicode");
  const ui::ThemePtr th = ui::newTheme("nord");  // paints panels: the costlier kind
  const std::string body = bodyText(*th);
  for (auto _ : state) {
    std::string box = th->box("Processes", "top 35 by cpu", body, 116, 37, ui::Focus::On);
    benchmark::DoNotOptimize(box);
  }
}
BENCHMARK(BM_Box118x37);

void BM_SafeTruncStyled200(benchmark::State& state) {
  trel::style::SetColorProfile(trel::style::Profile::kTrueColor);
  const ui::ThemePtr th = ui::newTheme("nord");
  std::string line = th->good("Gi1/0/1") + "  up  " + th->muted("connected") + "  1000baseTX  a-1G  " +
                     th->strong("uplink to core") + th->faint(" \u00b7 vlan 10,20,30");
  while (line.size() < 200) line += 'x';
  line.resize(200);
  for (auto _ : state) {
    std::string cut = ui::safeTruncStyled(line, 60);
    benchmark::DoNotOptimize(cut);
  }
  state.SetLabel(std::to_string(line.size()) + " bytes");
}
BENCHMARK(BM_SafeTruncStyled200);

}  // namespace
