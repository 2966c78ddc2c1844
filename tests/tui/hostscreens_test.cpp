// The Services, Tools and Network screens driven through the model: their key
// tables, the background loaders' skip and force rules, the one automatic
// scan, results of another host or an older run, and the forms.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "support/sudo_fixture.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "app/logfile.hpp"
#include "root/layout.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

config::Device piLab(std::string host = "10.0.0.5") {
  config::Device d;
  d.Name = "pi-lab";
  d.Host = std::move(host);
  d.Protocol = "ssh";
  d.Type = "pi";
  return d;
}

// Splits a rendered view at each line feed, so rows[0] is the top border row. std::getline yields
// no empty row for a trailing line feed.
std::vector<std::string> rowsOf(const std::string& s) {
  std::vector<std::string> rows;
  std::stringstream ss(s);
  for (std::string l; std::getline(ss, l);) rows.push_back(l);
  return rows;
}

// Every test starts from the ASCII colour profile, so badges and views compare as plain text.
// Unicode glyphs are forced so that box corners such as "╮╭" show up in the rows being searched.
class Screens : public testkit::ModelTest {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    style::ForceGlyphs("unicode");
    // ASSERT_NO_FATAL_FAILURE ends SetUp if opening the store failed, before build runs against
    // it.
    ASSERT_NO_FATAL_FAILURE(openStore());
    // durations follow the hand-moved wall clock here
    build({.steady = steadyFollowsWall()});
  }
  // Sends each byte of s as a key whose name and text are both that character. Only the command of
  // the last key comes back, so a caller sees the jobs of the final keystroke alone.
  Cmd type(const std::string& s) {
    Cmd last;
    for (char c : s) last = key(std::string(1, c), std::string(1, c));
    return last;
  }
  // Writes Settings.Monitor through the store rather than through the model's keys. The model sees
  // the new device only where its code reads the settings again, as syncArg does.
  void monitor(const std::string& name) {
    ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) { s.Monitor = name; }).ok());
  }
  // Runs the saving jobs of a command (settings changes) and hands their
  // messages to the model; the worker jobs of the answer are returned.
  Cmd saved(Cmd c) {
    // The source is never stopped, so every job is handed a token that stays unrequested and runs
    // to its end.
    std::stop_source stop;
    Cmd out;
    // Serial jobs run in order on the test thread and each message reaches Update at once. `out`
    // is overwritten on each pass, so only the answer to the last message that was produced is
    // returned.
    for (auto& j : c.serial()) {
      if (MsgPtr m = j(stop.get_token())) out = app_->Update(*m);
    }
    return out;
  }
  static MsgPtr runOne(Cmd& c, size_t i = 0) {
    // Runs parallel job i synchronously and returns its message without giving it to the model.
    // at() throws if the command has fewer jobs.
    std::stop_source stop;
    return c.jobs().at(i)(stop.get_token());
  }

};

// ---- Services -------------------------------------------------------------

TEST_F(Screens, ServicesLoaderSkipsWhileLoadingOrLoadedAndForceWaitsForTheRunningLoad) {
  // The first load hands out one job and marks the screen as loading until a ServicesMsg answers.
  Cmd first = servicesLoad(*app_, app_->services);
  EXPECT_EQ(first.jobs().size(), 1u);
  EXPECT_TRUE(app_->services.loading);
  EXPECT_FALSE(servicesLoad(*app_, app_->services)) << "while loading";
  // The forced reload returns nothing here but is remembered, which is why the answer on the next
  // line starts it.
  EXPECT_FALSE(servicesReload(*app_, app_->services)) << "a reload waits for the running load";
  // The first answer ends the old load and at once issues the pending reload, so loading stays
  // true.
  Cmd after = send(ServicesMsg{"local", demoServices(), std::nullopt});
  EXPECT_EQ(after.jobs().size(), 1u) << "the forced reload runs when the older load ends";
  EXPECT_TRUE(app_->services.loading);
  // The second answer has no reload waiting behind it: the command is empty, loaded is set and
  // loading is cleared.
  EXPECT_FALSE(static_cast<bool>(send(ServicesMsg{"local", demoServices(), std::nullopt})));
  EXPECT_TRUE(app_->services.loaded);
  EXPECT_FALSE(app_->services.loading);
  EXPECT_FALSE(servicesLoad(*app_, app_->services)) << "loaded already";
  // A reload forces a read even though the list is already loaded.
  EXPECT_EQ(servicesReload(*app_, app_->services).jobs().size(), 1u);
}

TEST_F(Screens, ServicesOfAnotherHostAreDroppedAndTheShownHostIsRead) {
  ASSERT_TRUE(store_->UpsertDevice(piLab()).ok());
  app_->screen = ScreenID::Services;
  (void)servicesLoad(*app_, app_->services);  // of local, still out
  app_->services.list = demoServices();
  app_->services.loaded = true;
  // cycleMonitor moves the monitor to pi-lab, and saved runs the settings save and feeds its
  // result back. The assertion below confirms the new target.
  Cmd c = saved(cycleMonitor(*app_));
  ASSERT_EQ(monitorTarget(*app_).String(), "pi-lab");
  EXPECT_TRUE(app_->services.list.empty()) << "the old host's list goes at once";
  EXPECT_FALSE(app_->services.loaded);
  // The late "local" answer is discarded. Because the shown host changed while it was out, the
  // read for pi-lab starts now.
  Cmd again = send(ServicesMsg{"local", demoServices(), std::nullopt});
  EXPECT_TRUE(app_->services.list.empty());
  EXPECT_FALSE(app_->services.loaded);
  EXPECT_EQ(again.jobs().size(), 1u) << "the new host's list is read next";
  (void)send(ServicesMsg{"pi-lab", {demoServices()[1]}, std::nullopt});
  EXPECT_EQ(app_->services.list.size(), 1u);
  EXPECT_FALSE(app_->services.loading);
}

