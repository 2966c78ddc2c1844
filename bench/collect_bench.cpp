// One host sample: `tessarn-trel status --json` as a whole process (the
// goal is under 60 ms wall), the local collector run alone, and the parser
// over a typical output (the goal is under 20 µs). Read the medians.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "sysinfo/collect.hpp"
#include "sysinfo/parse.hpp"

#include "bench_util.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the binary; the exit status or -1. The CPU time counts the process
// and every child it waited for (the collector's shell and tools).
int runStatus(const std::string& dir, double* cpu) {
  return trel::bench::SpawnAndWait(TREL_BINARY, {"-c", dir, "status", "--json"}, cpu);
}

void BM_StatusJSONProcess(benchmark::State& state) {
  trel::bench::TempDir dir;
  double cpu = 0;
  if (dir.path().empty() || runStatus(dir.path(), &cpu) < 0) {
    state.SkipWithError("tessarn-trel status failed");
    return;
  }
  cpu = 0;
  for (auto _ : state) {
    // 0, 1 or 2: the health level of this machine.
    if (runStatus(dir.path(), &cpu) < 0) {
      state.SkipWithError("tessarn-trel status failed");
      break;
    }
  }
  state.counters["cpu_ms_with_children"] = benchmark::Counter(cpu * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StatusJSONProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_LocalCollectorRun(benchmark::State& state) {
  for (auto _ : state) {
    trel::sysinfo::ScriptOutput r = trel::sysinfo::runLocalScript(12s);
    if (r.Err) {
      state.SkipWithError(r.Err->text().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.Output.data());
  }
}
BENCHMARK(BM_LocalCollectorRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A typical board: a Raspberry Pi running a few services, 140 processes.
std::string typicalPiOutput() {
  std::string out =
      "host pi4\nkernel Linux 6.1.21-v8+\narch aarch64\ncores 4\ndistro Debian GNU/Linux 12 (bookworm)\n"
      "model Raspberry Pi 4 Model B Rev 1.4\ncpuinfo BCM2835\nuptime 93784.52\nboot 2026-12-14 18:03:11\n"
      "load 0.52 0.58 0.59\nstat 2255 34 1267 16578 1050 0 101 0 0 0\nfreq \ncurfreq 1500\nmaxfreq 1800\n"
      "governor ondemand\ntemp 48.3\nthermal 48312\nvolts 0.8500\nclock 1500398464\nthrottled 0x0\n"
      "mem MemTotal: 3884240\nmem MemFree: 2317456\nmem MemAvailable: 3126880\nmem Buffers: 63084\n"
      "mem Cached: 819920\nmem SwapTotal: 102396\nmem SwapFree: 102396\n"
      "disk / 30358348 9217368 19834540 32%\ndisk /boot/firmware 522230 63450 458780 13%\n"
      "net eth0 123456789 98765432 up 1000 192.168.1.23/24 -\nnet wlan0 4567 8910 dormant - - -\n"
      "pshell 4242\npsize 4096\n";
  for (int pid = 1; pid <= 140; ++pid) {
    out += "pstat " + std::to_string(pid * 37) + " 1 " + std::to_string(pid * 13) + " " + std::to_string(pid * 7) +
           " " + std::to_string(pid * 100) + (pid % 3 ? " kworker/0:1-events" : " python3") + "\n";
  }
  out += "failed 0\nrunning 24\n";
  for (int i = 0; i < 24; ++i) out += "rununit unit" + std::to_string(i) + ".service active\n";
  out += "key ssh active\nkey cron active\nuser pi pts/0 2026-12-15\n";
  return out;
}

void parseBench(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto snap = trel::sysinfo::parseSnapshot(text);
    benchmark::DoNotOptimize(snap.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["lines"] = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
}

void BM_ParseTypicalPi(benchmark::State& state) { parseBench(state, typicalPiOutput()); }
BENCHMARK(BM_ParseTypicalPi)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// This machine's own collector output.
void BM_ParseThisHost(benchmark::State& state) {
  const trel::sysinfo::ScriptOutput r = trel::sysinfo::runLocalScript(12s);
  if (r.Err || r.Output.empty()) {
    state.SkipWithError("collector failed");
    return;
  }
  parseBench(state, r.Output);
}
BENCHMARK(BM_ParseThisHost)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
