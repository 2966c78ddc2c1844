// The host screens' 120 x 40 frames with full lists: 400 units on the
// Services screen, 1,000 output lines on the Tools screen, 40 networks on the
// Network screen, true colour.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "demo_app.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "screens/tools/tools.hpp"

namespace {

using namespace trel;

struct Model : trel::bench::DemoApp {
  explicit Model(tui::ScreenID screen) { app->screen = screen; }
};

void BM_ServicesFrame400Units(benchmark::State& state) {
  Model m(tui::ScreenID::Services);
  const auto base = tui::demoServices();
  for (int i = 0; i < 400; ++i) {
    sysinfo::Service s = base[static_cast<size_t>(i) % base.size()];
    s.Unit = "unit-" + std::to_string(i) + ".service";
    m.app->services.list.push_back(s);
  }
  m.app->services.loaded = true;
  m.app->services.cursor = 200;
  m.app->w = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(m.app->View());
}
BENCHMARK(BM_ServicesFrame400Units)->Arg(120)->Arg(140)->Unit(benchmark::kMicrosecond);

void BM_ToolsFrame1000Lines(benchmark::State& state) {
  Model m(tui::ScreenID::Tools);
  std::vector<std::string> lines;
  for (int i = 0; i < 1000; ++i) lines.push_back("64 bytes from 192.168.1.6: icmp_seq=" + std::to_string(i) + " ttl=64 time=2.41 ms");
  m.app->tools->out.set(lines);
  m.app->tools->command = "ping -c 4 -w 8 -n 192.168.1.6";
  m.app->w = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(m.app->View());
}
BENCHMARK(BM_ToolsFrame1000Lines)->Arg(120)->Arg(140)->Unit(benchmark::kMicrosecond);

void BM_NetworkFrame40Networks(benchmark::State& state) {
  Model m(tui::ScreenID::Network);
  tui::seedDemo(*m.app->network);
  const auto base = tui::demoWifi();
  m.app->network->wifi.clear();
  for (int i = 0; i < 40; ++i) {
    sysinfo::WifiNetwork n = base[static_cast<size_t>(i) % base.size()];
    n.SSID += "-" + std::to_string(i);
    n.InUse = i == 0;
    m.app->network->wifi.push_back(n);
  }
  m.app->network->focus = 1;
  m.app->network->wifiCursor = 20;
  for (auto _ : state) benchmark::DoNotOptimize(m.app->View());
}
BENCHMARK(BM_NetworkFrame40Networks)->Unit(benchmark::kMicrosecond);

// From a running tool's first output line to a frame that shows it: the
// line carries the wall-clock time it was written (date +%s%N), and the
// stream, the line wait on a worker thread, the update and the whole View
// follow as in the interface. Reported as manual time per iteration.
void BM_ToolFirstLineOnScreen(benchmark::State& state) {
  Model m(tui::ScreenID::Tools);
  m.app->w = 140;  // wide enough for the Output box
  const sysinfo::Target local{"local", std::nullopt};
  for (auto _ : state) {
    auto st = sysinfo::OpenStream(local, "date +%s%N; sleep 5", std::chrono::seconds(10));
    if (!st.ok()) {
      state.SkipWithError(st.error().text().c_str());
      break;
    }
    tui::ToolsScreen& s = *m.app->tools;
    s.running = true;
    const int run = ++s.run;
    tui::Cmd wait = m.app->Update(tui::Msg{tui::ToolStartedMsg{run, *st, "date +%s%N", std::nullopt}});
    if (wait.jobs().size() != 1) {
      state.SkipWithError("no line wait");
      break;
    }
    tui::MsgPtr msg;
    std::thread worker([&] { msg = wait.jobs().front()(std::stop_token{}); });
    worker.join();
    const auto* own = msg ? std::get_if<tui::ScreenMsg>(&msg->v) : nullptr;
    const auto* body = own ? tui::bodyOf<screens::tools::Msg>(*own) : nullptr;
    const auto* line = body ? std::get_if<tui::ToolLineMsg>(body) : nullptr;
    if (line == nullptr || line->lines.empty()) {
      state.SkipWithError("no line");
      break;
    }
    (void)m.app->Update(*msg);
    const std::string frame = m.app->View();
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (frame.find(line->lines.front()) == std::string::npos) {
      state.SkipWithError("line not drawn");
      break;
    }
    state.SetIterationTime(static_cast<double>(now - std::stoll(line->lines.front())) / 1e9);
    (*st)->Stop();
    s.stream.reset();
  }
}
BENCHMARK(BM_ToolFirstLineOnScreen)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
