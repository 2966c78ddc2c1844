// selftest, bench and frame of every screen as a script meets them: the real
// binary with no terminal, the user's configuration directory unchanged and
// nothing left in the temporary directory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "style/width.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::string> linesOf(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Every entry under dir with its mode and, for files, its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    (void)lstat(e.path().c_str(), &st);
    std::string v = std::to_string(st.st_mode) + ":";
    if (e.is_regular_file()) v += ReadFile(e.path().string()).value_or("?");
    out[fs::relative(e.path(), dir).string()] = v;
  }
  return out;
}

class SelfTestCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.Path("tmp"));
    // The configuration directory exists, with a device of the user's own.
    auto r = trel({"devices", "add", "--name", "mine", "--host", "192.0.2.1"});
    ASSERT_EQ(r.status, 0) << r.Describe();
  }
  // The program with standard input closed (not even /dev/null) and no
  // terminal anywhere. The self-test and the measurements take a minute or
  // more of a busy machine under the sanitizers.
  ProcessResult trel(std::vector<std::string> args, std::chrono::milliseconds timeout = 240000ms) {
    ProcessOptions o;
    o.program = "sh";
    o.env = {{"HOME", tmp_.Path("home")}, {"TMPDIR", tmp_.Path("tmp")}, {"LANG", "C.UTF-8"}};
    o.unset = {"TERM", "TESSARN_TREL_ICONS", "XDG_CONFIG_HOME", "NO_COLOR", "COLORTERM", "TESSARN_TREL_HOME"};
    o.timeout = timeout;
    args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" <&-", TREL_BINARY, "-c", conf()});
    return RunProcess(args, o);
  }
  std::string conf() const { return tmp_.Path("conf"); }
  // No demonstration directory left behind (the stand-ins keep their log there).
  bool tmpEmpty() const {
    for (const auto& e : fs::directory_iterator(tmp_.Path("tmp"))) {
      if (e.path().filename().string().rfind("tessarn-frame", 0) == 0) return false;
    }
    return true;
  }

  TempDir tmp_{"trel-selftest-e2e"};
};

TEST_F(SelfTestCommands, SelftestPassesAndChangesNothing) {
  for (const char* word : {"selftest", "self-test"}) {
    SCOPED_TRACE(word);
    const auto before = snapshot(conf());
    auto r = trel({word});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("terminal 120x40 · icons ", 0), 0u) << r.out;
    const std::string tail = "\ncompact     80x24 ok on all 12 screens\n\nself-test passed\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
    EXPECT_NE(r.out.find("\npalette     filter 63 → 5 entries ok\n"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(conf()), before);
    EXPECT_TRUE(tmpEmpty());
  }
}

TEST_F(SelfTestCommands, BenchPrintsEveryLineInOrder) {
  for (const char* word : {"bench", "perf"}) {
    SCOPED_TRACE(word);
    const auto before = snapshot(conf());
    auto r = trel({word});
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.err, "");
    const char* const d = R"((\d+(\.\d+)?(ns|µs|ms|s)|0s))";
    const std::string size = R"(\d+(\.\d)? [KMGT]?B)";
    const std::vector<std::string> want = {
        R"(runtime        \S+ \S+ linux/\w+ · \d+ CPUs)",
        std::string("store reload   ") + d,
        std::string("parse\\+push     100000 lines in ") + d + " \\(" + d + " per line\\)",
        std::string("frame render   ") + d + R"( per 120x40 session frame \(200 frames\))",
        std::string("system screen  ") + d + " per frame",
        "heap alloc     " + size + R"( \(after bench\) · )" + size + R"( \(live\))",
        "sys / gc       " + size + " · 0 collections",
        R"(rss / peak     \d+ kB · \d+ kB \(from /proc\))",
    };
    const auto lines = linesOf(r.out);
    ASSERT_EQ(lines.size(), want.size()) << r.out;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(std::regex_match(lines[i], std::regex(want[i]))) << lines[i];
    }
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(snapshot(conf()), before);
    EXPECT_TRUE(tmpEmpty());
  }
}

// Every screen, live and with the sample data, wide and compact, in the
// unicode set and in the ascii set without colour.
class EveryFrame : public SelfTestCommands, public ::testing::WithParamInterface<const char*> {};

TEST_P(EveryFrame, LiveAndDemoWideAndCompact) {
  struct Size {
    int w, h;
  };
  for (const bool demo : {false, true}) {
    for (const Size sz : {Size{120, 40}, Size{80, 24}}) {
      for (const bool ascii : {false, true}) {
        std::vector<std::string> args = {"frame", "--screen", GetParam(), "--width", std::to_string(sz.w),
                                         "--height", std::to_string(sz.h)};
        if (demo) args.push_back("--demo");
        args.insert(args.end(), {"--icons", ascii ? "ascii" : "unicode"});
        if (ascii) args.push_back("--no-color");
        const std::string what = std::string(demo ? "demo " : "live ") + std::to_string(sz.w) + (ascii ? " ascii" : "");
        SCOPED_TRACE(what);
        auto r = trel(args);
        ASSERT_EQ(r.status, 0) << r.Describe();
        const auto rows = linesOf(r.out);
        ASSERT_EQ(rows.size(), static_cast<size_t>(sz.w < 84 ? sz.h : sz.h - 1)) << r.out;
        EXPECT_NE(r.out.find_first_not_of(" \n"), std::string::npos);
        for (size_t i = 0; i < rows.size(); ++i) {
          // The tab bar of a compact frame is drawn whole; the terminal clips it.
          if (demo && !(sz.w < 84 && i == 1)) {
            EXPECT_LE(style::StyledWidth(rows[i]), static_cast<size_t>(sz.w)) << "row " << i << ": " << rows[i];
          }
        }
        if (ascii) {
          const auto bad = std::find_if(r.out.begin(), r.out.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80 || c == '\x1b';
          });
          EXPECT_EQ(bad, r.out.end()) << r.out;
        }
      }
    }
  }
  EXPECT_TRUE(tmpEmpty());
}

INSTANTIATE_TEST_SUITE_P(Screens, EveryFrame,
                         ::testing::Values("dashboard", "devices", "terminal", "shell", "system", "network",
                                           "services", "tools", "templates", "batch", "history", "settings"));

}  // namespace
}  // namespace trel::testing