TEST_F(Screens, UnitTextOfAnOlderRequestOrAnotherHostIsDropped) {
  app_->screen = ScreenID::Services;
  app_->services.list = demoServices();
  app_->services.loaded = true;
  // The cursor starts on row 0, openvpn.service. Enter asks for its status and sets title and busy
  // before any answer arrives.
  Cmd status = key("enter");
  EXPECT_EQ(app_->services.title, "openvpn.service");
  EXPECT_EQ(app_->services.busy, "status");
  // textSeq numbers each text request. Keeping the status request's number lets the test answer it
  // after a newer request has replaced it.
  const int older = app_->services.textSeq;
  (void)key("down");
  Cmd journal = key("l");
  EXPECT_EQ(app_->services.title, "ssh.service · journal");
  (void)send(ServiceTextMsg{"local", older, "openvpn.service · status", "old", std::nullopt});
  EXPECT_EQ(app_->services.busy, "journal") << "the answer of the older request changes nothing";
  EXPECT_TRUE(app_->services.detail.lines.empty());
  (void)send(ServiceTextMsg{"local", app_->services.textSeq, "ssh.service · journal", "l1\n\x1b]52;c;aGk=\x07l2",
                            std::nullopt});
  EXPECT_EQ(app_->services.busy, "");
  EXPECT_EQ(app_->services.detail.lines, (std::deque<std::string>{"l1", "l2"})) << "journal text arrives as plain text";
  (void)send(ServiceTextMsg{"elsewhere", app_->services.textSeq, "x · status", "x", std::nullopt});
  EXPECT_EQ(app_->services.title, "ssh.service · journal");
}

TEST_F(Screens, ServicesKeyTable) {
  app_->screen = ScreenID::Services;
  app_->services.list = demoServices();
  app_->services.loaded = true;
  struct Case {
    std::string key, busy;
  };
  // Each key maps to a systemctl verb. busy becomes "<verb> <unit>" for the unit under the cursor,
  // and each key yields one job.
  const Case actions[] = {{"s", "start"}, {"S", "stop"}, {"R", "restart"}, {"e", "enable"},
                          {"E", "disable"}, {"u", "unmask"}, {"x", "mask"}};
  for (const auto& c : actions) {
    // busy is cleared before every key so that each case is checked from an idle screen.
    app_->services.busy.clear();
    Cmd cmd = key(c.key, c.key);
    EXPECT_EQ(cmd.jobs().size(), 1u) << c.key;
    EXPECT_EQ(app_->services.busy, c.busy + " openvpn.service") << c.key;
  }
  (void)key("j");
  (void)key("down");
  EXPECT_EQ(app_->services.cursor, 2);
  (void)key("k");
  EXPECT_EQ(app_->services.cursor, 1);
  // Eight demo units, so twelve downs from row 1 stop at index 7.
  for (int i = 0; i < 12; ++i) (void)key("down");
  EXPECT_EQ(app_->services.cursor, 7) << "held at the last row";
  EXPECT_EQ(key("r").jobs().size(), 1u) << "r reloads with force";
  (void)send(ServicesMsg{"local", demoServices(), std::nullopt});

  // Search: typing filters, esc restores the whole list in its order.
  (void)key("/", "/");
  // While search is open the text field holds focus, so the letters that follow go into the query
  // instead of triggering actions.
  EXPECT_TRUE(textFocus(*app_));
  (void)type("ssh");
  // Filtering resets the cursor to the first match.
  EXPECT_EQ(app_->services.cursor, 0);
  ASSERT_EQ(filtered(app_->services).size(), 1u);
  EXPECT_EQ(filtered(app_->services)[0].Unit, "ssh.service");
  (void)key("enter");
  EXPECT_FALSE(app_->services.search);
  EXPECT_EQ(filtered(app_->services).size(), 1u) << "enter keeps the query";
  (void)key("/", "/");
  (void)key("é", "é");
  EXPECT_EQ(app_->services.query, "sshé");
  (void)key("backspace");
  EXPECT_EQ(app_->services.query, "ssh") << "backspace removes the whole character";
  (void)key("esc");
  // Esc closes the search and empties the query. The full list then comes back in demoServices()
  // order, which the loop below checks item by item.
  EXPECT_EQ(app_->services.query, "");
  const auto all = filtered(app_->services);
  ASSERT_EQ(all.size(), 8u);
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].Unit, demoServices()[i].Unit);
  (void)key("/", "/");
  (void)type("zzz");
  (void)key("enter");
  // "zzz" matches no unit, so there is nothing under the cursor and "s" yields an empty command.
  EXPECT_FALSE(static_cast<bool>(key("s", "s"))) << "no selected unit, no action";
  EXPECT_NE(servicesView(*app_, app_->services, 94, 37).find("No services match."), std::string::npos);

  // Detail keys: ctrl+f searches the detail for the query, c clears it, a
  // page is the pane height minus 8.
  app_->services.detail.set(std::vector<std::string>(40, "zzz line"));
  app_->services.title = "x";
  (void)key("ctrl+f");
  EXPECT_EQ(app_->services.detail.query, "zzz");
  EXPECT_EQ(app_->services.detail.hits.size(), 40u);
  (void)send(WindowSizeMsg{120, 20});
  (void)key("pgup");
  EXPECT_EQ(app_->services.detail.scroll, 5);
  (void)key("pgdown");
  EXPECT_EQ(app_->services.detail.scroll, 0);
  (void)key("c", "c");
  EXPECT_TRUE(app_->services.detail.lines.empty());
  EXPECT_EQ(app_->services.title, "");
}

