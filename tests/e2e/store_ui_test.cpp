// The interface while another process holds the configuration directory's
// lock (a cron job saving, `flock DIR …`): the real binary in tmux. Keys are
// answered at once, the save waiting for the lock lands once it is free, and
// quitting with such a save still waiting finishes it after the terminal is
// given back, saying why the program has not ended yet; ctrl+c then ends it,
// reporting what was not saved.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "config/files.hpp"
#include "config/store.hpp"
#include "support/process.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

class StoreUi : public Interface {
 protected:
  std::string data() const { return readFile(conf() + "/data.json"); }
  bool hasLightTheme() const { return data().find("\"theme\": \"light\"") != std::string::npos; }
  // Holds the directory's lock as another process saving would.
  void holdLock() {
    auto lock = config::DirLock::Acquire(conf());
    ASSERT_TRUE(lock.ok()) << lock.error().text();
    lock_.emplace(std::move(*lock));
  }
  void releaseLock() { lock_.reset(); }

  std::optional<config::DirLock> lock_;
};

TEST_F(StoreUi, KeysAreAnsweredWhileASaveWaitsForTheDirectoryLock) {
  ASSERT_TRUE(started(120, 40, program()));
  holdLock();
  tmux_.keys({"C-g"});  // the theme change is saved on the saving worker
  // Every screen switch answers while the save waits; before the store
  // stopped holding its mutex across the lock, the first one froze the
  // interface until the lock was free.
  const std::pair<const char*, const char*> screens[] = {
      {"2", "No devices match."}, {"9", "No templates yet."}, {",", "No executions recorded yet."}, {"1", "Overview"}};
  for (const auto& [key, shows] : screens) {
    tmux_.keys({"-l", key});
    ASSERT_TRUE(tmux_.waitText(shows)) << key << "\n" << tmux_.text();
  }
  EXPECT_FALSE(hasLightTheme()) << "the save waits for the lock";
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("theme light · ")) << tmux_.text();
  EXPECT_TRUE(waitUntil([&] { return hasLightTheme(); }, 1min)) << data();
}

TEST_F(StoreUi, QuittingFinishesASaveThatWaitsForTheDirectoryLock) {
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  holdLock();
  tmux_.keys({"C-g"});
  tmux_.keys({"-l", "q"});
  // The terminal is given back and the wait is explained; the program has
  // not ended (no rc yet) and nothing is lost.
  ASSERT_TRUE(tmux_.waitText("saving changes: waiting for another process to release the lock on " + conf()))
      << tmux_.text();
  EXPECT_EQ(tmux_.format("#{alternate_on}"), "0");
  EXPECT_EQ(readFile(dir_.Path("rc")), "");
  EXPECT_FALSE(hasLightTheme());
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
  EXPECT_TRUE(hasLightTheme()) << data();
  EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
  EXPECT_EQ(tmux_.text().find("error:"), std::string::npos) << tmux_.text();
}

// Quitting with a save that waits for a lock nobody lets go of: ctrl+c on
// the terminal given back ends the wait there and then (it used to end the
// program without a word). The change not saved is reported, naming who
// holds the lock, and the data file is left as it was.
TEST_F(StoreUi, CtrlCAfterTheQuitEndsASaveStillWaitingAndReportsIt) {
  ASSERT_TRUE(tmux_.start(200, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  const std::string before = data();
  holdLock();
  tmux_.keys({"C-g"});
  tmux_.keys({"-l", "q"});
  ASSERT_TRUE(tmux_.waitText("saving changes: waiting")) << tmux_.text();
  tmux_.keys({"C-c"});
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
  // Ended by the ctrl+c, or, on a machine slow enough, by the lock's wait
  // running out first: either way it names the holder, this test.
  EXPECT_NE(tmux_.text().find("error: lock " + conf() + ": held by pid " + std::to_string(::getpid()) + " ("),
            std::string::npos)
      << tmux_.text();
  EXPECT_EQ(data(), before);
  EXPECT_FALSE(std::filesystem::exists(conf() + "/data.json.tmp"));
  EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
  releaseLock();
}

// The context switches of the interface's saving worker, or -1 when it is
// not found.
long saverSwitches(const std::string& pid) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + pid + "/task", ec)) {
    if (readFile(t.path() / "comm") != "trel-saver\n") continue;
    std::ifstream in(t.path() / "status");
    long sum = 0;
    std::string key;
    long v = 0;
    while (in >> key) {
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        in >> v;
        sum += v;
      }
    }
    return sum;
  }
  return -1;
}

