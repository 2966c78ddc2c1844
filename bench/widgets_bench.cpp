// The scroll-back ring under a busy session and the text view's search.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "base/time.hpp"
#include "style/ansi.hpp"
#include "sshx/types.hpp"
#include "ui/ring.hpp"
#include "ui/textview.hpp"

namespace {

// Parsed device lines as a session's assembler hands them over: plain and
// coloured text with their styled runs.
std::vector<trel::sshx::Line> parsedLines(int n) {
  std::vector<trel::sshx::Line> out;
  out.reserve(static_cast<size_t>(n));
  const trel::base::Time at = trel::base::Now();
  for (int i = 0; i < n; ++i) {
    std::string raw = i % 3 == 0 ? "\x1b[32mGi1/0/" + std::to_string(i % 48) + "\x1b[0m is up, line protocol is up"
                                 : "  5 minute input rate " + std::to_string(i) + " bits/sec, 2 packets/sec";
    trel::sshx::Line l;
    l.Time = at;
    l.Segs = trel::style::ParseANSI(raw);
    for (const auto& s : l.Segs) l.Raw += s.Text;
    out.push_back(std::move(l));
  }
  return out;
}

size_t heapInUse() { return mallinfo2().uordblks; }

// 100,000 lines through a 4,000-line ring. The lines are made outside the
// timing and moved in, as the pump hands them over.
void BM_RingPush100k(benchmark::State& state) {
  constexpr int kLines = 100000;
  const std::vector<trel::sshx::Line> source = parsedLines(kLines);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<trel::sshx::Line> batch = source;
    trel::ui::Ring r(4000);
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) r.push(std::move(batch[static_cast<size_t>(i)]));
    benchmark::DoNotOptimize(r.at(0));
    state.PauseTiming();
    // The source copy is freed outside the timing (its 100,000 slots would
    // otherwise be unmapped inside it).
    batch.clear();
    batch.shrink_to_fit();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RingPush100k)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// Memory once the ring is full, pushing 100,000 more: it must not grow
// (the heap in use is compared before and after).
void BM_RingMemoryFlat(benchmark::State& state) {
  const std::vector<trel::sshx::Line> source = parsedLines(4000);
  trel::ui::Ring r(4000);
  for (const auto& l : source) r.push(l);
  const size_t full = heapInUse();
  size_t i = 0;
  for (auto _ : state) {
    r.push(source[i++ % source.size()]);
  }
  state.counters["heap_growth_KiB"] =
      (static_cast<double>(heapInUse()) - static_cast<double>(full)) / 1024.0;
}
BENCHMARK(BM_RingMemoryFlat)->Iterations(100000);

// A 4-byte query over a full text view of 20,000 tool-output lines.
void BM_TextViewSearch20k(benchmark::State& state) {
  trel::ui::TextView v;
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; ++i) {
    lines.push_back("64 bytes from 10.0.0." + std::to_string(i % 250) + ": icmp_seq=" + std::to_string(i) +
                    " ttl=64 time=0." + std::to_string(i % 97) + " ms");
  }
  v.append(lines);
  int hits = 0;
  for (auto _ : state) {
    v.setQuery(state.iterations() % 2 == 0 ? "SEQ=" : "seq=");
    hits = static_cast<int>(v.hits.size());
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = hits;
}
BENCHMARK(BM_TextViewSearch20k)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