TEST_F(Screens, ServiceBadgesAndTheSplitFrom96Columns) {
  sysinfo::Service running = demoServices()[1];
  // Badge layout is glyph, space, the Active text padded or cut to 8 columns, then "+" if enabled
  // or a space. "running" becomes "running " and "failed" becomes "failed  ". The 9-letter
  // "reloading" is cut to "reloadi…".
  EXPECT_EQ(serviceBadge(*app_->th, running), "▲ running +");
  sysinfo::Service reloading = running;
  reloading.Active = "reloading";
  reloading.Sub = "";
  reloading.Enabled = false;
  EXPECT_EQ(serviceBadge(*app_->th, reloading), "· reloadi… ");
  EXPECT_EQ(serviceBadge(*app_->th, demoServices()[0]), "✗ failed  +");
  // In true colour the whole badge is wrapped in a single style: good for running, faint for
  // reloading.
  style::SetColorProfile(style::Profile::kTrueColor);
  EXPECT_EQ(serviceBadge(*app_->th, running), app_->th->good("▲ running +"));
  EXPECT_EQ(serviceBadge(*app_->th, reloading), app_->th->faint("· reloadi… "));
  style::SetColorProfile(style::Profile::kAscii);

  app_->services.list = demoServices();
  app_->services.loaded = true;
  // Given 98, the top row measures 100 columns and holds both boxes.
  const auto wide = rowsOf(servicesView(*app_, app_->services, 98, 30));
  EXPECT_EQ(ui::width(wide[0]), 100);
  EXPECT_EQ(wide[0].find("╭ Services 8 units "), 0u);
  EXPECT_NE(wide[0].find("╮╭ Details "), std::string::npos);
  // "╮" is three bytes in UTF-8, so adding 3 keeps the list box's closing corner. The list box is
  // 50 columns wide.
  EXPECT_EQ(ui::width(rowsOf(servicesView(*app_, app_->services, 98, 30))[0].substr(0, wide[0].find("╮╭") + 3)), 50);
  // At 97 the row is exactly 97 columns and no Details box is drawn.
  const auto narrow = rowsOf(servicesView(*app_, app_->services, 97, 30));
  EXPECT_EQ(ui::width(narrow[0]), 97);
  EXPECT_EQ(narrow[0].find("Details"), std::string::npos);

  // An empty, unloaded list that is being loaded shows both the "reading systemd…" note and the
  // "refreshing…" marker.
  app_->services.list.clear();
  app_->services.loaded = false;
  app_->services.loading = true;
  EXPECT_NE(servicesView(*app_, app_->services, 94, 37).find("reading systemd…"), std::string::npos);
  EXPECT_NE(servicesView(*app_, app_->services, 94, 37).find("refreshing…"), std::string::npos);
  app_->services.loading = false;
  (void)send(ServicesMsg{"local", {}, base::Error("systemctl unavailable: exit status 1")});
  const std::string failed = servicesView(*app_, app_->services, 94, 37);
  EXPECT_NE(failed.find("✗ systemctl unavailable: exit status 1"), std::string::npos);
  EXPECT_NE(failed.find("r retry · o switch host"), std::string::npos);
}

TEST_F(Screens, UnitDescriptionsAreDrawnAsPlainText) {
  sysinfo::Service s = demoServices()[1];
  // Escape and bell bytes are placed in a description. The view must contain neither byte.
  s.Description = "evil \x1b]52;c;aGk=\x07 \x1b[2J done";
  app_->services.list = {s};
  app_->services.loaded = true;
  const std::string v = servicesView(*app_, app_->services, 120, 20);
  EXPECT_EQ(v.find('\x1b'), std::string::npos);
  EXPECT_EQ(v.find('\x07'), std::string::npos);
}

// ---- Tools ----------------------------------------------------------------

TEST_F(Screens, ToolsFilterFindsLabelHelpAndID) {
  ToolsScreen& t = *app_->tools;
  // "disk" matches only bigfiles, so the match is not limited to the ID.
  t.query = "disk";
  ASSERT_EQ(filtered(t).size(), 1u);
  EXPECT_EQ(filtered(t)[0].ID, "bigfiles");
  // The upper-case "DNS" still puts the dns tool first.
  t.query = "DNS";
  ASSERT_FALSE(filtered(t).empty());
  EXPECT_EQ(filtered(t)[0].ID, "dns");
  // A query of only blanks counts as empty and keeps all 13 tools.
  t.query = "   ";
  EXPECT_EQ(filtered(t).size(), 13u);
  t.query = "no such tool";
  EXPECT_TRUE(filtered(t).empty());
  // When nothing matches, selected() falls back to the tool named by toolID.
  t.toolID = "thermal";
  EXPECT_EQ(selected(t).ID, "thermal") << "an empty list keeps the last tool";
}

