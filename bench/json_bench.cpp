// Writing and reading a data file of the largest usual size: 500 history
// entries with 8 KB of output each (about 4 MB).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"

namespace {

std::string sampleOutput(int seed) {
  std::string out;
  out.reserve(8192);
  int line = 0;
  while (out.size() < 8192 - 80) {
    out += "GigabitEthernet1/0/" + std::to_string(line++ + seed % 7) +
           "  up  up  \"uplink\" <core> & 1000 Mbps\tfull\r\n";
  }
  out.resize(8192, '.');
  return out;
}

const std::vector<std::string>& outputs() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 500; ++i) v.push_back(sampleOutput(i));
    return v;
  }();
  return all;
}

std::string sampleDocument() {
  trel::base::JsonWriter w(true);
  w.BeginObject();
  w.Member("docVersion", 2);
  w.Key("devices");
  w.BeginArray();
  w.EndArray();
  w.Key("templates");
  w.Null();
  w.Key("history");
  w.BeginArray();
  for (int i = 0; i < 500; ++i) {
    w.BeginObject();
    w.Member("time", "2026-12-15T20:11:27.123456789+01:00");
    w.Member("device", "core-" + std::to_string(i % 12));
    w.Member("host", "10.0.0." + std::to_string(i % 250) + ":22");
    w.Member("command", "show interfaces status");
    w.Member("source", "exec");
    w.Member("status", i % 9 == 0 ? "error" : "ok");
    w.Member("durationMs", int64_t{412} + i);
    w.Member("output", outputs()[static_cast<size_t>(i)]);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

const std::string& document() {
  static const std::string doc = sampleDocument();
  return doc;
}

void BM_WriteDataFile(benchmark::State& state) {
  (void)outputs();
  for (auto _ : state) benchmark::DoNotOptimize(sampleDocument());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document().size()));
}
BENCHMARK(BM_WriteDataFile)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ParseDataFile(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto r = trel::base::JsonDoc::Parse(doc);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    // Read every history entry the way the store does.
    size_t bytes = 0;
    auto top = r->root().Members("doc");
    for (auto& [key, value] : *top) {
      if (key != "history") continue;
      auto entries = value.Items("history");
      for (auto& entry : *entries) {
        auto fields = entry.Members("history");
        for (auto& [k, v] : *fields) {
          if (v.type() == trel::base::JsonType::kString) bytes += v.GetString(k)->size();
        }
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseDataFile)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ParseInvalidUTF8(benchmark::State& state) {
  std::string doc = document();
  doc[doc.find("uplink")] = '\xff';  // forces the replacement copy
  for (auto _ : state) benchmark::DoNotOptimize(trel::base::JsonDoc::Parse(doc).ok());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseInvalidUTF8)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
