// The interface as a user meets it, for end-to-end tests: the real binary in
// a real terminal (tmux on a private socket, a fixed window size), driven with
// send-keys and read with capture-pane.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/load_class.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"

namespace trel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string shq(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline int countLines(const std::string& path) {
  const std::string s = readFile(path);
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// One tmux server on its own socket with one window of a fixed size.
class Tmux {
 public:
  explicit Tmux(const TempDir& dir, const std::string& name = "tmux") : sock_(dir.Path(name + ".sock")) {}
  ~Tmux() { (void)run({"kill-server"}); }

  // Starts `command` (run by sh) in a detached window of w x h cells.
  bool start(int w, int h, const std::string& command) {
    ExpectLoadClass("the binary in tmux", {"tmux"});
    auto r = run({"-f", "/dev/null", "new-session", "-d", "-s", "t", "-x", std::to_string(w), "-y",
                  std::to_string(h), command});
    if (r.status != 0) {
      ADD_FAILURE() << r.Describe();
      return false;
    }
    (void)run({"set-option", "-t", "t", "remain-on-exit", "on"});
    return true;
  }
  // send-keys with tmux key names ("Tab", "C-g", "BTab") or literal text.
  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), k.begin(), k.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << r.Describe();
  }
  std::vector<std::string> screen() {
    auto r = run({"capture-pane", "-p", "-t", "t"});
    std::vector<std::string> rows;
    std::stringstream ss(r.out);
    for (std::string line; std::getline(ss, line);) rows.push_back(line);
    return rows;
  }
  std::string text() {
    std::string all;
    for (auto& r : screen()) all += r + "\n";
    return all;
  }
  std::string format(const std::string& f) {
    auto r = run({"display-message", "-p", "-t", "t", f});
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void resize(int w, int h) {
    auto r = run({"resize-window", "-t", "t", "-x", std::to_string(w), "-y", std::to_string(h)});
    EXPECT_EQ(r.status, 0) << r.Describe();
  }
  // Appends everything the pane's program writes from now on to path.
  void pipeTo(const std::string& path) {
    auto r = run({"pipe-pane", "-t", "t", "-o", "cat >> " + shq(path)});
    EXPECT_EQ(r.status, 0) << r.Describe();
  }
  // Polls the screen until pred holds or the deadline passes.
  bool waitFor(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds within = kWait) {
    const auto deadline = Clock::now() + within;
    for (;;) {
      if (pred(text())) return true;
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(40ms);
    }
  }
  bool waitText(const std::string& needle, std::chrono::milliseconds within = kWait) {
    return waitFor([&](const std::string& s) { return s.find(needle) != std::string::npos; }, within);
  }

 private:
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-S", sock_});
    ProcessOptions o;
    o.program = "tmux";
    o.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
    o.unset = {"TMUX"};
    o.timeout = 60000ms;
    return RunProcess(args, o);
  }
  std::string sock_;
};

class Interface : public ::testing::Test {
 protected:
  std::string conf() const { return dir_.Path("conf"); }
  // The program's command line in the pane, with a clean environment of its
  // own. The home is the test's too: a local shell opened by the interface
  // must not run the machine's start-up files (slow, and a shell killed in
  // the middle of them can leave locks that stall every later one).
  std::string program(const std::string& extra = "") const {
    return "env HOME=" + shq(dir_.path()) + " TESSARN_TREL_HOME=" + shq(conf()) +
           " TERM=xterm-256color LANG=C.UTF-8 TESSARN_TREL_ICONS=unicode " + shq(TREL_BINARY) +
           (extra.empty() ? "" : " " + extra);
  }
  // The program between two terminal reports, then a mark.
  std::string wrapped(const std::string& run) const {
    return "printf 'before-mark\\n'; stty -a > " + shq(dir_.Path("stty.before")) + "; " + run + "; echo rc=$? > " +
           shq(dir_.Path("rc")) + "; stty -a > " + shq(dir_.Path("stty.after")) + "; echo after-mark; sleep 600";
  }
  bool started(int w, int h, const std::string& command) {
    if (!tmux_.start(w, h, command)) return false;
    return tmux_.waitText("Tessarn");
  }
  void expectRestored() {
    ASSERT_TRUE(tmux_.waitText("after-mark")) << tmux_.text();
    EXPECT_EQ(readFile(dir_.Path("stty.before")), readFile(dir_.Path("stty.after")));
    EXPECT_EQ(tmux_.format("#{alternate_on}"), "0");
    EXPECT_EQ(tmux_.format("#{cursor_flag}"), "1");
    EXPECT_EQ(tmux_.format("#{mouse_any_flag}"), "0");
    const std::string s = tmux_.text();
    EXPECT_NE(s.find("before-mark"), std::string::npos) << s;
    EXPECT_EQ(s.find("Tessarn"), std::string::npos) << "nothing of ours left on the screen:\n" << s;
  }

  TempDir dir_{"trel-ui"};
  Tmux tmux_{dir_};
};

}  // namespace trel::testing
