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

extern char** environ;

namespace {

// A configuration directory for the runs, removed at the end.
class ConfigDir {
 public:
  ConfigDir() {
    std::string t = (std::filesystem::temp_directory_path() / "trel-bench-XXXXXX").string();
    if (mkdtemp(t.data()) != nullptr) path_ = t;
  }
  ~ConfigDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ConfigDir(const ConfigDir&) = delete;
  ConfigDir& operator=(const ConfigDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The child's own CPU time, which a busy machine disturbs far less than
// the wall time.
double cpuSeconds(const rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Runs bin with args, all output to /dev/null; the exit status, or -1.
int spawnAndWait(std::string bin, std::vector<std::string> args, double* child_cpu) {
  std::vector<char*> argv = {bin.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  if (child_cpu != nullptr) *child_cpu += cpuSeconds(ru);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runVersion(const std::string& dir, double* child_cpu = nullptr) {
  return spawnAndWait(TREL_BINARY, {"-c", dir, "version"}, child_cpu);
}

void BM_VersionProcess(benchmark::State& state) {
  ConfigDir dir;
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
    if (spawnAndWait("/bin/true", {}, &cpu) != 0) {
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
    ConfigDir dir;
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
