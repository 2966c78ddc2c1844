// What one host sample costs in CPU time and in programs started: the local
// `tessarn-trel status --local --json` process with its children, the
// collector script alone under sh, the programs the script starts, and a
// sample over SSH to a local sshd, our side and the server's side (sshd,
// the login shell, the script).
// Needs root (the sshd fixture starts /usr/sbin/sshd and creates its test
// user). Each figure is per sample; read the medians:
//   build/rel/bench/bench_collector
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sshx/ssh.hpp"
#include "sysinfo/collect.hpp"

#include "bench_util.hpp"

// The fixture is compiled in here: the benchmarks do not link the test
// support library.
#include "../tests/support/sshd.cpp"
#include "../tests/support/users.cpp"

namespace {

using namespace std::chrono_literals;

std::string script() { return std::string(trel::sysinfo::CollectorScript()); }

// Child CPU of one run, in milliseconds, as a repetition's counter.
void spawnCpu(benchmark::State& state, const std::string& bin, const std::vector<std::string>& args) {
  for (auto _ : state) {
    double cpu = 0;
    if (trel::bench::SpawnAndWait(bin, args, &cpu) < 0) {
      state.SkipWithError((bin + " failed").c_str());
      return;
    }
    state.counters["cpu_ms"] = cpu * 1e3;
  }
}

void BM_StatusLocalJSON(benchmark::State& state) {
  trel::bench::TempDir dir;
  spawnCpu(state, TREL_BINARY, {"-c", dir.path(), "status", "--local", "--json"});
}

void BM_CollectorScript(benchmark::State& state) {
  ::setenv("LC_ALL", "C", 1);
  ::setenv("LANG", "C", 1);
  spawnCpu(state, "sh", {"-c", script()});
}

// The programs one run starts, from strace's record of every successful
// exec in the script's process tree (the shell's own included). A PATH
// of wrappers would hide what the script does with a systemctl that is not
// a script.
void BM_CollectorPrograms(benchmark::State& state) {
  trel::bench::TempDir dir;
  const std::string log = dir.path() + "/execs";
  double programs = 0;
  std::string names;
  for (auto _ : state) {
    const std::vector<std::string> args = {"-f", "-qq", "-z", "-e", "trace=execve", "-o", log, "sh", "-c", script()};
    if (trel::bench::SpawnAndWait("strace", args) < 0) {
      state.SkipWithError("strace failed (is it installed?)");
      return;
    }
    std::ifstream in(log);
    names.clear();
    programs = 0;
    for (std::string l; std::getline(in, l);) {
      const size_t q = l.find("execve(\"");
      if (q == std::string::npos) continue;
      const size_t start = q + 8;
      const size_t end = l.find('"', start);
      const size_t slash = l.rfind('/', end);
      const size_t from = slash != std::string::npos && slash >= start ? slash + 1 : start;
      if (!names.empty()) names += ' ';
      names.append(l, from, end - from);
      ++programs;
    }
  }
  if (programs == 0) state.SkipWithError("strace recorded nothing");
  state.counters["programs"] = programs;
  state.SetLabel(names);
}

trel::testing::Sshd* server() {
  static std::unique_ptr<trel::testing::Sshd> s = [] {
    auto r = trel::testing::Sshd::Start();
    if (!r.ok()) {
      std::fprintf(stderr, "sshd: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    trel::sshx::SetKnownHostsFile((*r)->Dir() + "/bench_known_hosts");
    return std::move(*r);
  }();
  return s.get();
}

// CPU ticks of our sshd children and everything they waited for.
int64_t sshdTicks() {
  int64_t ticks = 0;
  DIR* dp = ::opendir("/proc");
  while (dirent* e = dp ? ::readdir(dp) : nullptr) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), {});
    const size_t close = s.rfind(')');
    if (close == std::string::npos || s.find("(sshd") == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    std::vector<std::string> v;
    while (rest >> field) v.push_back(field);
    if (v.size() < 15 || std::stoi(v[1]) != ::getpid()) continue;  // fields from the state on
    ticks += std::stoll(v[11]) + std::stoll(v[12]) + std::stoll(v[13]) + std::stoll(v[14]);
  }
  if (dp) ::closedir(dp);
  return ticks;
}

double selfCpu() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return trel::bench::CpuSeconds(ru);
}

// Server CPU comes in clock ticks (10 ms): the mean over the run's samples.
void BM_SampleOverSsh(benchmark::State& state) {
  const trel::config::Device dev = server()->KeyDevice(trel::testing::ClientKey::kEd25519);
  const trel::sysinfo::Target target{"srv", dev};
  if (trel::sysinfo::runScript(target, 20s).Err) {
    state.SkipWithError("collector over ssh failed");
    return;
  }
  const int64_t ticks0 = sshdTicks();
  const double self0 = selfCpu();
  double failed = 0;
  for (auto _ : state) {
    if (trel::sysinfo::runScript(target, 20s).Err) ++failed;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["failed"] = failed;
  state.counters["client_cpu_ms"] = (selfCpu() - self0) * 1e3 / n;
  state.counters["server_cpu_ms"] =
      static_cast<double>(sshdTicks() - ticks0) * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / n;
}

BENCHMARK(BM_StatusLocalJSON)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CollectorScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(20)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CollectorPrograms)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SampleOverSsh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
