// The Batch and History screens as a user meets them: the real binary in
// tmux against the real sshd, one device behind a closed port; the report,
// the history entries and the exports read back from disk (the exports by
// Python's csv and json modules).

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.hpp"
#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/tempdir.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The files in dir whose names start with prefix and end with suffix.
std::vector<std::string> filesLike(const std::string& dir, const std::string& prefix, const std::string& suffix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, which the callers' size checks then
  // report as an ordinary failure; names come back in readdir's order, which is unspecified.
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    // rfind(prefix, 0) == 0 is a starts-with test; the size guard keeps the offset for compare
    // from wrapping around when a name such as "." is shorter than the suffix ".log", which would
    // make compare throw.
    if (n.rfind(prefix, 0) == 0 && n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(dir + "/" + n);
    }
  }
  ::closedir(d);
  return out;
}

// Three devices in this order: alpha and bravo on the real sshd, then closed on a port nothing
// listens on; the test relies on alpha being the first row and closed being the one failure.
class BatchHistory : public SshdTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SshdTest::SetUp());
    for (const char* name : {"alpha", "bravo"}) {
      ASSERT_TRUE(AddSshDevice(dir_.Path("conf"), name, sshd_->Port(), kServerUser, "server"));
    }
    closed_ = ClosedPort();
    ASSERT_TRUE(AddSshDevice(dir_.Path("conf"), "closed", closed_, kServerUser, "server"));
  }
  // Prepends -c so the command-line run reads the same configuration directory as the program in
  // the pane, with SRV_PW set in its environment.
  ProcessResult run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", dir_.Path("conf")});
    ProcessOptions o;
    o.env = {{"SRV_PW", kServerPassword}};
    o.timeout = 2min;
    return RunProcess(args, o);
  }
  // Builds the shell line that tmux starts, with the configuration directory, terminal type,
  // locale and icon set fixed and every path quoted by shq.
  std::string program() const {
    return "env TESSARN_TREL_HOME=" + shq(dir_.Path("conf")) +
           " TERM=xterm-256color LANG=C.UTF-8 TESSARN_TREL_ICONS=unicode " + shq(TREL_BINARY);
  }
  // Runs the script with the file as sys.argv[1] and returns its stdout; a nonzero exit is
  // recorded as a non-fatal failure and the output is still returned.
  std::string python(const std::string& script, const std::string& file) {
    ProcessOptions o;
    o.program = "python3";
    o.timeout = 2min;
    ProcessResult r = RunProcess({"-c", script, file}, o);
    EXPECT_EQ(r.status, 0) << r.Describe();
    return r.out;
  }

  int closed_ = 0;
  Tmux pane_{dir_};
};

