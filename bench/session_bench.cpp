// Device output through the interface: 100,000 lines taken by the pump in
// batches, appended to the Terminal screen's ring with the pager and prompt
// checks and one frame drawn per batch; and the Terminal frame alone at
// 120 x 40.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "demo_app.hpp"
#include "base/chan.hpp"
#include "style/ansi.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "root/layout.hpp"
#include "app/streams.hpp"

namespace {

using namespace trel;

constexpr int kLines = 100000;

// A session whose line queue the benchmark fills; writes go nowhere.
class FedSession final : public sshx::Session {
 public:
  base::Status Close() override {
    lines_.Close();
    return base::Status::Ok();
  }
  std::optional<base::Error> Err() override { return std::nullopt; }
  std::string Fingerprint() override { return "bench"; }
  base::Chan<sshx::Line>& Lines() override { return lines_; }
  base::Status Resize(int, int) override { return base::Status::Ok(); }
  base::Status Send(std::string_view) override { return base::Status::Ok(); }
  base::Status SendBytes(std::string_view) override { return base::Status::Ok(); }

 private:
  base::Chan<sshx::Line> lines_{static_cast<size_t>(kLines)};
};

struct Demo : trel::bench::DemoApp {
  Demo() : DemoApp(120, 40, false) {}
};

void BM_PumpRingFrame(benchmark::State& state) {
  Demo d;
  const std::vector<sshx::Line> sample = tui::demoLines(200);
  config::Device dev;
  dev.Name = "core-1";
  dev.Host = "10.0.0.1";
  dev.Type = "network";
  int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto sess = std::make_shared<FedSession>();
    for (int i = 0; i < kLines; ++i) (void)sess->Lines().TrySend(sample[static_cast<size_t>(i) % sample.size()]);
    sess->Lines().Close();
    tui::Cmd c = tui::connectDevice(*d.app, dev);  // its dial is never run
    const tui::StreamID id = d.app->nextID;
    c = d.app->Update(tui::Msg{tui::StreamOpenedMsg{id, dev, sess, std::nullopt}});
    state.ResumeTiming();
    for (;;) {
      // The queue is full and closed before the pump reads it: every take
      // gives a message, the last one the end.
      tui::MsgPtr m = c.pumps().at(0).take();
      const bool end = std::holds_alternative<tui::StreamClosedMsg>(m->v);
      c = d.app->Update(*m);
      if (end) break;
      benchmark::DoNotOptimize(d.app->View());
    }
    lines += kLines;
  }
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PumpRingFrame)->Unit(benchmark::kMillisecond);

void BM_TerminalFrame120x40(benchmark::State& state) {
  Demo d;
  config::Device dev;
  dev.Name = "core-1";
  dev.Host = "10.0.0.1";
  dev.User = "netops";
  dev.Type = "network";
  d.app->session = tui::newSessionScreen(dev, 5000);
  d.app->session->state = tui::SessionState::kConnected;
  (void)tui::appendLines(*d.app, *d.app->session, tui::demoLines(220));
  d.app->screen = tui::ScreenID::Terminal;
  const bool whole = state.range(0) == 1;
  for (auto _ : state) {
    if (whole) {
      benchmark::DoNotOptimize(d.app->View());
    } else {
      benchmark::DoNotOptimize(tui::terminalView(*d.app, d.app->session.get(), 94, 37));
    }
  }
}
// 0: the Terminal screen's box; 1: the whole frame with header, rail and status line.
BENCHMARK(BM_TerminalFrame120x40)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
