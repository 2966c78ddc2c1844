// The terminal runtime's hot paths: drawing a whole frame, redrawing after
// a one-row change, and decoding a burst of typed keys.
#include <benchmark/benchmark.h>

#include <string>

#include "term/input.hpp"
#include "term/render.hpp"

namespace {

constexpr int kWidth = 120;
constexpr int kHeight = 40;

// One styled row as the screens draw it: a rail cell, coloured runs with
// unicode box drawing and a meter, padded to the full width.
std::string styledRow(int i) {
  std::string row = "\x1b[38;2;136;192;208m\x1b[48;2;46;52;64m │ \x1b[0m";
  row += "\x1b[1;38;2;235;203;139mGigabitEthernet1/0/" + std::to_string(i % 48) + "\x1b[0m ";
  row += "\x1b[38;2;163;190;140mup\x1b[0m · \x1b[2m5 min rate 1000 bits/sec\x1b[0m ";
  row += "\x1b[38;2;191;97;106m████████\x1b[38;2;76;86;106m░░░░░░░░\x1b[0m ";
  row += "\x1b[38;2;216;222;233mrow " + std::to_string(i) + " end of the content area text\x1b[0m";
  row += std::string(30, ' ');
  row += "\x1b[38;2;136;192;208m│\x1b[0m";
  return row;
}

std::string frame(int changed = -1) {
  std::string view;
  for (int i = 0; i < kHeight; ++i) {
    view += i == changed ? styledRow(i + 1000) : styledRow(i);
    if (i + 1 < kHeight) view += '\n';
  }
  return view;
}

void BM_RenderFullFrame(benchmark::State& state) {
  const std::string view = frame();
  trel::term::Renderer r;
  size_t bytes = 0;
  for (auto _ : state) {
    r.Invalidate();
    std::string out = r.Render(view, kWidth, kHeight);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderFullFrame)->Unit(benchmark::kMicrosecond);

// The whole frame rebuilt and diffed after one row changed, as after every
// message: the bytes written against that row's own bytes.
void BM_RenderOneRowChange(benchmark::State& state) {
  const std::string a = frame(), b = frame(17);
  const std::string rowBytes = trel::term::ClipRow(styledRow(17 + 1000), kWidth);
  trel::term::Renderer r;
  (void)r.Render(a, kWidth, kHeight);
  size_t bytes = 0;
  bool flip = false;
  for (auto _ : state) {
    std::string out = r.Render(flip ? a : b, kWidth, kHeight);
    flip = !flip;
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["row_bytes"] = static_cast<double>(rowBytes.size());
  state.counters["ratio"] = static_cast<double>(bytes) / static_cast<double>(rowBytes.size());
}
BENCHMARK(BM_RenderOneRowChange)->Unit(benchmark::kMicrosecond);

void BM_RenderUnchanged(benchmark::State& state) {
  const std::string view = frame();
  trel::term::Renderer r;
  (void)r.Render(view, kWidth, kHeight);
  for (auto _ : state) {
    std::string out = r.Render(view, kWidth, kHeight);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RenderUnchanged)->Unit(benchmark::kMicrosecond);

void BM_DecodeTypedBurst(benchmark::State& state) {
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += "show interfaces é\x1b[A\x1b[<64;10;5M\r";
  for (auto _ : state) {
    trel::term::Decoder d;
    auto ev = d.Feed(burst, trel::term::Decoder::Clock::time_point{});
    benchmark::DoNotOptimize(ev);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(burst.size()));
}
BENCHMARK(BM_DecodeTypedBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