// The saving worker sleeps while nothing is saved (it used to look at the
// data file once a second), and a device added by the command line beside
// the interface still shows up without a key.
TEST_F(StoreUi, TheSavingWorkerSleepsUntilAnotherProcessSaves) {
  ASSERT_TRUE(started(120, 40, "exec " + program()));
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText("No devices match.")) << tmux_.text();
  const std::string pid = tmux_.format("#{pane_pid}");
  const long before = saverSwitches(pid);
  ASSERT_GE(before, 0) << "no saving worker in " << pid;
  // Long enough for three of the old looks.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(saverSwitches(pid), before);
  ProcessOptions o;
  o.env = {{"TESSARN_TREL_HOME", conf()}};
  const ProcessResult r = RunProcess({"devices", "add", "--name", "beside-box", "--host", "127.0.0.1"}, o);
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_TRUE(tmux_.waitText("beside-box")) << tmux_.text();
}

// With the logs kept in the configuration directory itself and the metrics
// recorded, a sample's line appended beside the data file wakes no saving
// worker (its watch took every file written there), while the data file
// written in place by another program is still taken in.
TEST_F(StoreUi, TheSavingWorkerSleepsThroughTheMetricsLogAndSeesTheDataFileWrittenInPlace) {
  {
    auto st = config::Store::Open(conf());
    ASSERT_TRUE(st.ok()) << st.error().text();
    ASSERT_TRUE((*st)->SetSettings([&](config::Settings& s) {
                      s.MetricsLog = true;
                      s.LogDir = conf();
                    }).ok());
  }
  ASSERT_TRUE(started(120, 40, "exec " + program()));
  const std::string log = conf() + "/metrics.jsonl";
  auto lines = [&] {
    const std::string t = readFile(log);
    return std::count(t.begin(), t.end(), '\n');
  };
  ASSERT_TRUE(waitUntil([&] { return lines() >= 2; })) << tmux_.text();
  const std::string pid = tmux_.format("#{pane_pid}");
  const long before = saverSwitches(pid);
  ASSERT_GE(before, 0) << "no saving worker in " << pid;
  const auto seen = lines();
  ASSERT_TRUE(waitUntil([&] { return lines() >= seen + 2; })) << "the Dashboard samples every 3 s";
  EXPECT_EQ(saverSwitches(pid), before) << "a line of the metrics log woke the saving worker";

  // Another store's data file, with a device, copied over this one in place.
  const std::string other = dir_.Path("other");
  ProcessOptions o;
  o.env = {{"TESSARN_TREL_HOME", other}};
  const ProcessResult r = RunProcess({"devices", "add", "--name", "in-place-box", "--host", "127.0.0.1"}, o);
  ASSERT_EQ(r.status, 0) << r.Describe();
  {
    std::ofstream out(conf() + "/data.json", std::ios::binary | std::ios::trunc);
    out << readFile(other + "/data.json");
  }
  tmux_.keys({"-l", "2"});
  EXPECT_TRUE(tmux_.waitText("in-place-box")) << tmux_.text();
}

// A save that fails after the quit is said on the terminal given back, not
// dropped with the model that would have shown it.
TEST_F(StoreUi, ASaveFailingAfterTheQuitIsReported) {
  ASSERT_TRUE(tmux_.start(100, 30, wrapped(program())));
  ASSERT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
  holdLock();
  tmux_.keys({"C-g"});
  tmux_.keys({"-l", "q"});
  ASSERT_TRUE(tmux_.waitText("saving changes: waiting")) << tmux_.text();
  // Meanwhile the file is edited by hand into something unreadable: the
  // save refuses to write over it.
  {
    std::FILE* f = std::fopen((conf() + "/data.json").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("{ broken", f);
    std::fclose(f);
  }
  releaseLock();
  ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("error: parse data.json: "), std::string::npos) << tmux_.text();
  EXPECT_EQ(data(), "{ broken");
}

}  // namespace
}  // namespace trel::testing