TEST_F(Screens, ToolsArgumentFollowsTheMonitoredDeviceButNeverATypedValue) {
  app_->screen = ScreenID::Tools;
  // With the local machine monitored, syncArg leaves the argument empty.
  syncArg(*app_, *app_->tools);
  EXPECT_EQ(app_->tools->arg.Value(), "") << "the local machine fills in nothing";
  ASSERT_TRUE(store_->UpsertDevice(piLab()).ok());
  monitor("pi-lab");
  syncArg(*app_, *app_->tools);
  // Once pi-lab is monitored, syncArg fills in its host, and the placeholder shows the expected
  // form.
  EXPECT_EQ(app_->tools->arg.Value(), "10.0.0.5");
  EXPECT_EQ(app_->tools->arg.placeholder, "host — 192.168.1.1");
  (void)key("down");  // traceroute
  EXPECT_EQ(app_->tools->arg.Value(), "10.0.0.5");
  // Focus 1 is the argument field, so keys are now typed into it.
  app_->tools->focus = 1;
  EXPECT_TRUE(textFocus(*app_));
  (void)key("backspace");
  (void)type("7");
  EXPECT_EQ(app_->tools->arg.Value(), "10.0.0.7");
  (void)key("esc");
  (void)key("up");
  EXPECT_EQ(app_->tools->arg.Value(), "10.0.0.7") << "a typed value stays";
}

TEST_F(Screens, ToolsKeyTable) {
  app_->screen = ScreenID::Tools;
  ToolsScreen& t = *app_->tools;
  // "r" repeats the last run, and there is none yet.
  EXPECT_FALSE(static_cast<bool>(key("r", "r"))) << "r before any run does nothing";
  // Tab only moves focus, so it returns an empty command and leaves the screen on Tools.
  EXPECT_FALSE(static_cast<bool>(key("tab")));
  EXPECT_EQ(t.focus, 1) << "tab edits the argument";
  EXPECT_EQ(app_->screen, ScreenID::Tools);
  (void)type("q1");
  EXPECT_EQ(t.arg.Value(), "q1") << "q is typed, not quit";
  // Enter in the argument field starts the run with one job and returns focus to the list.
  Cmd run = key("enter");
  EXPECT_EQ(t.focus, 0);
  EXPECT_EQ(run.jobs().size(), 1u);
  EXPECT_TRUE(t.running);
  (void)key("/", "/");
  (void)type("sweep");
  (void)key("enter");
  EXPECT_EQ(selected(t).ID, "sweep");
  (void)key("esc");  // no stream: nothing to stop
  EXPECT_EQ(app_->toast.text, "");
  // "c" empties the output and turns following back on.
  t.out.set({"a", "b"});
  (void)key("c", "c");
  EXPECT_TRUE(t.out.lines.empty());
  EXPECT_TRUE(t.out.follow);
}

// The stale start's stream is the message's alone: its end (which joins
// the stream's worker) must not come when the loop drops the message.
TEST_F(Screens, AReplacedRunsStreamIsLetGoOnAWorker) {
  app_->screen = ScreenID::Tools;
  ToolsScreen& t = *app_->tools;
  // An argument is set so the starts that follow have a host to use.
  t.arg.Set("127.0.0.1");
  (void)start(*app_, *app_->tools);
  // The second start below makes this run number stale.
  const int first = t.run;
  (void)start(*app_, *app_->tools);
  // A real local stream running "sleep 30", which the test then hands over as if it belonged to
  // the stale run.
  auto opened = sysinfo::OpenStream(sysinfo::Target{"local", std::nullopt}, "sleep 30", 60s);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  std::thread::id endedOn;
  std::shared_ptr<sysinfo::Stream> inner = *opened;
  // `watched` points at the same Stream, but its deleter records the thread it runs on and then
  // drops `keep`. The Stream therefore ends on whichever thread releases the last copy of
  // `watched`.
  std::shared_ptr<sysinfo::Stream> watched(inner.get(), [keep = inner, &endedOn](sysinfo::Stream*) mutable {
    endedOn = std::this_thread::get_id();
    keep.reset();
  });
  // After this reset, `keep` inside the deleter is the only owner besides `opened`.
  inner.reset();
  // Overwriting `opened` releases its copy, so only `watched` keeps the Stream alive.
  opened = base::Error("moved");
  MsgPtr m = makeMsg(ToolStartedMsg{first, std::move(watched), "sleep 30", std::nullopt});
  // Update for a stale start returns one job, and that job holds the stream.
  Cmd c = app_->Update(*m);
  m.reset();  // as the loop does once the message is handled
  EXPECT_EQ(endedOn, std::thread::id{}) << "the stream ended on the loop";
  ASSERT_EQ(c.jobs().size(), 1u);
  // runJob releases the last reference on another thread and the job returns no message. This is
  // what the two checks below confirm.
  EXPECT_EQ(testkit::runJob(c.jobs()[0]), nullptr);
  EXPECT_NE(endedOn, std::thread::id{});
  EXPECT_NE(endedOn, std::this_thread::get_id());
}

TEST_F(Screens, LateMessagesOfAStoppedOrReplacedRunAreDropped) {
  app_->screen = ScreenID::Tools;
  ToolsScreen& t = *app_->tools;
  app_->tools->arg.Set("127.0.0.1");
  (void)start(*app_, *app_->tools);
  const int first = t.run;
  (void)start(*app_, *app_->tools);  // a second start before the first answered
  // The start tagged with the old run number is dropped, so no command is recorded.
  EXPECT_FALSE(static_cast<bool>(send(ToolStartedMsg{first, nullptr, "ping old", std::nullopt})));
  EXPECT_EQ(t.command, "") << "the replaced run's start is not taken";
  EXPECT_FALSE(static_cast<bool>(send(ToolLineMsg{first, {"old line"}})))
      << "a late line starts no reader";
  EXPECT_TRUE(t.out.lines.empty());
  EXPECT_FALSE(static_cast<bool>(send(ToolDoneMsg{first, std::nullopt})));
  EXPECT_TRUE(t.running) << "the late end of the old run does not end the new one";

  (void)send(ToolLineMsg{t.run, {"new line"}});
  EXPECT_EQ(t.out.lines.back(), "new line");
  // The clock moves 3 s before the end, so the closing line reads "finished in 3s".
  now_.unix_nanos += 3'000'000'000LL;
  (void)send(ToolDoneMsg{t.run, std::nullopt});
  EXPECT_FALSE(t.running);
  EXPECT_EQ(t.out.lines.back(), "— finished in 3s");

  // A run stopped with esc: its last line and its end are not this screen's.
  (void)start(*app_, *app_->tools);
  t.stream = nullptr;
  const int stopped = t.run;
  (void)send(ToolLineMsg{stopped, {"\x1b[31mred\x1b[0m tool line"}});
  // ANSI colour codes are removed from tool lines before they are stored.
  EXPECT_EQ(t.out.lines.back(), "red tool line") << "tool output is plain text";
  EXPECT_EQ(t.running, true);
}

