// Opening and saving the store with a full history: 500 entries of 8 KB of
// output each (a data file of about 4 MB) and a few devices with secrets.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "config/datafile.hpp"
#include "config/store.hpp"

namespace {

using trel::config::Store;

std::string sampleOutput(int seed) {
  std::string out;
  out.reserve(8192);
  int line = 0;
  while (out.size() < 8192 - 80) {
    out += "GigabitEthernet1/0/" + std::to_string(line++ + seed % 7) +
           "  up  up  \"uplink\" <core> & 1000 Mbps\tfull\n";
  }
  out.resize(8192, '.');
  return out;
}

trel::config::HistoryEntry historyEntry(int i) {
  trel::config::HistoryEntry e;
  e.Time = trel::base::Now();
  e.Device = "sw" + std::to_string(i % 20);
  e.Host = "10.0.0." + std::to_string(i % 20) + ":22";
  e.Command = "show interfaces status";
  e.Source = "exec";
  e.Status = "ok";
  e.DurationMS = 120 + i;
  e.Output = sampleOutput(i);
  return e;
}

// One directory for the whole run, filled once and removed at exit. The
// file is written whole through the encoder (500 saves through AddHistory
// would take long); one save then seals the device secrets.
class BenchDir {
 public:
  BenchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trel-store-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    trel::config::Data data;
    for (int i = 0; i < 20; ++i) {
      trel::config::Device d;
      d.Name = "sw" + std::to_string(i);
      d.Host = "10.0.0." + std::to_string(i);
      d.Secret = "password-" + std::to_string(i);
      data.Devices.push_back(d);
    }
    data.HistorySet = true;
    for (int i = 0; i < 500; ++i) data.History.push_back(historyEntry(i));
    std::ofstream(path_ + "/data.json", std::ios::binary) << trel::config::EncodeData(data);
    auto s = Store::Open(path_);
    if (!s.ok() || !(*s)->Save().ok()) std::abort();
    store_ = std::move(*s);
  }
  ~BenchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  Store& store() { return *store_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::unique_ptr<Store> store_;
};

BenchDir& benchDir() {
  static BenchDir dir;
  return dir;
}

void BM_StoreOpen(benchmark::State& state) {
  const std::string dir = benchDir().path();
  for (auto _ : state) {
    auto s = Store::Open(dir);
    if (!s.ok()) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(dir + "/data.json"));
}
BENCHMARK(BM_StoreOpen)->Unit(benchmark::kMillisecond);

void BM_StoreSave(benchmark::State& state) {
  Store& s = benchDir().store();
  for (auto _ : state) {
    auto st = s.Save();
    if (!st.ok()) state.SkipWithError(st.error().text().c_str());
  }
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);

// An accessor on an unchanged file: the look at the file's stamp that lets
// it see other processes' saves, and the copy.
void BM_StoreDevices(benchmark::State& state) {
  Store& s = benchDir().store();
  for (auto _ : state) benchmark::DoNotOptimize(s.Devices());
}
BENCHMARK(BM_StoreDevices)->Unit(benchmark::kMicrosecond);

// The byte form alone, without sealing or the file system, to tell the
// writer's share of a save from the write and sync.
void BM_EncodeData(benchmark::State& state) {
  trel::config::Data data;
  data.Settings = benchDir().store().GetSettings();
  data.Devices = benchDir().store().Devices();
  data.History = benchDir().store().History();
  data.HistorySet = true;
  for (auto _ : state) benchmark::DoNotOptimize(trel::config::EncodeData(data));
}
BENCHMARK(BM_EncodeData)->Unit(benchmark::kMillisecond);

// A directory whose data file holds n history entries of 8 KB and
// maxHistory n (at least 1), so that a history change keeps it at n; it
// goes at the end of the benchmark.
class ChangeDir {
 public:
  explicit ChangeDir(int n) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "trel-store-change-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
    trel::config::Data data;
    data.Settings.MaxHistory = n > 0 ? n : 1;
    data.HistorySet = n > 0;
    for (int i = 0; i < n; ++i) data.History.push_back(historyEntry(i));
    std::ofstream(path_ + "/data.json", std::ios::binary) << trel::config::EncodeData(data);
  }
  ~ChangeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  double bytes() const { return static_cast<double>(std::filesystem::file_size(path_ + "/data.json")); }

 private:
  std::string path_;
};

// One change (what each exec does: an 8 KB result put first in the history)
// with n entries of 8 KB already held: the cost of a change as the history
// fills.
void BM_StoreChange(benchmark::State& state) {
  ChangeDir dir(static_cast<int>(state.range(0)));
  {
    auto s = Store::Open(dir.path());
    if (!s.ok()) std::abort();
    int i = 0;
    for (auto _ : state) {
      auto st = (*s)->AddHistory(historyEntry(i++));
      if (!st.ok()) state.SkipWithError(st.error().text().c_str());
    }
  }
  state.counters["bytes"] = dir.bytes();
}
BENCHMARK(BM_StoreChange)->Arg(0)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// What one command does with the store: open it (read and decode the
// file), add its result and save.
void BM_StoreCommand(benchmark::State& state) {
  ChangeDir dir(static_cast<int>(state.range(0)));
  int i = 0;
  for (auto _ : state) {
    auto s = Store::Open(dir.path());
    if (!s.ok()) std::abort();
    auto st = (*s)->AddHistory(historyEntry(i++));
    if (!st.ok()) state.SkipWithError(st.error().text().c_str());
  }
  state.counters["bytes"] = dir.bytes();
}
BENCHMARK(BM_StoreCommand)->Arg(0)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// A device change while the interface holds the document (a frame's
// snapshot): what it costs beside the history it leaves alone.
void BM_StoreDeviceChange(benchmark::State& state) {
  ChangeDir dir(static_cast<int>(state.range(0)));
  {
    auto s = Store::Open(dir.path());
    if (!s.ok()) std::abort();
    trel::config::Device d;
    d.Name = "edge";
    d.Host = "10.0.1.1";
    int i = 0;
    for (auto _ : state) {
      const auto held = (*s)->Snapshot();
      d.Notes = std::to_string(i++);
      auto st = (*s)->UpsertDevice(d);
      if (!st.ok()) state.SkipWithError(st.error().text().c_str());
    }
  }
  state.counters["bytes"] = dir.bytes();
}
BENCHMARK(BM_StoreDeviceChange)->Arg(0)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
