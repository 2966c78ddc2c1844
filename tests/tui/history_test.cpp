// The History screen on a store of its own: the filter, the detail pinned to
// its entry, delete by match while entries arrive, clear, and the exports
// byte for byte and on disk.

#include "screens/history/history.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <deque>

#include <regex>
#include <sstream>

#include "style/profile.hpp"
#include "style/width.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "root/app.hpp"
#include "headless/frame.hpp"

namespace trel::tui {
namespace {

// Seconds are counted from a fixed base, plus 250 ms, so the JSON times show a fraction; the time
// is marked UTC only when the offset is 0.
base::Time at(int64_t sec, int32_t offset = 0) {
  base::Time t;
  t.unix_nanos = (1'800'000'000LL + sec) * 1'000'000'000LL + 250'000'000;
  t.offset_sec = offset;
  t.utc = offset == 0;
  return t;
}

// Every entry gets the same host and a 412 ms duration, which is what the CSV rows show unless a
// test changes them.
config::HistoryEntry entry(int64_t sec, std::string device, std::string command, std::string source,
                           std::string status = "ok") {
  config::HistoryEntry e;
  e.Time = at(sec);
  e.Device = std::move(device);
  e.Host = "10.0.0.1";
  e.Command = std::move(command);
  e.Source = std::move(source);
  e.Status = std::move(status);
  e.DurationMS = 412;
  return e;
}

class History : public testkit::ModelTest {
 protected:
  // Exports go to the temporary "logs" directory; now_ is the clock the export file names are
  // formed from.
  void SetUp() override {
    now_ = at(100);
    ASSERT_NO_FATAL_FAILURE(openStore());
    ASSERT_TRUE(store_->SetSettings([this](config::Settings& s) { s.LogDir = dir_.Path("logs"); }).ok());
    build({.steady = base::Clock::now});
    app_->screen = ScreenID::History;
  }
  // Saved, then taken into the model as the message that follows a save does.
  void add(const config::HistoryEntry& e) {
    ASSERT_TRUE(store_->AddHistory(e).ok());
    refreshData(*app_);
  }
  void type(const std::string& s) {
    // Each character is sent as its own key and settled before the next one.
    for (char c : s) settle(key(std::string(1, c), std::string(1, c)));
  }
  // The entries in the order shown and under the current query, as "device/command".
  std::vector<std::string> shownCommands() {
    std::vector<std::string> out;
    for (const auto& e : historyEntries(*app_, app_->history)) out.push_back(e.Device + "/" + e.Command);
    return out;
  }

};

TEST_F(History, FilterOverDeviceCommandSourceAndStatus) {
  add(entry(1, "core-1", "show version", "exec"));
  add(entry(2, "pi-lab", "uptime", "batch", "timeout"));
  add(entry(3, "edge-fw", "df -h /", "template:daily"));
  add(entry(4, "sw-2", "show vlan", "batch", "error"));
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  // The newest entry comes first. A query of blanks alone shows everything; matching ignores case
  // and covers the source ("daily") and the status ("timeout"); a leading blank is kept, so "
  // vlan" matches only where a blank comes before it.
  const Case cases[] = {
      {"", {"sw-2/show vlan", "edge-fw/df -h /", "pi-lab/uptime", "core-1/show version"}},
      {"   ", {"sw-2/show vlan", "edge-fw/df -h /", "pi-lab/uptime", "core-1/show version"}},
      {"BATCH", {"sw-2/show vlan", "pi-lab/uptime"}},
      {"timeout", {"pi-lab/uptime"}},
      {"Core", {"core-1/show version"}},
      {"daily", {"edge-fw/df -h /"}},
      {" vlan", {"sw-2/show vlan"}},
      {" /", {"edge-fw/df -h /"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    // Typing after "/" appends, so each case starts from an empty query.
    app_->history.query.clear();
    settle(key("/"));
    type(c.query);
    settle(key("enter"));
    EXPECT_FALSE(app_->history.filter);
    // Enter ends typing but keeps the query exactly as typed.
    EXPECT_EQ(app_->history.query, c.query);
    EXPECT_EQ(shownCommands(), c.want) << "query \"" << c.query << "\"";
  }
  // esc ends typing and empties the query; backspace takes a whole character.
  app_->history.query.clear();
  settle(key("/"));
  type("bat");
  // "é" is two bytes; backspace must take both, leaving "bat".
  settle(app_->Update(Msg{KeyMsg{"é", "é", false, false}}));
  settle(key("backspace"));
  EXPECT_EQ(app_->history.query, "bat");
  settle(key("esc"));
  EXPECT_EQ(app_->history.query, "");
  EXPECT_EQ(shownCommands().size(), 4u);
}

// The filter folds non-ASCII text too, and follows the history as it
// changes, also when another process writes it.
TEST_F(History, FilterFollowsNewEntriesAndFoldsAnyCase) {
  add(entry(1, "RÉSEAU-1", "show version", "exec"));
  add(entry(2, "core-1", "SHOW CLOCK", "exec"));
  add(entry(3, "\xe2\x84\xaa-lab", "uptime", "exec"));  // KELVIN SIGN folds to "k"
  struct Case {
    std::string query;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"réseau", {"RÉSEAU-1/show version"}},
      {"show c", {"core-1/SHOW CLOCK"}},
      {"k-lab", {"\xe2\x84\xaa-lab/uptime"}},
      {"-1 show", {"core-1/SHOW CLOCK", "RÉSEAU-1/show version"}},
  };
  for (const auto& c : cases) {
    app_->history.query = c.query;
    EXPECT_EQ(shownCommands(), c.want) << "query \"" << c.query << "\"";
  }
  app_->history.query = "show";
  // Held across the changes below, to show that writes do not alter a snapshot already handed out.
  const std::shared_ptr<const std::vector<config::HistoryEntry>> before = store_->HistorySnapshot();
  (void)historyView(*app_, app_->history, 96, 38);
  add(entry(4, "sw-2", "show vlan", "batch"));
  // A second store on the same configuration directory writes an entry this model has not seen.
  auto other = config::Store::Open(dir_.Path("conf"));
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE((*other)->AddHistory(entry(5, "edge-fw", "show arp", "exec")).ok());
  ASSERT_TRUE(store_->Refresh().ok());  // the idle saving worker's look at the file
  (void)app_->Update(Msg{TickMsg{now_}});  // and the next message takes it in
  EXPECT_EQ(shownCommands(), (std::vector<std::string>{"edge-fw/show arp", "sw-2/show vlan", "core-1/SHOW CLOCK",
                                                      "RÉSEAU-1/show version"}));
  EXPECT_NE(historyView(*app_, app_->history, 96, 38).find("show arp"), std::string::npos);
  EXPECT_EQ(before->size(), 3u);  // a snapshot held is never changed
}

TEST_F(History, DeleteRemovesTheChosenEntryWhileOthersArrive) {
  add(entry(1, "core-1", "show version", "batch"));
  add(entry(2, "pi-lab", "uptime", "batch"));
  add(entry(3, "edge-fw", "df -h /", "exec"));
  add(entry(4, "sw-2", "show vlan", "batch"));
  settle(key("/"));
  type("batch");
  settle(key("enter"));
  // The cursor counts shown rows: under "batch" the second row is pi-lab.
  settle(key("j"));  // the second shown row: pi-lab, the third of the whole history
  settle(key("d"));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Delete entry");
  // The dialog names the entry chosen when "d" was pressed.
  EXPECT_EQ(dialog<ui::Confirm>().message, "Remove the entry for \"pi-lab\" at 2027-01-15 08:00?");
  // A batch writes its entries while the dialog is open.
  add(entry(5, "core-1", "uname -a", "batch"));
  add(entry(6, "sw-2", "uname -a", "batch"));
  // Entries 5 and 6 now sit above pi-lab, yet "y" still removes pi-lab: the delete matches the
  // entry, not its position.
  settle(key("y"));
  EXPECT_EQ(app_->toast.text, "entry deleted");
  std::vector<std::string> left;
  for (const auto& e : store_->History()) left.push_back(e.Device + "/" + e.Command);
  EXPECT_EQ(left, (std::vector<std::string>{"sw-2/uname -a", "core-1/uname -a", "sw-2/show vlan", "edge-fw/df -h /",
                                            "core-1/show version"}));

  // The same entry chosen twice (two dialogs in a row): the second finds it
  // gone, deletes nothing and says nothing of a deletion.
  app_->toast = {};
  settle(key("d"));
  ASSERT_TRUE(app_->modal);
  // The row under the cursor, deleted behind the open dialog so that "y" finds nothing to match.
  const config::HistoryEntry chosen = historyEntries(*app_, app_->history)[1];
  ASSERT_TRUE(store_->DeleteHistoryMatching(chosen).ok());
  settle(key("y"));
  EXPECT_NE(app_->toast.text, "entry deleted");
  // Five entries minus the one deleted in the store; the confirmation removes none.
  EXPECT_EQ(store_->History().size(), 4u);
}

TEST_F(History, DetailStaysOnItsEntryAndScrolls) {
  config::HistoryEntry e = entry(1, "core-1", "show log", "exec");
  for (int i = 1; i <= 60; ++i) e.Output += "line " + std::to_string(i) + "\n";
  // This line carries a colour escape, a title escape with its text, and a bell.
  e.Output += "\x1b[31mred\x1b]0;title\x07 bell\n";
  add(e);
  add(entry(2, "pi-lab", "uptime", "batch"));
  // The newest entry is on top, so "j" reaches core-1's "show log".
  settle(key("j"));
  settle(key("enter"));
  ASSERT_TRUE(app_->history.detail);
  std::string v = historyView(*app_, app_->history, 96, 38);
  EXPECT_NE(v.find("show log"), std::string::npos);
  EXPECT_NE(v.find("red bell"), std::string::npos);  // escapes and controls are gone
  EXPECT_EQ(v.find("title"), std::string::npos);
  EXPECT_EQ(v.find("\x1b[31m"), std::string::npos);
  EXPECT_EQ(v.find('\x07'), std::string::npos);
  // New entries at the top move rows, not the detail.
  add(entry(3, "sw-2", "show vlan", "batch"));
  add(entry(4, "sw-2", "show arp", "batch"));
  v = historyView(*app_, app_->history, 96, 38);
  EXPECT_NE(v.find("show log"), std::string::npos);
  // The detail still shows "show log" even though two new entries came in above it.
  EXPECT_EQ(v.find("show arp"), std::string::npos);
  // "j" at the end stays; "k" far back keeps the first lines in view.
  settle(key("j"));
  // scroll stays 0 when "j" is pressed at the end of the output.
  EXPECT_EQ(app_->history.scroll, 0);
  for (int i = 0; i < 9; ++i) settle(key("pgup"));
  v = historyView(*app_, app_->history, 96, 38);
  EXPECT_NE(v.find("line 1"), std::string::npos);
  EXPECT_NE(v.find("line 26"), std::string::npos);
  EXPECT_EQ(v.find("line 27"), std::string::npos);
  EXPECT_EQ(v.find("red bell"), std::string::npos);
  settle(key("esc"));
  EXPECT_FALSE(app_->history.detail);
  EXPECT_EQ(app_->history.scroll, 0);
  // After esc the cursor is on "show log", now lower in the list because of the two new entries.
  EXPECT_EQ(historyEntries(*app_, app_->history)[static_cast<size_t>(app_->history.cursor)].Command, "show log");
}

TEST_F(History, ALongListScrollsToKeepTheCursorsRowDrawn) {
  for (int i = 1; i <= 40; ++i) add(entry(i, "core-1", "cmd-" + std::to_string(i), "exec"));
  // The line that holds the cursor's mark, or "" when none is drawn.
  auto cursorLine = [this](bool filterLine) {
    const std::string v = historyView(*app_, app_->history, 96, 12);
    for (size_t from = 0; from < v.size();) {
      // Using min turns npos into the string's end, so a last line with no newline is still read.
      const size_t nl = std::min(v.find('\n', from), v.size());
      const std::string line = v.substr(from, nl - from);
      if (line.find("▸") != std::string::npos) return line;
      from = nl + 1;
    }
    ADD_FAILURE() << (filterLine ? "with" : "without") << " the filter line:\n" << v;
    return std::string();
  };
  for (int i = 0; i < 5; ++i) settle(key("j"));
  // Five moves from cmd-40 reach cmd-35 while the first page still fits in the 12-row view.
  EXPECT_NE(cursorLine(false).find("cmd-35"), std::string::npos);
  EXPECT_NE(historyView(*app_, app_->history, 96, 12).find("cmd-40"), std::string::npos) << "the first page stays";
  for (int i = 0; i < 20; ++i) settle(key("j"));
  // Twenty-five moves reach cmd-15, so the list has scrolled and cmd-40 is gone from view.
  EXPECT_NE(cursorLine(false).find("cmd-15"), std::string::npos);
  EXPECT_EQ(historyView(*app_, app_->history, 96, 12).find("cmd-40"), std::string::npos);
  settle(key("enter"));
  ASSERT_TRUE(app_->history.detail);
  EXPECT_NE(historyView(*app_, app_->history, 96, 12).find("cmd-15"), std::string::npos);
  settle(key("esc"));
  // Under the filter line the box holds one row less.
  type("/cmd-");
  settle(key("enter"));
  for (int i = 0; i < 9; ++i) settle(key("j"));
  // With the filter line drawn the list box has one row less, yet the cursor's row is still in
  // view after nine moves.
  EXPECT_NE(cursorLine(true).find("cmd-31"), std::string::npos);
}

TEST_F(History, ClearAsksThenEmpties) {
  add(entry(1, "core-1", "show version", "exec"));
  // "D" only asks; nothing is deleted until "y".
  settle(key("D"));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Confirm>().message, "Delete every recorded execution? This cannot be undone.");
  settle(key("y"));
  EXPECT_EQ(app_->toast.text, "history cleared");
  EXPECT_TRUE(store_->History().empty());
}

TEST(HistoryForms, CsvQuotingAndJsonBytes) {
  std::vector<config::HistoryEntry> list;
  auto e = entry(0, "core-1", "show run | include a,b", "exec");
  // A +3600 offset makes the time appear with "+01:00" rather than "Z".
  e.Time = at(0, 3600);
  e.Time.utc = false;
  list.push_back(e);
  e = entry(1, "say \"hi\"", "echo 'a\nb'\r", "batch", "error");
  e.DurationMS = 0;
  e.Output = "kept out";
  e.ExitCode = 2;
  list.push_back(e);
  e = entry(2, "", " leading", "\\.", "");
  e.Host = "";
  list.push_back(e);
  // The CSV has whole seconds and no output column. A field holding a comma, quote, CR, newline,
  // leading blank or backslash is quoted, with quotes doubled; empty fields stay bare.
  EXPECT_EQ(historyCSV(list),
            "time,device,host,command,source,status,durationMs\n"
            "2027-01-15T09:00:00+01:00,core-1,10.0.0.1,\"show run | include a,b\",exec,ok,412\n"
            "2027-01-15T08:00:01Z,\"say \"\"hi\"\"\",10.0.0.1,\"echo 'a\nb'\r\",batch,error,0\n"
            "2027-01-15T08:00:02Z,,,\" leading\",\"\\.\",,412\n");
  // JSON times keep the fraction. The first entry, whose exit code and output keep entry()'s
  // defaults, has neither key; the second has both.
  EXPECT_EQ(historyJSON({list[0], list[1]}),
            "[\n"
            "  {\n"
            "    \"time\": \"2027-01-15T09:00:00.25+01:00\",\n"
            "    \"device\": \"core-1\",\n"
            "    \"host\": \"10.0.0.1\",\n"
            "    \"command\": \"show run | include a,b\",\n"
            "    \"source\": \"exec\",\n"
            "    \"status\": \"ok\",\n"
            "    \"durationMs\": 412\n"
            "  },\n"
            "  {\n"
            "    \"time\": \"2027-01-15T08:00:01.25Z\",\n"
            "    \"device\": \"say \\\"hi\\\"\",\n"
            "    \"host\": \"10.0.0.1\",\n"
            "    \"command\": \"echo 'a\\nb'\\r\",\n"
            "    \"source\": \"batch\",\n"
            "    \"status\": \"error\",\n"
            "    \"durationMs\": 0,\n"
            "    \"exitCode\": 2,\n"
            "    \"output\": \"kept out\"\n"
            "  }\n"
            "]");
}

TEST_F(History, ExportsAreNewPrivateFilesAndFailuresSaySo) {
  settle(key("e"));
  EXPECT_EQ(app_->toast.text, "nothing to export");
  struct stat st {};
  EXPECT_NE(::stat(dir_.Path("logs").c_str(), &st), 0);  // no file, not even the directory

  add(entry(1, "core-1", "show version", "exec"));
  add(entry(2, "pi-lab", "uptime", "batch"));
  settle(key("e"));
  // The file name comes from now_ in local time, to the second.
  const std::string stem = dir_.Path("logs/history-") + base::FormatLocal(now_, "%Y%m%d-%H%M%S");
  EXPECT_EQ(app_->toast.text, "exported " + stem + ".csv");
  EXPECT_EQ(dir_.Read("logs/history-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + ".csv"),
            historyCSV(store_->History()));
  ASSERT_EQ(::stat((stem + ".csv").c_str(), &st), 0);
  // The export is readable only by its owner, and so is its directory (0700).
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same second again: a new name, the first file untouched.
  settle(key("/"));
  type("pi");
  settle(key("enter"));
  settle(key("e"));
  // A second export in the same second gets "-2" and leaves the first file as it was.
  EXPECT_EQ(app_->toast.text, "exported " + stem + "-2.csv");
  EXPECT_EQ(dir_.Read("logs/history-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + ".csv"),
            historyCSV(store_->History()));
  // The JSON export holds only the shown entries, here those matching "pi"; no JSON file existed
  // yet, so the name has no suffix.
  settle(key("E"));
  EXPECT_EQ(app_->toast.text, "exported " + stem + ".json");
  EXPECT_EQ(dir_.Read("logs/history-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + ".json"),
            historyJSON(historyEntries(*app_, app_->history)));

  // A log directory that cannot be made is an error, not "exported".
  dir_.Write("blocker", "x");
  ASSERT_TRUE(store_->SetSettings([this](config::Settings& s) { s.LogDir = dir_.Path("blocker/logs"); }).ok());
  settle(key("e"));
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  EXPECT_EQ(app_->toast.text.rfind("mkdir ", 0), 0u) << app_->toast.text;

  // A write failing half-way (a file-size limit here, a full disk in life)
  // is an error toast, and no half-written file is left.
  ASSERT_TRUE(store_->SetSettings([this](config::Settings& s) { s.LogDir = dir_.Path("small"); }).ok());
  // The export runs as the single job of the command, so the test can run it itself under a
  // file-size limit.
  Cmd c = key("e");
  ASSERT_EQ(c.jobs().size(), 1u);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16;
  // With SIGXFSZ ignored, a write past the limit fails with an error and the process is not
  // stopped.
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  // The job runs under a 16-byte limit, which is restored together with the handler before
  // anything is asserted.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  MsgPtr m = c.jobs()[0](std::stop_token{});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(m);
  (void)app_->Update(*m);
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  EXPECT_EQ(app_->toast.text, "write " + dir_.Path("small/history-") + base::FormatLocal(now_, "%Y%m%d-%H%M%S") +
                                  ".csv: file too large");
  // No partial file is left behind after the failure.
  EXPECT_FALSE(dir_.Read("small/history-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + ".csv"));
}

// The content pane of a wide frame: each row after the 24 cells of the rail,
// header and status line left out.
std::vector<std::string> paneRows(const std::string& frame) {
  // The first 24 cells of each row are skipped by counting UTF-8 lead bytes; continuation bytes
  // (10xxxxxx) do not start a new cell, so each rail cell is taken as one code point one cell
  // wide.
  std::vector<std::string> rows;
  std::stringstream ss(frame);
  std::string line;
  std::getline(ss, line);  // header
  while (std::getline(ss, line)) {
    size_t at = 0;
    for (int cell = 0; cell < 24 && at < line.size(); ++cell) {
      ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
    rows.push_back(line.substr(at));
  }
  // The last row is the status line.
  if (!rows.empty()) rows.pop_back();  // status line
  return rows;
}

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
std::string padTo(const std::string& s, int n) {
  // Pads by cells, so multi-byte glyphs count once.
  return s + std::string(static_cast<size_t>(std::max(0, n - static_cast<int>(style::StyledWidth(s)))), ' ');
}
// A box of inner width 92 (the pane of a 120-cell frame is 94 wide): its top, body rows and bottom.
std::vector<std::string> box(const std::string& title, const std::vector<std::string>& body, int h) {
  // The top row is 94 cells: corner, blank, title, blank, the remaining horizontal glyphs, corner.
  std::vector<std::string> rows = {"╭ " + title + " " + rep("─", 92 - static_cast<int>(style::StyledWidth(title)) - 2) + "╮"};
  for (int i = 0; i < h - 2; ++i) rows.push_back("│" + padTo(i < static_cast<int>(body.size()) ? body[static_cast<size_t>(i)] : "", 92) + "│");
  rows.push_back("╰" + rep("─", 92) + "╯");
  return rows;
}

void expectRows(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  // A size mismatch is reported, then the rows the two lists share are still compared one by one.
  EXPECT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "row " << i;
}

class DemoFrames : public testkit::ModelTest {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    ASSERT_NO_FATAL_FAILURE(openStore());
  }
  std::vector<std::string> pane(const std::string& screen) {
    // The pane of a 120 x 40 unicode frame with the default theme.
    auto r = Frame(*store_, FrameRequest{screen, 120, 40, "", "unicode", true});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? paneRows(*r) : std::vector<std::string>{};
  }
};

TEST_F(DemoFrames, HistoryAt120x40) {
  std::vector<std::string> got = pane("history");
  // The times follow the clock: checked by their form, then set aside.
  const std::regex stamp("^(│(?: ▸ |   ))\\d\\d-\\d\\d \\d\\d:\\d\\d");
  // Rows 1 to 6 are the six entry rows; row 0 is the box's top.
  for (size_t i = 1; i <= 6 && i < got.size(); ++i) {
    EXPECT_TRUE(std::regex_search(got[i], stamp)) << got[i];
    got[i] = std::regex_replace(got[i], stamp, "$1MM-DD hh:mm");
  }
  // The cursor row is 3 + 88 + 1 = 92 cells.
  std::vector<std::string> body = {" ▸ " + padTo("MM-DD hh:mm       core-1            show version", 88) + " "};
  for (const char* status : {"ok", "ok", "error", "ok", "ok"}) {
    body.push_back("   MM-DD hh:mm       core-1            show version " + padTo(status, 8));
  }
  expectRows(got, box("History 6 entries", body, 37));
}

TEST_F(DemoFrames, BatchAt120x40) {
  std::vector<std::string> want = box("Targets 0 selected",
                                      {"", " ▸ " + padTo("[ ] core-1              10.0.0.1:22", 86) + " ",
                                       "   [ ] edge-fw             10.0.0.254:22", "   [ ] pi-lab              192.168.1.6:22",
                                       "   [ ] sw-2                10.0.0.2:23"},
                                      7);
  // The three boxes take 7 + 4 + 26 = 37 rows, the same pane height as the History box.
  for (auto& r : box("Command ↵ to run", {"", " ❯    command to run on every selected device"}, 4)) want.push_back(r);
  for (auto& r : box("Results ctrl+s saves the run", {"", "  Select devices, type a command and press ↵."}, 26)) {
    want.push_back(r);
  }
  expectRows(pane("batch"), want);
}

}  // namespace
}  // namespace trel::tui
