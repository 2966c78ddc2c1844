// Sessions as a user meets them: the real binary in tmux, connected from the
// Devices screen to the scripted switch behind a real sshd, and the local
// shell under a flood of output.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Resident memory of a process in KiB, 0 when it cannot be read.
// The thread ids of a process now.
std::set<int> threadIDs(pid_t pid) {
  std::set<int> ids;
  DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (d == nullptr) return ids;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
  }
  ::closedir(d);
  return ids;
}

long rssKiB(pid_t pid) {
  const std::string s = readFile("/proc/" + std::to_string(pid) + "/status");
  const size_t at = s.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stol(s.substr(at + 6));
}

class SessionUi : public Interface {
 protected:
  void SetUp() override {
    auto s = Sshd::Shared();
    ASSERT_TRUE(s.ok()) << s.error().text();
    sshd_ = *s;
    ASSERT_TRUE(AddSshDevice(conf(), "sw1", sshd_->Port(), kNetworkUser, "network"));
  }
  // Types a line into the session and sends it.
  std::string type(const std::string& text) {
    tmux_.keys({"-l", text});
    tmux_.keys({"Enter"});
    return text;
  }

  Sshd* sshd_ = nullptr;
};

// Enter on a device opens its session; a command shows its lines, a paged
// command is paged through, the scroll-back scrolls and searches, the
// commands land in data.json as "manual" entries, an enable password goes
// to the device but into no record, and quitting with the session open ends
// the device's side of it.
TEST_F(SessionUi, ADeviceSessionFromTheDevicesScreen) {
  ASSERT_TRUE(started(120, 40, wrapped(program())));
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText("sw1")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("sw1 · trelnet@" + sshd_->Addr() + " · SHA256:")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("│ sw1#")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("command — ↵ sends it to sw1"), std::string::npos) << tmux_.text();

  type("show version");
  ASSERT_TRUE(tmux_.waitText("Fake IOS Software, Version 15.2(7)E")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("sw1 uptime is 3 weeks, 2 days"));

  // Thirty lines, with two pager stops answered on the way.
  type("show long");
  ASSERT_TRUE(tmux_.waitText("interface line 30")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) {
    return s.find("live") != std::string::npos && s.find("running") == std::string::npos;
  })) << tmux_.text();
  EXPECT_EQ(tmux_.text().find("Fake IOS"), std::string::npos) << "scrolled out of the window";

  // A page back brings the first command's output into view; end goes live.
  tmux_.keys({"PPage"});
  ASSERT_TRUE(tmux_.waitText("Fake IOS Software")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("scrolled "), std::string::npos) << tmux_.text();
  tmux_.keys({"End"});
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("Fake IOS") == std::string::npos; }))
      << tmux_.text();

  // Search: the hit becomes the bottom row; esc clears it and goes live.
  tmux_.keys({"C-f"});
  tmux_.keys({"-l", "uptime"});
  ASSERT_TRUE(tmux_.waitText("/uptime · ↵ jump · esc cancel")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("scrolled ")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("sw1 uptime is 3 weeks"), std::string::npos) << tmux_.text();
  tmux_.keys({"Escape"});
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("scrolled") == std::string::npos; }))
      << tmux_.text();

  // The enable password: masked while typed, sent, and kept out of the
  // scroll-back, the history and the saved log.
  type("enable");
  ASSERT_TRUE(tmux_.waitText("Password:")) << tmux_.text();
  tmux_.keys({"-l", kEnablePassword});
  ASSERT_TRUE(tmux_.waitText("••••")) << tmux_.text();
  EXPECT_EQ(tmux_.text().find(kEnablePassword), std::string::npos) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("│ enabled")) << tmux_.text();
  auto history = [&] {
    ProcessResult r = RunProcess({"-c", conf(), "history", "--json", "--limit", "0"});
    return r.out;
  };
  ASSERT_TRUE(waitUntil([&] { return history().find("\"command\":\"enable\"") != std::string::npos; }))
      << history();
  const std::string hist = history();
  for (const char* cmd : {"show version", "show long", "enable"}) {
    EXPECT_NE(hist.find("\"command\":\"" + std::string(cmd) + "\",\"source\":\"manual\",\"status\":\"ok\""),
              std::string::npos)
        << cmd << "\n" << hist;
  }
  const std::string data = readFile(conf() + "/data.json");
  EXPECT_NE(data.find("Fake IOS Software"), std::string::npos);
  EXPECT_EQ(data.find(kEnablePassword), std::string::npos);
  tmux_.keys({"C-s"});
  ASSERT_TRUE(tmux_.waitText("saved ")) << tmux_.text();
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(conf() + "/logs")) {
    if (e.path().filename().string().rfind("sw1-", 0) == 0) log = readFile(e.path());
  }
  EXPECT_NE(log.find("interface line 30"), std::string::npos) << log;
  EXPECT_EQ(log.find(kEnablePassword), std::string::npos) << log;

  // Quitting in the middle of a command ends the device's shell too.
  const std::string mark = sshd_->StateDir() + "/hang.pid";
  std::remove(mark.c_str());
  type("show hang");
  ASSERT_TRUE(waitUntil([&] { return !readFile(mark).empty(); })) << tmux_.text();
  const pid_t device = std::stoi(readFile(mark));
  ASSERT_TRUE(alive(device));
  tmux_.keys({"C-q"});
  expectRestored();
  EXPECT_EQ(readFile(dir_.Path("rc")), "rc=0\n");
  EXPECT_TRUE(waitUntil([&] { return !alive(device); })) << "device shell " << device << " outlived us";
}

// A flood in the local shell reaches the screen while the interface goes on
// answering keys; memory stays bounded by the scroll-back. The key-to-redraw
// latency is printed, not asserted.
class ShellFlood : public Interface {};