TEST_F(Screens, SweepUpLinesEndTheOutputByAddress) {
  ToolsScreen& t = *app_->tools;
  // Lines starting with "up " are scattered through the output, and ".10" comes before ".9".
  t.out.set({"$ old run", "up 10.0.0.2", "sweeping 192.168.1.1-254", "up 192.168.1.10", "up 192.168.1.9",
             "up 192.168.1.100", "sweep finished"});
  (void)start(*app_, *app_->tools);
  t.toolID = "sweep";
  (void)send(ToolDoneMsg{t.run, base::Error("exit status 1")});
  EXPECT_EQ(t.out.lines, (std::deque<std::string>{"$ old run", "sweeping 192.168.1.1-254", "sweep finished",
                                                  "up 10.0.0.2", "up 192.168.1.9", "up 192.168.1.10",
                                                  "up 192.168.1.100"}));
  EXPECT_EQ(t.lastErr, "exit status 1");
  EXPECT_TRUE(t.out.follow);

  struct Case {
    std::string a, b;
    bool less;
  };
  // Cases: ".9" sorts before ".10" by number, not as text. A non-numeric part does not sort lower.
  // An address sorts before the same address with a suffix. Five parts do not follow the four-part
  // rule. Bare numbers also compare as numbers.
  const Case cases[] = {
      {"192.168.1.9", "192.168.1.10", true}, {"192.168.1.10", "192.168.1.9", false},
      {"10.x.0.1", "10.0.0.1", false},       {"10.0.0.1", "10.0.0.1 (router)", true},
      {"1.2.3.4.9", "1.2.3.4.10", false},    {"9", "10", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ipLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST_F(Screens, SavingTheOutputWritesAPrivateLogAndToasts) {
  ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) { s.LogDir = dir_.Path("logs"); }).ok());
  // applySettings makes the model read the new LogDir before saving.
  applySettings(*app_);
  Cmd c = save(*app_, *app_->tools);
  MsgPtr m = runOne(c);
  ASSERT_TRUE(m);
  (void)app_->Update(*m);
  const std::string prefix = "saved " + dir_.Path("logs") + "/ping-";
  ASSERT_EQ(app_->toast.text.rfind(prefix, 0), 0u) << app_->toast.text;
  // Six characters are dropped, the length of "saved ".
  const std::string path = app_->toast.text.substr(6);
  // The tool name and timestamp give the file name a fixed length under the log directory.
  EXPECT_EQ(path.size(), dir_.Path("logs").size() + std::string("/ping-20270115-080000.log").size());
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "\n") << "an empty output is one line feed";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The log file is readable only by its owner (0600) and the directory is 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir_.Path("logs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second save in the same second is a file of its own; the first stays.
  app_->tools->out.set({"one", "two"});
  Cmd again = save(*app_, *app_->tools);
  MsgPtr m2 = runOne(again);
  (void)app_->Update(*m2);
  // A second file in the same second takes "-2" before ".log". path.size() - 4 strips the ".log".
  EXPECT_EQ(app_->toast.text, "saved " + path.substr(0, path.size() - 4) + "-2.log");
  std::ifstream in2(app_->toast.text.substr(6), std::ios::binary);
  std::stringstream ss2;
  ss2 << in2.rdbuf();
  EXPECT_EQ(ss2.str(), "one\ntwo\n");
  std::ifstream first(path, std::ios::binary);
  std::stringstream ss1;
  ss1 << first.rdbuf();
  EXPECT_EQ(ss1.str(), "\n");

  // Nothing can be created under /proc/nope, so the save fails at mkdir.
  ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) { s.LogDir = "/proc/nope/logs"; }).ok());
  applySettings(*app_);
  Cmd bad = save(*app_, *app_->tools);
  MsgPtr m3 = runOne(bad);
  (void)app_->Update(*m3);
  // The failure comes back as an error toast whose text starts with the failed mkdir.
  EXPECT_EQ(app_->toast.text.rfind("mkdir /proc/nope", 0), 0u) << app_->toast.text;
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  // sanitize trims the ends, turns "/", "\" and ":" into "-" and inner blanks into "_". A name
  // that is all blanks becomes "session".
  EXPECT_EQ(sanitize(" a/b\\c:d e "), "a-b-c-d_e");
  EXPECT_EQ(sanitize("  "), "session");
}

TEST_F(Screens, ToolsLayoutSplitsFrom100Columns) {
  // At 99 columns only one box is drawn, and "Output" is not in the top row.
  const auto one = rowsOf(toolsView(*app_, *app_->tools, 99, 30));
  EXPECT_EQ(ui::width(one[0]), 99);
  EXPECT_EQ(one[0].find("Output"), std::string::npos);
  const auto two = rowsOf(toolsView(*app_, *app_->tools, 100, 30));
  EXPECT_EQ(ui::width(two[0]), 100);
  const size_t join = two[0].find("╮╭ Output idle ");
  ASSERT_NE(join, std::string::npos);
  // "╮" is three bytes long. The Tools box through its corner spans 48 columns, which is 46 inside
  // plus two borders.
  EXPECT_EQ(ui::width(two[0].substr(0, join + std::string("╮").size())), 48) << "the Tools box is 46 inside";
}

