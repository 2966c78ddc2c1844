// Wall time of `tessarn-trel exec` of one command on a network-type device
// over SSH, as a whole process: start-up, connection, login, prompt, the
// command and its output up to the returning prompt. Beside it, the same
// device script through OpenSSH's own client, and our exec channel on a
// server-type login. Read the medians.
//
// The runs need an sshd on 127.0.0.1 with the test users (the test fixture
// tests/support/sshd.hpp makes one); point the benchmark at it:
//   TREL_BENCH_SSH_PORT      its port
//   TREL_BENCH_NET_USER      the network-type login (runs the device script)
//   TREL_BENCH_NET_PASSWORD  its password
//   TREL_BENCH_SRV_USER      the server-type login (a plain /bin/sh)
//   TREL_BENCH_SRV_KEY       a private key authorised for the server login
// Without them every benchmark is skipped.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bench_util.hpp"

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Times one run per iteration; the first run (host key recorded, store
// created) is not timed.
void timeRuns(benchmark::State& state, const std::string& bin,
              const std::vector<std::string>& args) {
  if (trel::bench::SpawnAndWait(bin, args) != 0) {
    state.SkipWithError((bin + " failed").c_str());
    return;
  }
  for (auto _ : state) {
    if (trel::bench::SpawnAndWait(bin, args) != 0) {
      state.SkipWithError((bin + " failed").c_str());
      break;
    }
  }
}

bool configured(benchmark::State& state) {
  if (env("TREL_BENCH_SSH_PORT").empty()) {
    state.SkipWithError("set TREL_BENCH_SSH_PORT and the other TREL_BENCH_* variables");
    return false;
  }
  return true;
}

void BM_ExecNetworkDevice(benchmark::State& state) {
  if (!configured(state)) return;
  trel::bench::TempDir dir;
  timeRuns(state, TREL_BINARY,
           {"-c", dir.path(), "exec", "--host", "127.0.0.1", "--port", env("TREL_BENCH_SSH_PORT"),
            "--type", "network", "--user", env("TREL_BENCH_NET_USER"), "--password-env",
            "TREL_BENCH_NET_PASSWORD", "--cmd", "show version"});
}

// The same device script and command through OpenSSH, without a terminal:
// a lower bound for connection, login and one command.
void BM_OpenSSHDeviceScript(benchmark::State& state) {
  if (!configured(state)) return;
  trel::bench::TempDir dir;
  timeRuns(state, "ssh",
           {"-i", env("TREL_BENCH_SRV_KEY"), "-o", "BatchMode=yes", "-o",
            "StrictHostKeyChecking=accept-new", "-o",
            "UserKnownHostsFile=" + dir.path() + "/known_hosts", "-p",
            env("TREL_BENCH_SSH_PORT"), env("TREL_BENCH_SRV_USER") + "@127.0.0.1",
            "printf 'show version\\nexit\\n' | sh " TREL_SOURCE_DIR "/tests/support/fake_device.sh"});
}

void BM_ExecServerChannel(benchmark::State& state) {
  if (!configured(state)) return;
  trel::bench::TempDir dir;
  timeRuns(state, TREL_BINARY,
           {"-c", dir.path(), "exec", "--host", "127.0.0.1", "--port", env("TREL_BENCH_SSH_PORT"),
            "--user", env("TREL_BENCH_SRV_USER"), "--key", env("TREL_BENCH_SRV_KEY"), "--cmd",
            "uname -a"});
}

void BM_OpenSSHServerCommand(benchmark::State& state) {
  if (!configured(state)) return;
  trel::bench::TempDir dir;
  timeRuns(state, "ssh",
           {"-i", env("TREL_BENCH_SRV_KEY"), "-o", "BatchMode=yes", "-o",
            "StrictHostKeyChecking=accept-new", "-o",
            "UserKnownHostsFile=" + dir.path() + "/known_hosts", "-p",
            env("TREL_BENCH_SSH_PORT"), env("TREL_BENCH_SRV_USER") + "@127.0.0.1", "uname -a"});
}

#define TREL_PROCESS_BENCH(fn) \
  BENCHMARK(fn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(10) \
      ->ReportAggregatesOnly(true)

TREL_PROCESS_BENCH(BM_ExecNetworkDevice);
TREL_PROCESS_BENCH(BM_OpenSSHDeviceScript);
TREL_PROCESS_BENCH(BM_ExecServerChannel);
TREL_PROCESS_BENCH(BM_OpenSSHServerCommand);

}  // namespace
