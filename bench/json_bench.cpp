// Writing and reading a data file of the largest usual size: 500 history
// entries with 8 KB of output each (about 4 MB). Argument 0 uses typical
// device output (only line ends to escape), 1 output full of characters the
// writer escapes (quotes, < > &, tabs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_reader.hpp"

namespace {

// Appends port lines until at least 8192 bytes, then truncates to exactly 8192, which can cut the
// last line mid-way. The port number is line + seed % 7 by precedence: seed 9 starts at Gi1/0/2.
// The heavy line carries quotes, < > &, a tab and CR LF.
std::string sampleOutput(int seed, bool heavy) {
  std::string out;
  out.reserve(8192);
  int line = 0;
  while (out.size() < 8192) {
    const std::string port = "Gi1/0/" + std::to_string(line++ + seed % 7);
    if (heavy) {
      out += port + "  \"uplink\" <core> & 1000 Mbps\tfull\r\n";
    } else {
      out += port + "      uplink to core-2      connected    1   a-full  a-1000 10/100/1000BaseTX\r\n";
    }
  }
  out.resize(8192);
  return out;
}

// Both sets of 500 outputs are built together on the first call, whichever variant is asked for,
// and kept for the whole run.
const std::vector<std::string>& outputs(bool heavy) {
  static const auto make = [](bool h) {
    std::vector<std::string> v;
    for (int i = 0; i < 500; ++i) v.push_back(sampleOutput(i, h));
    return v;
  };
  static const std::vector<std::string> typical = make(false), escaped = make(true);
  return heavy ? escaped : typical;
}

std::string sampleDocument(bool heavy) {
  const std::vector<std::string>& outs = outputs(heavy);
  trel::base::JsonWriter w(true);
  w.BeginObject();
  // Top-level shape: docVersion 2, an empty devices array, null templates, then 500 history
  // entries.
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
    // Every ninth entry is an error: i = 0, 9, ..., 495, that is 56 of 500.
    w.Member("status", i % 9 == 0 ? "error" : "ok");
    w.Member("durationMs", int64_t{412} + i);
    w.Member("output", outs[static_cast<size_t>(i)]);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

// Both documents are built once on first use; the write benchmark compares its fresh output size
// against these.
const std::string& document(bool heavy) {
  static const std::string typical = sampleDocument(false), escaped = sampleDocument(true);
  return heavy ? escaped : typical;
}

void BM_WriteDataFile(benchmark::State& state) {
  const bool heavy = state.range(0) != 0;
  (void)outputs(heavy);
  for (auto _ : state) benchmark::DoNotOptimize(sampleDocument(heavy));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(document(heavy).size()));
}
BENCHMARK(BM_WriteDataFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_ParseDataFile(benchmark::State& state) {
  const std::string& doc = document(state.range(0) != 0);
  for (auto _ : state) {
    // A failed parse reports its error text and ends this benchmark run.
    auto r = trel::base::JsonDoc::Parse(doc);
    if (!r.ok()) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    // Read every history entry the way the store does.
    size_t bytes = 0;
    // Walks top-level members down to each history entry and sums the sizes of string-valued
    // fields only. durationMs is not a string and is skipped.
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
BENCHMARK(BM_ParseDataFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A byte of invalid UTF-8 makes the reader copy the text with U+FFFD first.
void BM_ParseInvalidUTF8(benchmark::State& state) {
  std::string doc = document(false);
  // The first "uplink" lies in entry 0's output, since no earlier key or value contains it.
  doc[doc.find("uplink")] = '\xff';
  // Only the parse's ok() result is kept, so the timing covers the parse itself.
  for (auto _ : state) benchmark::DoNotOptimize(trel::base::JsonDoc::Parse(doc).ok());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_ParseInvalidUTF8)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