// ---- Network --------------------------------------------------------------

sysinfo::NetReport wifiReport(std::string backend) {
  // A copy of the demo report with only the backend changed.
  sysinfo::NetReport r = demoNetReport();
  r.Backend = std::move(backend);
  return r;
}

TEST_F(Screens, OneAutomaticScanAfterTheFirstReportWithAWifiInterface) {
  NetScreen& n = *app_->network;
  EXPECT_EQ(loadNet(*app_, *app_->network).jobs().size(), 1u);
  EXPECT_FALSE(static_cast<bool>(loadNet(*app_, *app_->network))) << "while loading";
  // Backend "none" starts no scan, and scanned stays at zero.
  Cmd none = send(NetReportMsg{"local", wifiReport("none"), {}});
  EXPECT_FALSE(static_cast<bool>(none)) << "a report without a wi-fi backend starts no scan";
  EXPECT_EQ(n.scanned.unix_nanos, 0);
  sysinfo::NetReport wired = wifiReport("NetworkManager");
  // The first interface is removed, leaving no wi-fi interface. The report is taken, and the wi-fi
  // note shows that networks are still being loaded.
  wired.Ifaces.erase(wired.Ifaces.begin());
  EXPECT_FALSE(static_cast<bool>(send(NetReportMsg{"local", wired, {}}))) << "no wi-fi interface";
  EXPECT_EQ(n.wifiNote, "loading networks…");
  // With NetworkManager and the wi-fi interface present, the first such report yields the single
  // scan job and stamps scanned with now_.
  Cmd scan = send(NetReportMsg{"local", wifiReport("NetworkManager"), {"Tessarn-Lab"}});
  EXPECT_EQ(scan.jobs().size(), 1u) << "the one automatic scan";
  EXPECT_EQ(n.scanned, now_);
  // Later reports never start another automatic scan.
  EXPECT_FALSE(static_cast<bool>(send(NetReportMsg{"local", wifiReport("NetworkManager"), {}})));
}

// A reload asked for while a report is on its way is not lost: it runs when
// that report has arrived.
TEST_F(Screens, ForcedReportReloadWaitsForTheRunningLoad) {
  NetScreen& n = *app_->network;
  ASSERT_EQ(loadNet(*app_, *app_->network).jobs().size(), 1u);
  // Returns nothing while a report is out, but the request is remembered.
  EXPECT_FALSE(static_cast<bool>(reloadNet(*app_, *app_->network))) << "not a second load at once";
  // This report marks the screen as loaded and issues the remembered reload. The scan is held back
  // because a newer report is coming.
  Cmd again = send(NetReportMsg{"local", wifiReport("NetworkManager"), {}});
  EXPECT_TRUE(n.loaded);
  EXPECT_EQ(again.jobs().size(), 1u) << "the reload asked for meanwhile";
  EXPECT_TRUE(n.loading);
  EXPECT_EQ(n.scanned.unix_nanos, 0) << "the automatic scan waits for the newest report";
  // The newest report is the one that starts the single automatic scan.
  Cmd scan = send(NetReportMsg{"local", wifiReport("NetworkManager"), {}});
  EXPECT_EQ(scan.jobs().size(), 1u);
  EXPECT_EQ(n.scanned, now_);
  EXPECT_FALSE(static_cast<bool>(send(NetReportMsg{"local", wifiReport("NetworkManager"), {}})));
}

TEST_F(Screens, ReportsAndScansOfAnotherHostAreDropped) {
  ASSERT_TRUE(store_->UpsertDevice(piLab()).ok());
  app_->screen = ScreenID::Network;
  (void)loadNet(*app_, *app_->network);
  app_->network->wifi = demoWifi();
  Cmd reload = saved(cycleMonitor(*app_));
  EXPECT_TRUE(app_->network->wifi.empty()) << "the old host's networks go at once";
  EXPECT_TRUE(app_->network->loading) << "the old load is still out";
  // The late local report is dropped and a read of pi-lab is issued instead.
  Cmd next = send(NetReportMsg{"local", demoNetReport(), {}});
  EXPECT_FALSE(app_->network->loaded);
  EXPECT_EQ(next.jobs().size(), 1u) << "the shown host's report is read";
  EXPECT_TRUE(app_->network->loading);
  (void)send(WifiScanMsg{"local", demoWifi(), std::nullopt});
  EXPECT_TRUE(app_->network->wifi.empty());
  (void)send(NetReportMsg{"pi-lab", demoNetReport(), {}});
  EXPECT_TRUE(app_->network->loaded);
  EXPECT_EQ(app_->network->report.Host, "raspberrypi");
}

TEST_F(Screens, NetworkKeysOnEmptyListsDoNothingAndTGivesTheGateway) {
  app_->screen = ScreenID::Network;
  // With no report and no scan, these keys have nothing to act on and open no dialog.
  for (const char* k : {"f", "d", "e", "i"}) {
    EXPECT_FALSE(static_cast<bool>(key(k, k))) << k;
    EXPECT_FALSE(app_->modal) << k;
  }
  (void)key("tab");
  EXPECT_EQ(app_->network->focus, 1);
  EXPECT_EQ(app_->screen, ScreenID::Network);
  (void)key("t", "t");
  EXPECT_EQ(app_->screen, ScreenID::Tools);
  EXPECT_EQ(app_->tools->arg.Value(), "1.1.1.1");
  app_->screen = ScreenID::Network;
  seedDemo(*app_->network);
  (void)key("t", "t");
  EXPECT_EQ(app_->tools->arg.Value(), "192.168.1.1");
}