TEST_F(BatchHistory, RunSaveFilterOpenDeleteExportAndClear) {
  ASSERT_TRUE(pane_.start(120, 40, program()));
  ASSERT_TRUE(pane_.waitText("monitoring local")) << pane_.text();
  pane_.keys({"0"});
  ASSERT_TRUE(pane_.waitText("Targets 0 selected")) << pane_.text();
  // Enter with no device selected must be refused with a hint, before any selection is made.
  pane_.keys({"Enter"});
  EXPECT_TRUE(pane_.waitText("select at least one device with space")) << pane_.text();
  // Space marks the current row and j moves down, so this marks rows one, two and three: "Targets
  // 3 selected".
  pane_.keys({"Space", "j", "Space", "j", "Space"});
  ASSERT_TRUE(pane_.waitText("Targets 3 selected")) << pane_.text();
  pane_.keys({"Tab"});
  // $((6*7)) is expanded by the remote shell, so "batch-42" on screen shows the command ran in a
  // shell rather than being echoed back.
  pane_.keys({"-l", "echo batch-$((6*7))"});
  pane_.keys({"Enter"});
  ASSERT_TRUE(pane_.waitText("batch finished · 2 ok · 1 failed")) << pane_.text();
  std::string s = pane_.text();
  EXPECT_NE(s.find("batch-42"), std::string::npos) << s;  // alpha's output, the first row
  // The run of spaces pins the column layout of the result row as well as its status.
  EXPECT_NE(s.find("closed              error"), std::string::npos) << s;

  // The report.
  pane_.keys({"Tab"});
  pane_.keys({"C-s"});
  ASSERT_TRUE(pane_.waitText("saved ")) << pane_.text();
  const std::string logs = dir_.Path("conf/logs");
  auto reports = filesLike(logs, "batch-", ".log");
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = readFile(reports[0]);
  EXPECT_NE(report.find("\ncommand: echo batch-$((6*7))\n\n=== alpha (" + sshd_->Addr() + ") · ok · "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("=== closed (127.0.0.1:" + std::to_string(closed_) + ") · error · "), std::string::npos)
      << report;
  struct stat st {};
  ASSERT_EQ(::stat(reports[0].c_str(), &st), 0);
  // The report must be readable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Three "batch" entries, newest first.
  pane_.keys({","});
  ASSERT_TRUE(pane_.waitText("History 3 entries")) << pane_.text();
  // One JSON object per line, so three newlines mean three entries.
  const std::string lines = run({"history", "--json", "--limit", "0"}).out;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3) << lines;
  size_t batches = 0;
  // Each search starts one past the previous match, so a match is never counted twice.
  for (size_t at = lines.find("\"source\":\"batch\""); at != std::string::npos;
       at = lines.find("\"source\":\"batch\"", at + 1)) {
    ++batches;
  }
  EXPECT_EQ(batches, 3u) << lines;

  // Filter, open, delete.
  pane_.keys({"/"});
  pane_.keys({"-l", "closed"});
  pane_.keys({"Enter"});
  ASSERT_TRUE(pane_.waitText("History 1 entries")) << pane_.text();
  pane_.keys({"Enter"});
  ASSERT_TRUE(pane_.waitText("History entry")) << pane_.text();
  EXPECT_NE(pane_.text().find("source   batch"), std::string::npos) << pane_.text();
  pane_.keys({"Escape"});
  ASSERT_TRUE(pane_.waitText("History 1 entries")) << pane_.text();
  // The deleted entry was the only one left by the filter, so the list shows 0; clearing the
  // filter then shows the two that remain.
  pane_.keys({"d"});
  ASSERT_TRUE(pane_.waitText("Remove the entry for \"closed\" at ")) << pane_.text();
  pane_.keys({"y"});
  ASSERT_TRUE(pane_.waitText("entry deleted")) << pane_.text();
  ASSERT_TRUE(pane_.waitText("History 0 entries")) << pane_.text();
  pane_.keys({"/", "Escape"});
  ASSERT_TRUE(pane_.waitText("History 2 entries")) << pane_.text();

  // Exports, read back by Python.
  pane_.keys({"e"});
  ASSERT_TRUE(pane_.waitText("exported ")) << pane_.text();
  // The status line may still show the CSV's message, so the JSON file is polled for on disk
  // instead.
  pane_.keys({"E"});
  auto csvs = filesLike(logs, "history-", ".csv");
  std::vector<std::string> jsons;
  EXPECT_TRUE(waitUntil([&] { return !(jsons = filesLike(logs, "history-", ".json")).empty(); }));
  ASSERT_EQ(csvs.size(), 1u);
  ASSERT_EQ(jsons.size(), 1u);
  // Columns 1, 3, 4 and 5 are device, command, source and status; sorting makes the file's row
  // order irrelevant, and closed is absent because it was deleted.
  EXPECT_EQ(python("import csv,sys\n"
                   "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
                   "print(rows[0]); print(sorted((r[1],r[3],r[4],r[5]) for r in rows[1:]))",
                   csvs[0]),
            "['time', 'device', 'host', 'command', 'source', 'status', 'durationMs']\n"
            "[('alpha', 'echo batch-$((6*7))', 'batch', 'ok'), ('bravo', 'echo batch-$((6*7))', 'batch', 'ok')]\n");
  EXPECT_EQ(python("import json,sys\n"
                   "d=json.load(open(sys.argv[1]))\n"
                   "print(sorted((e['device'],e['output'].strip(),e['status']) for e in d))",
                   jsons[0]),
            "[('alpha', 'batch-42', 'ok'), ('bravo', 'batch-42', 'ok')]\n");
  const std::string json = readFile(jsons[0]);
  ASSERT_FALSE(json.empty());
  // The last byte must close the array, so the file has no trailing newline or other text after
  // it.
  EXPECT_EQ(json.back(), ']');
  ASSERT_EQ(::stat(csvs[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Clear.
  pane_.keys({"D"});
  ASSERT_TRUE(pane_.waitText("Delete every recorded execution? This cannot be undone.")) << pane_.text();
  pane_.keys({"y"});
  ASSERT_TRUE(pane_.waitText("history cleared")) << pane_.text();
  EXPECT_TRUE(pane_.waitText("No executions recorded yet.")) << pane_.text();
  pane_.keys({"q"});
}

}  // namespace
}  // namespace trel::testing
