// One-shot execution of `true` over an exec channel against a local sshd,
// beside OpenSSH's own client running the same command against the same
// server. Needs root (the test sshd fixture starts /usr/sbin/sshd and
// creates its test users):
//   build/bench/bench/bench_exec --benchmark_report_aggregates_only=true
// Each side runs 20 times; compare the medians. The scripted switch's
// commands through its shell are timed the same way.
#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sshx/exec.hpp"
#include "sshx/ssh.hpp"

// The fixture is compiled in here: the benchmarks do not link the test
// support library.
#include "../tests/support/sshd.cpp"
#include "../tests/support/users.cpp"

namespace {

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

void BM_ExecTrue(benchmark::State& state) {
  const trel::config::Device dev = server()->KeyDevice(trel::testing::ClientKey::kEd25519);
  for (auto _ : state) {
    trel::sshx::ExecReturn r = trel::sshx::Exec(dev, "true", std::chrono::seconds(20));
    if (r.Err || r.Result.Status != "ok") {
      state.SkipWithError(r.Err ? r.Err->text().c_str() : r.Result.Status.c_str());
      break;
    }
  }
}
BENCHMARK(BM_ExecTrue)->Iterations(1)->Repetitions(20)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OpenSSHTrue(benchmark::State& state) {
  trel::testing::Sshd* s = server();
  const std::string cmd =
      "ssh -o BatchMode=yes -o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=" + s->Dir() +
      "/openssh_known_hosts -o LogLevel=ERROR -F /dev/null -i " +
      s->KeyPath(trel::testing::ClientKey::kEd25519) + " -p " + std::to_string(s->Port()) + " " +
      trel::testing::kServerUser + "@127.0.0.1 true";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ssh failed");
      break;
    }
  }
}
BENCHMARK(BM_OpenSSHTrue)->Iterations(1)->Repetitions(20)->UseRealTime()->Unit(benchmark::kMillisecond);

// The scripted switch through its shell: a short output, and sixty ports
// over three pages (two pager answers and their erase bytes).
void shellCommand(benchmark::State& state, const char* command, const char* last) {
  const trel::config::Device dev = server()->NetworkDevice();
  for (auto _ : state) {
    trel::sshx::ExecReturn r = trel::sshx::Exec(dev, command, std::chrono::seconds(20));
    if (r.Err || r.Result.Status != "ok" || r.Result.Output.find(last) == std::string::npos) {
      state.SkipWithError(r.Err ? r.Err->text().c_str() : (r.Result.Status + ": " + r.Result.Output).c_str());
      break;
    }
  }
}
void BM_ShellShowVersion(benchmark::State& state) { shellCommand(state, "show version", "3 weeks"); }
BENCHMARK(BM_ShellShowVersion)->Iterations(1)->Repetitions(20)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_ShellSixtyPortsPaged(benchmark::State& state) {
  shellCommand(state, "show interfaces status", "Gi1/0/60 ");
}
BENCHMARK(BM_ShellSixtyPortsPaged)->Iterations(1)->Repetitions(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
