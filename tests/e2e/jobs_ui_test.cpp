// The interface's jobs as a user meets them, in tmux: quitting during a
// template run on a device that never answers, and the process's threads
// while a batch of forty such devices runs four at a time.

#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "config/store.hpp"
#include "support/loopback.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

// The thread ids of a process now.
std::set<int> threadIDs(int pid) {
  std::set<int> ids;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return ids;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
  }
  ::closedir(d);
  return ids;
}

// The threads the interface may have whatever it does: its pool (one per
// core, at least four, and one), the loop, the saving worker, and a few per device
// contacted at once (a dial and its exec), with room to spare.
size_t threadBound(int devicesAtOnce) {
  const size_t pool = std::max(4u, std::thread::hardware_concurrency()) + 1;
  return pool + 2 + static_cast<size_t>(devicesAtOnce) * 3 + 8;
}

class Jobs : public Interface {
 protected:
  // A store with `n` devices behind the full listener (whose connects hang
  // for minutes) and one template.
  void inventory(int n, int port) {
    auto st = config::Store::Open(conf());
    ASSERT_TRUE(st.ok()) << st.error().text();
    for (int i = 0; i < n; ++i) {
      config::Device d;
      d.Name = "stall-" + std::to_string(10 + i);
      d.Host = "127.0.0.1";
      d.Port = port;
      d.Protocol = "ssh";
      d.Type = "server";
      d.User = "nobody";
      ASSERT_TRUE((*st)->UpsertDevice(d).ok());
    }
    config::Template t;
    t.Name = "hang";
    t.Commands = {"show version"};
    ASSERT_TRUE((*st)->UpsertTemplate(t).ok());
    ASSERT_TRUE((*st)->SetSettings([](config::Settings& s) {
                  s.Concurrency = 4;
                  s.TimeoutSec = 600;
                }).ok());
  }
  // Starts the program with its process id written down and its standard
  // error kept apart (the sanitizer reports there).
  int start() {
    const std::string pidFile = dir_.Path("pid");
    EXPECT_TRUE(tmux_.start(120, 40,
                            wrapped("sh -c " + shq("echo $$ > " + shq(pidFile) + "; exec " + program() + " 2> " +
                                                   shq(dir_.Path("stderr"))))));
    EXPECT_TRUE(tmux_.waitText("Tessarn")) << tmux_.text();
    return std::atoi(readFile(pidFile).c_str());
  }
  // Quits with ctrl+q: the program ends with status 0, the terminal as it
  // was, and nothing on standard error.
  void quitCleanly() {
    const auto t0 = Clock::now();
    tmux_.keys({"C-q"});
    expectRestored();
    // Far from a quit at once and from the minutes of the hanging dials.
    EXPECT_LT(Clock::now() - t0, 30s);
    EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
    EXPECT_EQ(readFile(dir_.Path("stderr")), "");
  }
};

TEST_F(Jobs, QuittingDuringAHungTemplateRunEndsAtOnceAndCleanly) {
  FullListener peer;
  ASSERT_NO_FATAL_FAILURE(inventory(1, peer.port()));
  const int pid = start();
  ASSERT_GT(pid, 1);
  tmux_.keys({"9"});
  ASSERT_TRUE(tmux_.waitText("hang")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Run hang on")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("running hang on stall-10")) << tmux_.text();
  ASSERT_TRUE(waitUntil([&] { return peer.connecting() >= 1; }, 1min)) << "the run dials the device";
  quitCleanly();
}

// Forty devices, four at a time: the ones waiting hold no thread, and the
// peer never sees more than four connections at once.
TEST_F(Jobs, ABatchOfFortyKeepsItsThreadsBoundedAndQuitsCleanly) {
  FullListener peer;
  ASSERT_NO_FATAL_FAILURE(inventory(40, peer.port()));
  const int pid = start();
  ASSERT_GT(pid, 1);
  tmux_.keys({"0"});
  ASSERT_TRUE(tmux_.waitText("Targets 0 selected")) << tmux_.text();
  tmux_.keys({"a"});
  ASSERT_TRUE(tmux_.waitText("Targets 40 selected")) << tmux_.text();
  tmux_.keys({"Tab"});
  tmux_.keys({"-l", "uptime"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("running on 40 device(s)")) << tmux_.text();
  ASSERT_TRUE(waitUntil([&] { return peer.connecting() >= 4; }, 1min)) << "four devices are dialled at once";
  size_t most = 0;
  for (int i = 0; i < 40; ++i) {
    most = std::max(most, threadIDs(pid).size());
    std::this_thread::sleep_for(25ms);
  }
  std::printf("batch of 40 at concurrency 4: at most %zu threads\n", most);
  EXPECT_LE(most, threadBound(4));
  EXPECT_EQ(peer.connecting(), 4) << "a place of the gate was taken twice";
  quitCleanly();
}

}  // namespace
}  // namespace trel::testing