TEST_F(Screens, NetworkChangesRunOnTheHostShownWhenTheKeyWasPressed) {
  testing::StandinHost host;
  // Once applied, the host records each command it is given, and the commands are read back
  // through Calls().
  host.Apply();
  app_->screen = ScreenID::Network;
  seedDemo(*app_->network);
  // An unknown radio state makes "w" switch the radio on.
  app_->network->report.Radio = "unknown";
  // The key press fixes the target, so the job runs against local even though the monitor changes
  // before it runs.
  Cmd radio = key("w", "w");
  EXPECT_EQ(app_->network->busy, "toggling the radio");
  ASSERT_TRUE(store_->UpsertDevice(piLab("127.0.0.1")).ok());
  monitor("pi-lab");  // changed after the key: the change still goes to local
  MsgPtr m = runOne(radio);
  ASSERT_TRUE(m);
  bool ranLocally = false;
  for (const auto& c : host.Calls()) ranLocally = ranLocally || c.find("nmcli radio wifi on") != std::string::npos;
  EXPECT_TRUE(ranLocally) << "radio unknown switches on, on the machine shown then";
  // After the radio change, busy clears and two jobs follow: the report and a scan.
  Cmd after = app_->Update(*m);
  EXPECT_EQ(app_->network->busy, "");
  EXPECT_EQ(after.jobs().size(), 2u) << "after radio: the report and a scan";
  (void)send(NetReportMsg{"pi-lab", demoNetReport(), {}});  // the reload after radio
  // A successful forget gives an OK toast and reloads only the report.
  Cmd forget = acceptAction(*app_, *app_->network, NetActionMsg{"forget", "forgot x", "", std::nullopt, std::nullopt, true});
  EXPECT_EQ(forget.jobs().size(), 1u) << "after forget: only the report";
  EXPECT_EQ(app_->toast.kind, ToastKind::OK);
  (void)acceptAction(*app_, *app_->network, NetActionMsg{"renew", "renewing eth0 did not finish", "", std::nullopt, std::nullopt, false});
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  // An action that returned an error gives an error toast and starts nothing.
  Cmd refused = acceptAction(*app_, *app_->network, NetActionMsg{"renew", "", "", base::Error("not a valid interface"), std::nullopt});
  EXPECT_FALSE(static_cast<bool>(refused));
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
}

TEST_F(Screens, JoiningNetworksAndTheJoinForm) {
  app_->screen = ScreenID::Network;
  seedDemo(*app_->network);
  (void)key("tab");
  // The first row is the network already in use, so enter only warns.
  EXPECT_FALSE(static_cast<bool>(key("enter")));
  EXPECT_EQ(app_->toast.text, "already connected to Tessarn-Lab");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  // Four rows down is lab-open, which joins without a form.
  for (int i = 0; i < 4; ++i) (void)key("down");
  Cmd open = key("enter");  // lab-open
  EXPECT_EQ(open.jobs().size(), 1u) << "an open network is joined at once";
  EXPECT_EQ(app_->network->busy, "joining lab-open");
  EXPECT_FALSE(app_->modal);
  (void)key("up");
  (void)key("up");  // TP-LINK_2G, WPA2
  EXPECT_FALSE(static_cast<bool>(key("enter")));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Join a wi-fi network");
  ASSERT_EQ(dialog<ui::Form>().fields.size(), 3u);
  EXPECT_EQ(dialog<ui::Form>().fields[0].Value, "TP-LINK_2G");
  EXPECT_TRUE(dialog<ui::Form>().fields[1].Mask);
  EXPECT_EQ(dialog<ui::Form>().fields[2].Value, "wlan0");
  EXPECT_EQ(dialog<ui::Form>().fields[2].Options, (std::vector<std::string>{"wlan0"}));
  (void)key("tab");
  (void)type(" pass word ");
  EXPECT_EQ(app_->modal->view(*app_->th, 120, 37).find("pass word"), std::string::npos) << "masked";
  // Submitting closes the form and starts the join.
  Cmd join = key("enter");
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(join.jobs().size(), 1u);
  EXPECT_EQ(app_->network->busy, "joining TP-LINK_2G");

  // A join that ran and failed reopens the form with the passphrase as typed.
  sysinfo::WifiRequest failed{"wlan0", "TP-LINK_2G", " pass word ", false};
  const std::string hint = "the password was rejected — check it and try again";
  // The failed request reopens the form with the hint as its error and the passphrase exactly as
  // typed, leading and trailing spaces included. The toast never shows the passphrase.
  EXPECT_FALSE(static_cast<bool>(send(NetActionMsg{"connect", hint, "", std::nullopt, failed})));
  EXPECT_EQ(app_->toast.text, hint);
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Form>().err, hint);
  EXPECT_EQ(dialog<ui::Form>().fields[1].Value, " pass word ");
  EXPECT_EQ(app_->toast.text.find("pass word"), std::string::npos);
  // The reopened form, error line and all, still closes: on esc, and on ctrl+c.
  for (const char* k : {"esc", "ctrl+c"}) {
    (void)send(NetActionMsg{"connect", hint, "", std::nullopt, failed});
    ASSERT_TRUE(app_->modal);
    // The reopened form is drawn once before the closing key arrives.
    frameShown(*app_);
    (void)key(k);
    EXPECT_FALSE(app_->modal) << k;
  }
}

