// Stopping the host engine's blocking calls: each one stopped while its
// command hangs returns promptly with an error of kind canceled and leaves
// no process behind; the collector runs through the one local runner, in a
// session of its own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/env.hpp"
#include "support/proctable.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/collect.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/ipv4.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/power.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/services.hpp"
#include "sysinfo/tools.hpp"
#include "sysinfo/wifi.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Target kLocal{"local", std::nullopt};

// Each call's time-out and its stand-in's sleep are far beyond a prompt
// stop, so "it stopped" is told from "it ran to its end" by a bound far
// from both.
constexpr auto kLong = 10min;
constexpr auto kFar = 60s;

bool canceled(const std::optional<base::Error>& e) { return e && e->Is(base::ErrorKind::kCanceled); }

// Every stand-in the engine calls on this road (systemctl, journalctl,
// nmcli, sudo) hangs once reached, after noting its pid; the stop is
// requested once it hangs.
class Hung : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"systemctl", "journalctl", "nmcli", "sudo"}) {
      ASSERT_TRUE(dir_.Write(std::string(name) + ".sh",
                             "echo $$ >" + pidFile() + ".tmp && mv " + pidFile() + ".tmp " + pidFile() +
                                 "\nexec sleep 1000\n"));
    }
  }

  std::string pidFile() const { return dir_.Path("hung.pid"); }

  // Runs `op` with a token that is stopped once a stand-in hangs; checks
  // that `op` returns soon after the stop, not at its time-out, and that the
  // stand-in is gone. `op` reports whether its result carries the canceled error.
  void expectStopped(const std::string& what, const std::function<bool(std::stop_token)>& op) {
    SCOPED_TRACE(what);
    ::unlink(pidFile().c_str());
    std::stop_source src;
    std::atomic<pid_t> hung{0};
    Clock::time_point stopped_at{};
    std::jthread stopper([&](std::stop_token own) {
      for (const auto until = Clock::now() + 120s; Clock::now() < until && !own.stop_requested();) {
        if (auto text = trel::testing::ReadFile(pidFile())) {
          pid_t pid = 0;
          std::istringstream(*text) >> pid;
          if (pid > 0) {
            hung = pid;
            break;
          }
        }
        std::this_thread::sleep_for(10ms);
      }
      stopped_at = Clock::now();
      src.request_stop();
    });
    const bool was_canceled = op(src.get_token());
    const auto returned = Clock::now();
    stopper.join();
    ASSERT_NE(hung.load(), 0) << "no stand-in was reached";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(returned - stopped_at);
    EXPECT_LT(took, kFar) << "returned " << took.count() << " ms after the stop";
    RecordProperty("stop_ms_" + what, static_cast<int>(took.count()));
    EXPECT_TRUE(was_canceled) << "no canceled error";
    EXPECT_TRUE(trel::testing::GoneWithin(hung, kFar)) << "the hung stand-in is still running";
  }

  trel::testing::TempDir dir_{"trel-cancel"};
  trel::testing::ScopedEnv env_{"TREL_STANDIN_DIR", dir_.path()};
};

TEST_F(Hung, EveryBlockingCallStops) {
  expectStopped("Run", [&](std::stop_token st) {
    return canceled(sysinfo::Run(kLocal, "echo $$ >" + pidFile() + "; exec sleep 1000", "", kLong, st).Err);
  });
  expectStopped("collector", [](std::stop_token st) { return canceled(runLocalScript(kLong, st).Err); });
  expectStopped("Sample", [](std::stop_token st) {
    Sampler s;
    s.SetTimeout(kLong);
    std::shared_ptr<Snapshot> snap = s.Sample(kLocal, st);
    // A stopped sample leaves no trace in the host's series.
    return canceled(snap->Err) && s.History("local").Loads.empty();
  });
  expectStopped("Networking", [](std::stop_token st) { return canceled(Networking(kLocal, kLong, st).Err); });
  expectStopped("WifiScan", [](std::stop_token st) {
    auto r = WifiScan(kLocal, "wlan0", "", kLong, st);
    return !r.ok() && r.error().Is(base::ErrorKind::kCanceled);
  });
  expectStopped("SavedProfiles", [](std::stop_token st) { return SavedProfiles(kLocal, kLong, st).empty(); });
  expectStopped("WifiConnect", [](std::stop_token st) {
    return canceled(WifiConnect(kLocal, {"", "home", "secret-passphrase", false}, "", kLong, st).Err);
  });
  expectStopped("WifiRadio", [](std::stop_token st) { return canceled(WifiRadio(kLocal, true, "pw", kLong, st).Err); });
  expectStopped("SetIPv4", [](std::stop_token st) {
    return canceled(SetIPv4(kLocal, {"eth0", "auto", "", "", ""}, "", kLong, st).Err);
  });
  expectStopped("ListServices", [](std::stop_token st) {
    auto r = ListServices(kLocal, kLong, st);
    return !r.ok() && r.error().Is(base::ErrorKind::kCanceled);
  });
  expectStopped("ServiceStatus", [](std::stop_token st) {
    auto r = ServiceStatus(kLocal, "ssh.service", kLong, st);
    return !r.ok() && r.error().Is(base::ErrorKind::kCanceled);
  });
  expectStopped("ServiceLogs", [](std::stop_token st) {
    auto r = ServiceLogs(kLocal, "ssh.service", 10, kLong, st);
    return !r.ok() && r.error().Is(base::ErrorKind::kCanceled);
  });
  expectStopped("ServiceAction", [](std::stop_token st) {
    return canceled(ServiceAction(kLocal, "ssh.service", "restart", "", kLong, st).Err);
  });
  expectStopped("Power", [](std::stop_token st) {
    return canceled(Power(kLocal, {std::string(kActionReboot), 0, ""}, "", kLong, st).Err);
  });
  expectStopped("ExecuteTool", [](std::stop_token st) {
    ToolRun run = ExecuteTool(kLocal, "journal", "ssh.service", kLong, st);
    if (run.Err) return false;
    while (run.Stream->Lines().Recv()) {
    }
    std::optional<std::optional<base::Error>> done = run.Stream->Done().Recv();
    return done && canceled(*done);
  });
}

TEST_F(Hung, StopBeforeTheStartRunsNothing) {
  std::stop_source src;
  src.request_stop();
  const auto start = Clock::now();
  Result r = sysinfo::Run(kLocal, "echo ran >" + pidFile(), "", kLong, src.get_token());
  EXPECT_TRUE(canceled(r.Err));
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_LT(Clock::now() - start, kFar) << "waited for the time-out";
  EXPECT_FALSE(trel::testing::ReadFile(pidFile()).has_value());
  // Without a password the plain fallback is not tried after a stop.
  ActionResult a = RunPrivileged(kLocal, "echo ran >" + pidFile(), "", kLong, src.get_token());
  EXPECT_TRUE(canceled(a.Err));
  EXPECT_FALSE(trel::testing::ReadFile(pidFile()).has_value());
}

TEST(Collector, RunsInASessionOfItsOwn) {
  // The same runner as every other local command: the script's shell leads
  // its own session, so the whole command ends as one.
  ScriptOutput r = runLocalShell("echo $$; ps -o sid= -p $$", 1min);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  std::istringstream in(r.Output);
  long pid = 0;
  long sid = 0;
  in >> pid >> sid;
  EXPECT_GT(pid, 0) << r.Output;
  EXPECT_EQ(pid, sid) << r.Output;
}

}  // namespace
}  // namespace trel::sysinfo
