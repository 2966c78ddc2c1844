// The harness the end-to-end tests stand on: environment, input, streams,
// exit status and time-out of a child, one read while it runs, and the
// temporary directory.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/env.hpp"
#include "support/process.hpp"
#include "support/proctable.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

// Signals 32 and 33 belong to the C library's threads.
constexpr unsigned long long kLibcSignals = 0x180000000ULL;

ProcessOptions shell() {
  ProcessOptions o;
  o.program = "/bin/sh";
  return o;
}

TEST(ProcessHarness, SeparatesStreamsAndReportsStatus) {
  auto r = RunProcess({"-c", "printf out; printf err >&2; exit 7"}, shell());
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
  EXPECT_EQ(r.status, 7);
  EXPECT_FALSE(r.timed_out);
}

TEST(ProcessHarness, EnvironmentOverridesAndUnsets) {
  setenv("TREL_HARNESS_GONE", "still here", 1);
  setenv("TREL_HARNESS_KEPT", "kept", 1);
  auto o = shell();
  o.env = {{"TREL_HARNESS_NEW", "a b"}, {"TREL_HARNESS_KEPT", "replaced"}};
  o.unset = {"TREL_HARNESS_GONE"};
  auto r = RunProcess({"-c", "echo \"${TREL_HARNESS_GONE-unset}|$TREL_HARNESS_KEPT|$TREL_HARNESS_NEW\""}, o);
  EXPECT_EQ(r.out, "unset|replaced|a b\n") << r.Describe();
  unsetenv("TREL_HARNESS_GONE");
  unsetenv("TREL_HARNESS_KEPT");
}

// A child skips the sanitizers' leak check and guarded globals unless the
// test asks for them; the test program's own options come first either way.
TEST(ProcessHarness, ChildSanitizerOptionsAreCheapUnlessFullChecksAreAsked) {
  ScopedEnv asan("ASAN_OPTIONS", "abort_on_error=0");
  auto o = shell();
  const std::vector<std::string> echo = {"-c", "echo \"$ASAN_OPTIONS\""};
  EXPECT_EQ(RunProcess(echo, o).out, "abort_on_error=0:detect_leaks=0:report_globals=0\n");
  o.full_checks = true;
  EXPECT_EQ(RunProcess(echo, o).out, "abort_on_error=0\n");
  o.full_checks = false;
  o.unset = {"ASAN_OPTIONS"};
  EXPECT_EQ(RunProcess(echo, o).out, "detect_leaks=0:report_globals=0\n");
}

TEST(ProcessHarness, StandardInputTextOrDevNull) {
  auto o = shell();
  o.stdin_text = std::string(200000, 'x') + "\nend\n";
  auto r = RunProcess({"-c", "wc -c"}, o);
  EXPECT_EQ(r.out.substr(r.out.find_first_not_of(' ')), "200005\n");
  auto n = RunProcess({"-c", "cat; echo done"}, shell());
  EXPECT_EQ(n.out, "done\n");
}

TEST(ProcessHarness, TimeOutKillsTheGroupAndChildSignalsAreDefault) {
  auto o = shell();
  o.timeout = std::chrono::milliseconds(300);
  auto r = RunProcess({"-c", "sleep 1000 & sleep 1000"}, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, -1);
  EXPECT_LT(r.elapsed, std::chrono::seconds(100)) << "a tenth of the sleeps: the group was killed, not waited for";
  // SIGPIPE is ignored in the test program but must be default in children;
  // the C library's own signals are left as it sets them.
  auto p = RunProcess({"-c", "sed -n 's/^SigIgn:\t//p' /proc/self/status"}, shell());
  ASSERT_FALSE(p.out.empty()) << p.Describe();
  EXPECT_EQ(std::stoull(p.out, nullptr, 16) & ~kLibcSignals, 0U) << p.out;
}

TEST(ProcessHarness, ChildThatLeavesABackgroundJobStillEndsTheRun) {
  auto r = RunProcess({"-c", "sleep 1000 & echo started; exit 3"}, shell());
  EXPECT_EQ(r.out, "started\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(r.elapsed, std::chrono::seconds(100)) << "a tenth of the background sleep: its end was not waited for";
}

TEST(ProcessHarness, MissingProgramIsAStartError) {
  ProcessOptions o;
  o.program = "/nonexistent/trel-nothing";
  auto r = RunProcess({}, o);
  EXPECT_FALSE(r.start_error.empty());
  EXPECT_EQ(r.status, -1);
}

// A streamed child: its own group, no blocked signal, only the asked-for
// ignores, its output read while it runs, and its group killed when the
// test lets it go.
TEST(ProcessHarness, StreamedChildIsAGroupOfItsOwnWithCleanSignals) {
  auto o = shell();
  o.ignored = {SIGHUP};
  pid_t leader = 0;
  pid_t background = 0;
  {
    StreamedProcess p({"-c",
                       "cut -d' ' -f5 /proc/$$/stat; sed -n 's/^Sig\\(Blk\\|Ign\\):\t//p' /proc/self/status; "
                       "sleep 1000 & echo $!; exec sleep 1000"},
                      o);
    ASSERT_EQ(p.start_error(), "");
    leader = p.pid();
    ASSERT_TRUE(p.ReadUntil([](const std::string& out) { return std::count(out.begin(), out.end(), '\n') == 4; },
                            std::chrono::minutes(1)))
        << p.out();
    std::istringstream in(p.out());
    std::string group, blocked, ignored;
    in >> group >> blocked >> ignored >> background;
    EXPECT_EQ(group, std::to_string(leader));
    EXPECT_EQ(std::stoull(blocked, nullptr, 16) & ~kLibcSignals, 0U) << p.out();
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & ~kLibcSignals, 1ULL << (SIGHUP - 1)) << p.out();
  }
  EXPECT_FALSE(Alive(leader));
  EXPECT_TRUE(GoneWithin(background, std::chrono::minutes(1))) << "the group outlived its test";
}

TEST(ProcessHarness, StreamedChildIsKilledAtItsFarBound) {
  auto o = shell();
  o.timeout = std::chrono::milliseconds(300);
  StreamedProcess p({"-c", "sleep 1000"}, o);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.ReadUntil([](const std::string&) { return false; }, std::chrono::minutes(10)));
  const ProcessResult r = p.Stop(0, std::chrono::minutes(10));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(100))
      << "a tenth of the sleep: the group was killed at the bound, not waited for";
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.status, -1);
}

TEST(TempDirHarness, WritesReadsAndRemoves) {
  std::string path;
  {
    TempDir dir;
    path = dir.path();
    ASSERT_TRUE(dir.Write("a/b/c.txt", "hello", 0600));
    EXPECT_EQ(dir.Read("a/b/c.txt"), "hello");
    EXPECT_TRUE(dir.Exists("a/b"));
    EXPECT_EQ(dir.Read("missing"), std::nullopt);
    TempDir moved = std::move(dir);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_EQ(ReadFile(path + "/a/b/c.txt"), std::nullopt);
}

}  // namespace
}  // namespace trel::testing