TEST_F(Screens, TheIPv4FormPresetsAndValidates) {
  app_->screen = ScreenID::Network;
  seedDemo(*app_->network);
  // "i" opens the IPv4 form for wlan0. It is filled with mode, address/prefix, gateway and a
  // comma-joined DNS list.
  EXPECT_FALSE(static_cast<bool>(key("i", "i")));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "IPv4 settings · wlan0");
  std::vector<std::string> values;
  for (const auto& f : dialog<ui::Form>().fields) values.push_back(f.Value);
  EXPECT_EQ(values, (std::vector<std::string>{"wlan0", "auto", "192.168.1.6/24", "192.168.1.1", "192.168.1.1,1.1.1.1"}));

  // Manual with a gateway written with a prefix stays open with the reason.
  base::Result<Cmd> c = app_->modal->onSubmit(*app_, {"wlan0", " Manual ", "192.168.1.50/24", "192.168.1.1/24", ""});
  ASSERT_FALSE(c.ok());
  EXPECT_NE(c.error().text().find("the prefix is asked for separately"), std::string::npos) << c.error().text();
  EXPECT_TRUE(app_->network->busy.empty()) << "nothing was started";
  // In auto mode the three typed values are not checked, and the job starts.
  base::Result<Cmd> ok = app_->modal->onSubmit(*app_, {"wlan0", "auto", "garbage", "garbage", "garbage"});
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok->jobs().size(), 1u) << "with auto the typed values are ignored";
  EXPECT_EQ(app_->network->busy, "applying auto");

  sysinfo::Iface v6 = demoNetReport().Ifaces[0];
  v6.IPs = {"fe80::1/64"};
  v6.Prefix = 0;
  openIPv4Form(*app_, *app_->network, v6);
  EXPECT_EQ(dialog<ui::Form>().fields[2].Value, "");
  v6.Prefix = 24;
  openIPv4Form(*app_, *app_->network, v6);
  EXPECT_EQ(dialog<ui::Form>().fields[2].Value, "192.168.1.50/24");
}

TEST_F(Screens, SignalBarsStatesAndTheWideLayout) {
  // Four bars, each either the lowest or the highest spark glyph. Samples: 0 → none high, 1 → one,
  // 30 → two, 55 → three, 80 → four.
  const std::string lo = style::ActiveGlyphs().Spark[0], hi = style::ActiveGlyphs().Spark[6];
  EXPECT_EQ(signalBars(0), lo + lo + lo + lo);
  EXPECT_EQ(signalBars(1), hi + lo + lo + lo);
  EXPECT_EQ(signalBars(30), hi + hi + lo + lo);
  EXPECT_EQ(signalBars(55), hi + hi + hi + lo);
  EXPECT_EQ(signalBars(80), hi + hi + hi + hi);
  style::SetColorProfile(style::Profile::kTrueColor);
  const ui::Theme& th = *app_->th;
  // Colours: 70 and above good, 69 warn, 39 danger, 0 faint.
  EXPECT_EQ(signalStrength(th, 69), th.warn(signalBars(69)));
  EXPECT_EQ(signalStrength(th, 70), th.good(signalBars(70)));
  EXPECT_EQ(signalStrength(th, 39), th.danger(signalBars(39)));
  EXPECT_EQ(signalStrength(th, 0), th.faint(signalBars(0)));
  style::SetColorProfile(style::Profile::kAscii);

  seedDemo(*app_->network);
  // The second interface is a cable that is down, shown as "! no cable". The mark goes away once
  // its state is set to up.
  sysinfo::Iface& eth = app_->network->report.Ifaces[1];
  EXPECT_NE(netView(*app_, *app_->network, 94, 37).find("! no cable"), std::string::npos);
  eth.SetState("up");
  EXPECT_EQ(netView(*app_, *app_->network, 94, 37).find("no cable"), std::string::npos);
  // At 88 columns a wi-fi box of 36 columns, 34 inside, stands to the right. At 87 the boxes no
  // longer share a row.
  const auto wide = rowsOf(netView(*app_, *app_->network, 88, 30));
  EXPECT_NE(wide[0].find("╮╭ Wi-fi networks"), std::string::npos);
  EXPECT_EQ(ui::width(wide[0].substr(wide[0].find("╮╭") + std::string("╮").size())), 36) << "a wi-fi box of 34 inside";
  EXPECT_EQ(rowsOf(netView(*app_, *app_->network, 87, 30))[0].find("╮╭"), std::string::npos);

  // Rogue names reach the screen as plain text.
  app_->network->wifi[1].SSID = "\x1b]52;c;aGk=\x07rogue";
  app_->network->report.Err = std::nullopt;
  const std::string v = netView(*app_, *app_->network, 120, 37);
  EXPECT_EQ(v.find('\x1b'), std::string::npos);
  EXPECT_NE(v.find("rogue"), std::string::npos);

  NetScreen failed;
  // A report error replaces the report body: the retry hint is shown and there is no gateway line.
  app_->network->err = "ssh: connection refused";
  const std::string e = netView(*app_, *app_->network, 94, 37);
  EXPECT_NE(e.find("r retry · o monitor a different host"), std::string::npos);
  EXPECT_EQ(e.find("gateway"), std::string::npos);
  app_->network->err.clear();
  // With no error and no networks, the wi-fi box shows the empty-scan note.
  app_->network->wifi.clear();
  EXPECT_NE(netView(*app_, *app_->network, 87, 37).find("No scan results yet."), std::string::npos);
  EXPECT_NE(netView(*app_, *app_->network, 87, 37).find("a scan takes a few seconds on a Pi 3"), std::string::npos);
}

}  // namespace
}  // namespace trel::tui