TEST_F(ShellFlood, TheInterfaceGoesOnAnsweringKeys) {
  // The sanitizer's quarantine of freed memory would hide what we keep.
  // bash gets a home of its own: the machine's start-up files are not what
  // is measured (and can be slow to answer under load).
  ASSERT_TRUE(started(120, 40,
                      "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0 exec env SHELL=/bin/bash HOME=" +
                          shq(dir_.Path("")) + " " + program()));
  const pid_t pid = std::stoi(tmux_.format("#{pane_pid}"));
  tmux_.keys({"-l", "4"});
  ASSERT_TRUE(tmux_.waitText("Tessarn Trel 1.0.0")) << tmux_.text();
  tmux_.keys({"-l", "echo ready-$((1+1))"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("│ ready-2")) << tmux_.text();
  const long before = rssKiB(pid);

  // One sample: a letter typed into the command line until tmux shows it.
  int typed = 0;
  long peak = before;
  // Only the command line's row counts: the prompt shows a random directory name.
  auto zs = [](const std::string& s) {
    const size_t at = s.rfind("❯ ");
    if (at == std::string::npos) return 0;
    const size_t end = s.find('\n', at);
    return static_cast<int>(std::count(s.begin() + static_cast<std::ptrdiff_t>(at),
                                       end == std::string::npos ? s.end() : s.begin() + static_cast<std::ptrdiff_t>(end), 'Z'));
  };
  // Threads seen during the flood that were not there before it: none is
  // started per batch of lines.
  const std::set<int> threadsBefore = threadIDs(pid);
  std::set<int> threadsNew;
  auto sample = [&]() -> double {
    const auto t0 = Clock::now();
    tmux_.keys({"-l", "Z"});
    ++typed;
    EXPECT_TRUE(tmux_.waitFor([&](const std::string& now) { return zs(now) >= typed; })) << tmux_.text();
    peak = std::max(peak, rssKiB(pid));
    for (int id : threadIDs(pid)) {
      if (threadsBefore.count(id) == 0) threadsNew.insert(id);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
  };
  // What tmux itself takes (send-keys, capture-pane) on an idle interface.
  std::vector<double> idle, flood;
  for (int i = 0; i < 10; ++i) idle.push_back(sample());
  for (; typed > 0; --typed) tmux_.keys({"BSpace"});
  ASSERT_TRUE(tmux_.waitFor([&](const std::string& now) { return zs(now) == 0; })) << tmux_.text();

  tmux_.keys({"-l", "yes | head -n 2000000; echo flood-$((1+1))done"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("│ y ")) << tmux_.text();
  while (flood.size() < 40 && tmux_.text().find("flood-2done") == std::string::npos) flood.push_back(sample());
  ASSERT_TRUE(tmux_.waitText("flood-2done", 120000ms)) << tmux_.text();
  peak = std::max(peak, rssKiB(pid));
  std::printf("flood: key-to-redraw median %.1f ms over %zu samples during the flood, %.1f ms idle (tmux send and "
              "capture included); rss %ld KiB before, %ld KiB peak\n",
              median(flood), flood.size(), median(idle), before, peak);
  // Two million lines kept would take hundreds of MiB; the ring keeps few.
  EXPECT_LT(peak - before, 64 * 1024) << "KiB";
  std::printf("flood: %zu threads before, %zu new ones seen during it\n", threadsBefore.size(), threadsNew.size());
  EXPECT_LE(threadsNew.size(), 2u) << "threads were started while the lines came";

  // Floods as one command each: a million numbered lines, and long lines
  // the loop keeps up with. What the command's history entry keeps is all
  // that is kept beside the scroll-back, during the flood and after its
  // prompt came back.
  struct Flood {
    const char* what;
    std::string command;
    std::string done;  // what the shell prints after it, not in the command line itself
    long most;         // KiB more than before, at the peak and after
  };
  // The scroll-back's 4000 lines of 4000 bytes take some 40 MiB here;
  // the 160 MB of the long flood kept once more would take far more.
  const Flood floods[] = {
      {"seq 1 1000000", "seq 1 1000000; echo seq-$((1+1))done", "seq-2done", 16 * 1024},
      {"40000 lines of 4000 bytes", "yes \"$(head -c 4000 /dev/zero | tr '\\0' x)\" | head -n 40000; echo long-$((1+1))done",
       "long-2done", 96 * 1024},
  };
  for (const Flood& f : floods) {
    SCOPED_TRACE(f.what);
    const long beforeSeq = rssKiB(pid);
    long seqPeak = beforeSeq;
    tmux_.keys({"-l", f.command});
    tmux_.keys({"Enter"});
    const auto seqDeadline = Clock::now() + 180s;
    while (tmux_.text().find(f.done) == std::string::npos && Clock::now() < seqDeadline) {
      seqPeak = std::max(seqPeak, rssKiB(pid));
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(tmux_.waitText(f.done, 1000ms)) << tmux_.text();
    ASSERT_TRUE(tmux_.waitFor([&](const std::string& now) { return now.find("live") != std::string::npos; }, 60000ms))
        << tmux_.text();
    const long afterSeq = rssKiB(pid);
    std::printf("flood: %s: rss %ld KiB before, %ld KiB peak, %ld KiB after\n", f.what, beforeSeq, seqPeak, afterSeq);
    EXPECT_LT(seqPeak - beforeSeq, f.most) << "KiB";
    EXPECT_LT(afterSeq - beforeSeq, f.most) << "KiB";
  }
  tmux_.keys({"C-q"});
  EXPECT_TRUE(waitUntil([&] { return tmux_.format("#{pane_dead}") == "1"; })) << tmux_.text();
}

}  // namespace
}  // namespace trel::testing
