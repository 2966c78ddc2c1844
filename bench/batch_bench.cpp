// A batch over 50 devices with Concurrency 10 against a local sshd, its jobs
// on threads of their own as the interface runs them, beside 50 one-shot
// executions one after another. Needs root (the test sshd fixture):
//   build/bench/bench/bench_batch --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/pool.hpp"
#include "config/store.hpp"
#include "sshx/exec.hpp"
#include "sshx/ssh.hpp"
#include "root/app.hpp"
#include "screens/batch/batch.hpp"

#include "../tests/support/sshd.cpp"
#include "../tests/support/users.cpp"

namespace {

using namespace trel;

testing::Sshd* server() {
  static std::unique_ptr<testing::Sshd> s = [] {
    auto r = testing::Sshd::Start();
    if (!r.ok()) {
      std::fprintf(stderr, "sshd: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    sshx::SetKnownHostsFile((*r)->Dir() + "/bench_known_hosts");
    return std::move(*r);
  }();
  return s.get();
}

constexpr int kDevices = 50;
const char* const kCommand = "sleep 0.1; echo done";

// A store in a directory of its own with `devices` servers of the bench
// sshd, and the interface on the Batch screen with `command` typed.
struct BatchBench {
  std::string dir;
  std::unique_ptr<config::Store> store;
  std::unique_ptr<tui::App> app;

  // Empty `why` when everything is in place.
  BatchBench(int devices, int concurrency, int timeoutSec, const char* command, std::string& why) {
    char tmpl[] = "/tmp/trel-bench-batch-XXXXXX";
    dir = ::mkdtemp(tmpl);
    auto opened = config::Store::Open(dir);
    if (!opened.ok()) {
      why = opened.error().text();
      return;
    }
    store = std::move(*opened);
    (void)store->SetSettings([&](config::Settings& s) {
      s.Concurrency = concurrency;
      if (timeoutSec > 0) s.TimeoutSec = timeoutSec;
      s.DisableHistory = true;
    });
    for (int i = 0; i < devices; ++i) {
      config::Device d = server()->KeyDevice(testing::ClientKey::kEd25519);
      d.Name = "srv-" + std::to_string(100 + i);
      (void)store->UpsertDevice(d);
    }
    app = tui::newApp(*store);
    (void)app->Update(tui::Msg{tui::WindowSizeMsg{120, 40}});
    app->screen = tui::ScreenID::Batch;
    (void)app->Update(tui::Msg{tui::KeyMsg{"a", "a", false, false}});
    app->batch->command.Set(command);
  }
  ~BatchBench() {
    app.reset();
    store.reset();
    (void)std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Hands the jobs' messages to the App and fails the run on a row not "ok".
  void finish(benchmark::State& state, std::vector<tui::MsgPtr>& msgs) {
    for (auto& m : msgs) {
      if (m) (void)app->Update(*m);
    }
    for (const auto& r : app->batch->runs) {
      if (r->status != tui::RunStatus::kOk) {
        state.SkipWithError(("batch row: " + std::string(tui::runStatusText(r->status)) + " " + r->err).c_str());
      }
    }
  }
};

void BM_Batch50Concurrency10(benchmark::State& state) {
  std::string why;
  BatchBench b(kDevices, 10, 0, kCommand, why);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    tui::Cmd c = tui::runBatch(*b.app, *b.app->batch);
    std::vector<tui::MsgPtr> msgs(c.jobs().size());
    {
      std::vector<std::jthread> ts;
      for (size_t i = 0; i < c.jobs().size(); ++i) {
        ts.emplace_back([&, i] { msgs[i] = c.jobs()[i](std::stop_token{}); });
      }
    }
    b.finish(state, msgs);
  }
}
BENCHMARK(BM_Batch50Concurrency10)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Sequential50(benchmark::State& state) {
  const config::Device dev = server()->KeyDevice(testing::ClientKey::kEd25519);
  for (auto _ : state) {
    for (int i = 0; i < kDevices; ++i) {
      sshx::ExecReturn r = sshx::Exec(dev, kCommand, std::chrono::seconds(20));
      if (r.Err || r.Result.Status != "ok") {
        state.SkipWithError(r.Err ? r.Err->text().c_str() : r.Result.Status.c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_Sequential50)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// The process's threads now, from /proc/self/status.
int threadCount() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  int n = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  }
  std::fclose(f);
  return n;
}

// 64 devices that each take two seconds, at concurrency 64, on the pool the
// interface runs (its fixed workers, the gate in its queue): the wall time,
// and the most threads the process had meanwhile.
void BM_Batch64Concurrency64(benchmark::State& state) {
  std::string why;
  BatchBench b(64, 64, 60, "sleep 2; echo hi", why);
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  int mostThreads = 0;
  for (auto _ : state) {
    std::mutex mu;
    std::vector<tui::MsgPtr> msgs;
    auto pool = tui::JobPool::Start(tui::defaultPoolSize(), [&](tui::MsgPtr m) {
      std::lock_guard lk(mu);
      msgs.push_back(std::move(m));
    });
    if (!pool.ok()) {
      state.SkipWithError(pool.error().text().c_str());
      return;
    }
    tui::Cmd c = tui::runBatch(*b.app, *b.app->batch);
    for (size_t i = 0; i < c.jobs().size(); ++i) (*pool)->run(c.jobs()[i], c.gates().at(i));
    while ((*pool)->pending() > 0) {
      mostThreads = std::max(mostThreads, threadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)(*pool)->stop(std::chrono::seconds(10));
    b.finish(state, msgs);
  }
  state.counters["threads"] = mostThreads;
}
BENCHMARK(BM_Batch64Concurrency64)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 64 runs through OpenSSH's client, 64 at once.
void BM_Xargs64Ssh(benchmark::State& state) {
  const std::string cmd = "seq 64 | xargs -P 64 -I{} ssh -F /dev/null -o BatchMode=yes -o StrictHostKeyChecking=no "
                          "-o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -i '" +
                          server()->KeyPath(testing::ClientKey::kEd25519) + "' -p " +
                          std::to_string(server()->Port()) + " " + testing::kServerUser +
                          "@127.0.0.1 'sleep 2; echo hi' >/dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("xargs ssh failed");
  }
}
BENCHMARK(BM_Xargs64Ssh)->Iterations(1)->Repetitions(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
