// The History screen over a full history (1,000 entries, the store's bound):
// one key press and the frame after it, moving in the list and typing into
// the filter; and the CSV export of 1,000 entries with 8 KB output each.
//   build/bench/bench/bench_history --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/datafile.hpp"
#include "config/store.hpp"
#include "root/app.hpp"
#include "screens/history/history.hpp"

namespace {

using namespace trel;

std::vector<config::HistoryEntry> entries(size_t outputBytes, int count = 1000) {
  std::vector<config::HistoryEntry> list;
  const char* devs[] = {"core-1", "sw-2", "pi-lab", "edge-fw"};
  const char* srcs[] = {"exec", "batch", "template:daily-health", "manual"};
  for (int i = 0; i < count; ++i) {
    config::HistoryEntry e;
    e.Time.unix_nanos = (1'800'000'000LL + i * 60) * 1'000'000'000LL;
    e.Device = devs[i % 4];
    e.Host = "10.0.0." + std::to_string(i % 4 + 1);
    e.Command = i % 7 == 0 ? "show run | include a,b" : "show interfaces status";
    e.Source = srcs[i % 4];
    e.Status = i % 9 == 0 ? "error" : "ok";
    e.DurationMS = 412 + i;
    e.Output = std::string(outputBytes, 'x');
    list.push_back(std::move(e));
  }
  return list;
}

// A store directory holding the given history, and a model on it.
struct Fixture {
  explicit Fixture(size_t outputBytes) {
    char tmpl[] = "/tmp/trel-bench-hist-XXXXXX";
    dir = ::mkdtemp(tmpl);
    config::Data d;
    d.History = entries(outputBytes);
    d.HistorySet = true;
    std::ofstream(dir + "/data.json") << config::EncodeData(d);
    auto opened = config::Store::Open(dir);
    if (!opened.ok()) {
      std::fprintf(stderr, "store: %s\n", opened.error().text().c_str());
      std::exit(1);
    }
    store = std::move(*opened);
    app = tui::newApp(*store);
    (void)app->Update(tui::Msg{tui::WindowSizeMsg{120, 40}});
    app->screen = tui::ScreenID::History;
  }
  ~Fixture() { (void)std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<tui::App> app;
};

tui::Msg key(const char* name, const char* text = "") { return tui::Msg{tui::KeyMsg{name, text, false, false}}; }

void BM_HistoryKeyAndFrame(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  bool down = true;
  for (auto _ : state) {
    (void)f.app->Update(key(down ? "j" : "k"));
    down = !down;
    benchmark::DoNotOptimize(f.app->View());
  }
}
BENCHMARK(BM_HistoryKeyAndFrame)->Arg(200)->Arg(8192)->Repetitions(10)->Unit(benchmark::kMicrosecond);

void BM_HistoryFilterKeyAndFrame(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  (void)f.app->Update(key("/"));
  int typed = 0;
  for (auto _ : state) {
    if (typed < 3) {
      (void)f.app->Update(key("b", "b"));
      ++typed;
    } else {
      for (int i = 0; i < 3; ++i) (void)f.app->Update(key("backspace"));
      typed = 0;
    }
    benchmark::DoNotOptimize(f.app->View());
  }
}
BENCHMARK(BM_HistoryFilterKeyAndFrame)->Arg(200)->Arg(8192)->Repetitions(10)->Unit(benchmark::kMicrosecond);

void BM_HistoryCSV(benchmark::State& state) {
  const std::vector<config::HistoryEntry> list = entries(8192);
  for (auto _ : state) benchmark::DoNotOptimize(tui::historyCSV(list));
}
BENCHMARK(BM_HistoryCSV)->Repetitions(10)->Unit(benchmark::kMillisecond);

// The JSON export's bytes for n entries of 8 KB, as the export job makes
// them from the rows shown: its cost should grow with n, no faster.
void BM_HistoryJSON(benchmark::State& state) {
  const std::vector<config::HistoryEntry> list = entries(8192, static_cast<int>(state.range(0)));
  std::vector<const config::HistoryEntry*> rows;
  for (const auto& e : list) rows.push_back(&e);
  for (auto _ : state) benchmark::DoNotOptimize(tui::historyJSON(rows));
}
BENCHMARK(BM_HistoryJSON)->Arg(100)->Arg(1000)->Arg(5000)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The same text as the export job makes it: piece by piece, each handed to
// the file before the next is made.
void BM_HistoryJSONPieces(benchmark::State& state) {
  const std::vector<config::HistoryEntry> list = entries(8192, static_cast<int>(state.range(0)));
  std::vector<const config::HistoryEntry*> rows;
  for (const auto& e : list) rows.push_back(&e);
  for (auto _ : state) {
    size_t bytes = 0;
    (void)config::EncodeHistoryTo(rows, [&](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
      return base::Status{};
    });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_HistoryJSONPieces)->Arg(100)->Arg(1000)->Arg(5000)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The whole export as the user starts it: the key on the loop, then the
// worker's job writing and syncing a new file (removed between rounds).
void BM_HistoryExportKeyToFile(benchmark::State& state) {
  Fixture f(8192);
  const std::string format = state.range(0) == 0 ? "csv" : "json";
  for (auto _ : state) {
    tui::Cmd c = f.app->Update(key(format == "csv" ? "e" : "E"));
    if (c.jobs().size() != 1) {
      state.SkipWithError("no export job");
      return;
    }
    tui::MsgPtr m = c.jobs()[0](std::stop_token{});
    state.PauseTiming();
    (void)f.app->Update(*m);
    if (f.app->toast.text.rfind("exported ", 0) != 0) {
      state.SkipWithError(f.app->toast.text.c_str());
      return;
    }
    std::remove(f.app->toast.text.substr(9).c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HistoryExportKeyToFile)->Arg(0)->Arg(1)->Repetitions(10)->Unit(benchmark::kMillisecond);

}  // namespace
