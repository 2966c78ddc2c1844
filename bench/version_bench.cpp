// Wall time of `tessarn-trel version` as a whole process: exec, start-up
// (store opened, glyphs and colours chosen) and the version line. The goal
// is under 5 ms; read the median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.hpp"

namespace {

int runVersion(const std::string& dir, double* child_cpu = nullptr) {
  return trel::bench::SpawnAndWait(TREL_BINARY, {"-c", dir, "version"}, child_cpu);
}

void BM_VersionProcess(benchmark::State& state) {
  trel::bench::TempDir dir;
  // The first start creates the directory, key and data file; time the
  // ordinary start that follows.
  if (dir.path().empty() || runVersion(dir.path()) != 0) {
    state.SkipWithError("tessarn-trel version failed");
    return;
  }
  double cpu = 0;
  for (auto _ : state) {
    if (runVersion(dir.path(), &cpu) != 0) {
      state.SkipWithError("tessarn-trel version failed");
      break;
    }
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_VersionProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// What spawning any program costs on this machine, for comparison.
void BM_SpawnTrueBaseline(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    if (trel::bench::SpawnAndWait("/bin/true", {}, &cpu) != 0) {
      state.SkipWithError("/bin/true failed");
      break;
    }
  }
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SpawnTrueBaseline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(50)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_VersionFirstStart(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    trel::bench::TempDir dir;
    std::string fresh = dir.path() + "/conf";
    state.ResumeTiming();
    if (dir.path().empty() || runVersion(fresh) != 0) {
      state.SkipWithError("tessarn-trel version failed");
      break;
    }
  }
}
BENCHMARK(BM_VersionFirstStart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
