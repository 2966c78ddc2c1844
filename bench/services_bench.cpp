// Parsing a host's unit listing of 400 services (with its enabled list),
// and the delay between a tool's first output line and that line on our
// standard output in `tessarn-trel tools run --tool ifaces`.
//
// The delay: the tool's `ip` is the stand-in of tests/standins, scripted
// through TREL_STANDIN_DIR/ip.sh to print the wall-clock time (bash's
// EPOCHREALTIME, in nanoseconds) as its first line as it writes it. The
// benchmark reads the binary's standard output from a pipe, notes the wall
// clock when that line arrives and reports the difference as the iteration
// time (manual time). Process start-up and the "$ ..." line are not counted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "sysinfo/services.hpp"

#include "bench_util.hpp"

extern char** environ;

namespace {

std::string listing(int units) {
  static const char* const states[] = {"active running", "inactive dead", "failed failed", "active exited",
                                       "activating start"};
  std::string out;
  for (int i = 0; i < units; ++i) {
    out += "unit-" + std::to_string((i * 7919) % units) + ".service loaded " + states[i % 5] +
           " A service that does something useful number " + std::to_string(i) + "\n";
    if (i % 10 == 0) out += "unit-" + std::to_string(i) + ".socket loaded active listening Its socket\n";
  }
  out += "@@enabled\n";
  for (int i = 0; i < units; i += 3) out += "unit-" + std::to_string(i) + ".service enabled enabled\n";
  return out;
}

void BM_ParseServices400(benchmark::State& state) {
  const std::string out = listing(400);
  for (auto _ : state) {
    auto got = trel::sysinfo::parseServices(out, std::nullopt);
    benchmark::DoNotOptimize(got);
    if (!got.ok() || got->size() != 400) state.SkipWithError("wrong parse");
  }
}
BENCHMARK(BM_ParseServices400)->Unit(benchmark::kMicrosecond);

int64_t wallNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One run of the binary; the delay in nanoseconds of the stamped line, or -1.
int64_t firstLineDelay(const std::string& conf, const std::vector<std::string>& envs) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> args = {TREL_BINARY, "-c", conf, "tools", "run", "--tool", "ifaces"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = envs;
  std::vector<char*> envp;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, TREL_BINARY, &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  if (rc != 0) {
    close(p[0]);
    return -1;
  }
  std::string text;
  int64_t delay = -1;
  char buf[4096];
  for (ssize_t n; delay < 0 && (n = read(p[0], buf, sizeof buf)) > 0;) {
    const int64_t now = wallNanos();
    text.append(buf, static_cast<size_t>(n));
    const size_t at = text.find("\nstamp ");
    if (at == std::string::npos) continue;
    const size_t end = text.find('\n', at + 1);
    if (end == std::string::npos) continue;
    delay = now - std::stoll(text.substr(at + 7, end - at - 7));
  }
  while (read(p[0], buf, sizeof buf) > 0) {
  }
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return delay;
}

void BM_ToolsFirstLineDelay(benchmark::State& state) {
  trel::bench::TempDir dir("trel-bench-tools");
  const std::string scripts = dir.path() + "/scripts";
  std::filesystem::create_directories(scripts);
  // bash's clock variable: no process is started between the stamp and
  // the write.
  std::ofstream(scripts + "/ip.sh")
      << "exec bash -c 'echo \"stamp ${EPOCHREALTIME/./}000\"; echo \"lo UNKNOWN 127.0.0.1/8\"'\n";
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    if (kv.rfind("PATH=", 0) != 0 && kv.rfind("TREL_STANDIN", 0) != 0) envs.push_back(kv);
  }
  const char* path = std::getenv("PATH");
  envs.push_back(std::string("PATH=") + TREL_SOURCE_DIR + "/tests/standins:" + (path ? path : "/usr/bin:/bin"));
  envs.push_back("TREL_STANDIN_DIR=" + scripts);
  envs.push_back("TREL_STANDIN_LOG=" + dir.path() + "/log");
  for (auto _ : state) {
    const int64_t d = firstLineDelay(dir.path() + "/conf", envs);
    if (d < 0) {
      state.SkipWithError("no stamped line");
      break;
    }
    state.SetIterationTime(static_cast<double>(d) / 1e9);
  }
}
BENCHMARK(BM_ToolsFirstLineDelay)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
