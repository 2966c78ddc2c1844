// Escape handling of one typical coloured switch line: our StripANSI and
// ParseANSI together, against libvterm fed the same bytes as the cost a full
// terminal emulator reaches.
#include <benchmark/benchmark.h>

#include <string_view>

#include "style/ansi.hpp"

#ifdef TREL_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr std::string_view kLine =
    "\x1b[32mGi1/0/1\x1b[0m  up  connected  1000baseTX  a-1G  \x1b[1muplink\x1b[0m";

// Runs both calls on the same input each iteration, so its time is roughly the sum of the two
// single-call benchmarks below.
void BM_StripAndParse(benchmark::State& state) {
  for (auto _ : state) {
    auto raw = trel::style::StripANSI(kLine);
    auto segs = trel::style::ParseANSI(kLine);
    benchmark::DoNotOptimize(raw);
    benchmark::DoNotOptimize(segs);
  }
  // Counts kLine once per iteration even though it is scanned twice, keeping bytes per second
  // comparable with the libvterm run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_StripAndParse);

void BM_StripANSI(benchmark::State& state) {
  for (auto _ : state) {
    auto raw = trel::style::StripANSI(kLine);
    benchmark::DoNotOptimize(raw);
  }
}
BENCHMARK(BM_StripANSI);

void BM_ParseANSI(benchmark::State& state) {
  for (auto _ : state) {
    auto segs = trel::style::ParseANSI(kLine);
    benchmark::DoNotOptimize(segs);
  }
}
BENCHMARK(BM_ParseANSI);

#ifdef TREL_HAVE_VTERM
// Owns one libvterm instance.
class VTerm {
 public:
  // A 30 by 100 terminal with its screen layer reset, so written bytes update screen cells rather
  // than only being parsed.
  VTerm() : vt_(vterm_new(30, 100)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~VTerm() { vterm_free(vt_); }
  // Copying is deleted because the destructor frees vt_, and a copy would free it twice.
  VTerm(const VTerm&) = delete;
  VTerm& operator=(const VTerm&) = delete;
  size_t write(std::string_view bytes) { return vterm_input_write(vt_, bytes.data(), bytes.size()); }

 private:
  ::VTerm* vt_;
  VTermScreen* screen_;
};

// One terminal serves every iteration, so each write continues from the cursor position the
// previous one left.
void BM_Libvterm(benchmark::State& state) {
  VTerm vt;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt.write(kLine));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kLine.size()));
}
BENCHMARK(BM_Libvterm);
#endif

}  // namespace
