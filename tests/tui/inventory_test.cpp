// The inventory screens driven through the model's real key dispatch:
// Devices with its form, Dashboard, Templates with runs, Settings.

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <regex>
#include <sstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/text.hpp"
#include "config/types.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "support/frames.hpp"
#include "support/loopback.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "app/logfile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "screens/dashboard/dashboard.hpp"
#include "screens/devices/devices.hpp"
#include "headless/frame.hpp"
#include "screens/settings/settings.hpp"
#include "screens/templates/templates.hpp"

namespace trel::tui {
namespace {

using testkit::device;

// Fixture for the inventory screens. Each test gets a store from openStore and an app model built
// over it with the real wall and steady clocks. The colour profile is set to ASCII before either
// exists. Helpers send keys through app_->Update, so tests take the same dispatch path as a live
// session.
class Inventory : public testkit::ModelTest {
 protected:
  // The order matters: the profile is set first, then the store is opened. ASSERT_NO_FATAL_FAILURE
  // ends SetUp when opening fails, so build never runs without a store.
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    ASSERT_NO_FATAL_FAILURE(openStore());
    build({.clock = base::Now, .steady = base::Clock::now});
  }
  Cmd key(const std::string& name) {
    // The key name doubles as the typed text when it is one byte or starts with a byte of 0x80 or
    // more, as the multi-byte "é" does. Named keys such as "enter" or "tab" carry empty text. The
    // Cmd comes back unsettled, so a caller can inspect its jobs or serial steps first.
    const bool printable = name.size() == 1 || (!name.empty() && static_cast<unsigned char>(name[0]) >= 0x80);
    return app_->Update(Msg{KeyMsg{name, printable ? name : "", false, false}});
  }
  void keys(std::initializer_list<std::string> names) {
    // Each key's command is settled before the next key is sent, so every key sees the state the
    // previous one left.
    for (const auto& k : names) settle(key(k));
  }
  void type(const std::string& text) {
    // Every byte becomes its own single-character key, so multi-byte characters would arrive
    // split; callers pass plain ASCII.
    for (char c : text) settle(key(std::string(1, c)));
  }
  void go(ScreenID s) {
    // The screen is set directly instead of through navigation keys. The command from
    // onScreenEnter is then settled, so whatever the screen loads on entry is in place before the
    // test looks.
    setScreen(*app_, s);
    settle(onScreenEnter(*app_));
  }
  std::vector<std::string> names() {
    // Returns the names that pass the Devices screen's current query, in the order the filter
    // yields them, after reloading from the store.
    refreshData(*app_);  // the devices saved above, as the message after a save takes them
    std::vector<std::string> out;
    for (const auto& d : filtered(*app_, app_->devices)) out.push_back(d.Name);
    return out;
  }
  // Fills the open form's fields in order (empty strings clear a field).
  void fillForm(const std::vector<std::string>& vals) {
    // A dialog must already be open. The values go straight into fields 0..vals.size()-1 rather
    // than being typed; fields past the end of vals keep their current Value.
    ASSERT_TRUE(app_->modal);
    for (size_t i = 0; i < vals.size(); ++i) {
      dialog<ui::Form>().fields[i].Value = vals[i];
    }
    // loadField is called once, after all the values are written.
    dialog<ui::Form>().loadField();
  }

};

// ---------------------------------------------------------------- Devices

TEST_F(Inventory, DeviceFormPorts) {
  // Port table for deviceFromForm. An empty port is accepted and saved as 0. A leading '+' is
  // accepted ("+22" saves 22), and 1 and 65535 are the inclusive bounds. Zero, 65536, negatives,
  // letters, trailing junk and a bare '+' all fail with one shared message. The -1 in failing rows
  // is never read.
  struct Case {
    std::string port;
    std::string err;
    int saved;
  } cases[] = {
      {"", "", 0},
      {"22", "", 22},
      {"+22", "", 22},
      {"0", "port must be a number between 1 and 65535", -1},
      {"65536", "port must be a number between 1 and 65535", -1},
      {"65535", "", 65535},
      {"-5", "port must be a number between 1 and 65535", -1},
      {"x", "port must be a number between 1 and 65535", -1},
      {"22a", "port must be a number between 1 and 65535", -1},
      {"+", "port must be a number between 1 and 65535", -1},
  };
  for (const auto& c : cases) {
    // Only the port field (index 2) varies; the other eight form values stay fixed across the
    // cases.
    auto r = deviceFromForm({"r1", "10.0.0.1", c.port, "ssh", "network", "", "", "", ""}, std::nullopt);
    if (c.err.empty()) {
      // The port string is streamed into each failure message so the failing row can be
      // identified.
      ASSERT_TRUE(r.ok()) << c.port << ": " << r.error().text();
      EXPECT_EQ(r->Port, c.saved) << c.port;
    } else {
      ASSERT_FALSE(r.ok()) << c.port;
      EXPECT_EQ(r.error().text(), c.err) << c.port;
    }
  }
}

TEST_F(Inventory, DeviceFormSubmitThroughTheDialog) {
  // 'a' on Devices opens a nine-field form. Protocol and type come prefilled, and the password
  // field at index 6 is masked.
  go(ScreenID::Devices);
  keys({"a"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "New device");
  ASSERT_EQ(dialog<ui::Form>().fields.size(), 9u);
  EXPECT_EQ(dialog<ui::Form>().fields[3].Value, "ssh");
  EXPECT_EQ(dialog<ui::Form>().fields[4].Value, "network");
  EXPECT_TRUE(dialog<ui::Form>().fields[6].Mask);

  // Enter with name and host both empty keeps the form open and sets its error; nothing is saved.
  keys({"enter"});  // nothing typed
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Form>().err, "name and host are required");

  // Only the first three fields are written; the rest keep their prefilled values. The bad port is
  // rejected before anything reaches the store.
  fillForm({"r1", "10.0.0.1", "x"});
  keys({"enter"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Form>().err, "port must be a number between 1 and 65535");
  EXPECT_TRUE(store_->Devices().empty());

  // A password with blanks around it is kept as typed.
  fillForm({"r1", " 10.0.0.1 ", "+22", "telnet", "pi", "admin", "  s3cret ", "", "lab"});
  // On success the dialog closes and the toast names the device. The host has its blanks trimmed
  // and "+22" is stored as 22, while the password keeps its leading and trailing blanks.
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->toast.text, "saved r1");
  auto d = store_->FindDevice("r1");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->Host, "10.0.0.1");
  EXPECT_EQ(d->Port, 22);
  EXPECT_EQ(d->Protocol, "telnet");
  EXPECT_EQ(d->Type, "pi");
  EXPECT_EQ(d->Secret, "  s3cret ");
  EXPECT_EQ(d->Category, "lab");
}

// Saves run on the saving worker after the form has closed: a save the
// store refuses opens the form again with what was typed and the error, and
// a refused delete toasts it; nothing typed is lost.
TEST_F(Inventory, AFailedSaveReopensTheFormWithWhatWasTyped) {
  // A device is stored first so the Devices list has a row for the delete at the end. The data
  // file is then overwritten with text that is not JSON; every save and delete below is expected
  // to fail on it.
  ASSERT_TRUE(store_->UpsertDevice(device("keep", {.host = "10.0.0.1"})).ok());
  {
    std::ofstream broken(store_->DataFile(), std::ios::trunc);
    broken << "{ not json";
  }
  struct Case {
    ScreenID screen;
    std::vector<std::string> vals;
    std::string title;
  } cases[] = {
      {ScreenID::Devices, {"r1", "10.0.0.9", "22", "ssh", "network", "ops", " pw ", "", "lab"}, "New device"},
      {ScreenID::Templates, {"audit", "net", "show a ;; show b"}, "New template"},
  };
  for (const auto& c : cases) {
    go(c.screen);
    keys({"a"});
    fillForm(c.vals);
    // The key's command is kept unsettled. The form has already closed, and the save sits as
    // exactly one serial step; only settling it runs the save and delivers the failure.
    Cmd save = key("enter");
    EXPECT_FALSE(app_->modal) << "the form closes while the save runs";
    EXPECT_EQ(save.serial().size(), 1u);
    settle(std::move(save));
    ASSERT_TRUE(app_->modal) << c.title;
    EXPECT_EQ(app_->modal->title(), c.title);
    EXPECT_FALSE(dialog<ui::Form>().err.empty());
    // Every field, the password's blanks included, comes back exactly as typed in the reopened
    // form.
    for (size_t i = 0; i < c.vals.size(); ++i) EXPECT_EQ(dialog<ui::Form>().fields[i].Value, c.vals[i]) << i;
    // Esc closes the reopened form so the next case starts without a dialog.
    keys({"esc"});
  }
  go(ScreenID::Devices);
  // 'd' then 'y' confirms deleting "keep". The toast must be an error, and rfind(..., 0) checks
  // that its text does not start with "deleted".
  keys({"d", "y"});
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  EXPECT_NE(app_->toast.text.rfind("deleted", 0), 0u) << app_->toast.text;
}

TEST_F(Inventory, OptionFieldsHoldOnlyTheirOptions) {
  // Protocol and type must come from their fixed lists, and an empty protocol is rejected.
  // Matching ignores case and the stored value is lowercased, so "SSH" becomes "ssh" and "Server"
  // becomes "server".
  for (auto [proto, type, err] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"sshx", "network", "protocol must be one of ssh, telnet, rlogin, raw"},
           {"", "network", "protocol must be one of ssh, telnet, rlogin, raw"},
           {"ssh", "router", "type must be one of network, server, pi"},
           {"SSH", "Server", ""},
       }) {
    auto r = deviceFromForm({"r1", "h", "", proto, type, "", "", "", ""}, std::nullopt);
    if (err.empty()) {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->Protocol, "ssh");
      EXPECT_EQ(r->Type, "server");
    } else {
      ASSERT_FALSE(r.ok()) << proto << type;
      EXPECT_EQ(r.error().text(), err);
    }
  }
}

TEST_F(Inventory, EditKeepsPromptAndNotesAndMasksThePassword) {
  config::Device d = device("core", {.host = "10.0.0.1", .user = "ops"});
  d.Secret = "hunter2-secret";
  d.Prompt = "core#";
  d.Notes = "rack 4";
  // Prompt and Notes are set on the stored device so the test can check that an unchanged edit
  // saves them back intact.
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  go(ScreenID::Devices);
  // 'e' opens the edit form for the row under the cursor, filled from the stored device, secret
  // included.
  keys({"e"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Edit core");
  EXPECT_EQ(dialog<ui::Form>().fields[6].Value, "hunter2-secret");
  EXPECT_TRUE(dialog<ui::Form>().fields[6].Mask);
  // The password's field is masked also when it has the focus.
  for (int i = 0; i < 7; ++i) keys({"tab"});
  EXPECT_EQ(app_->View().find("hunter2"), std::string::npos);
  // Enter saves without changes; the saved device must still hold the stored Prompt, Notes and
  // Secret.
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  auto saved = store_->FindDevice("core");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Prompt, "core#");
  EXPECT_EQ(saved->Notes, "rack 4");
  EXPECT_EQ(saved->Secret, "hunter2-secret");
  EXPECT_EQ(app_->View().find("hunter2"), std::string::npos);
}

TEST_F(Inventory, DeviceFilter) {
  // Three devices differ in name, host, user, category, protocol and type. The table shows each of
  // these fields takes part in the filter.
  ASSERT_TRUE(store_->UpsertDevice(device("core-1", {.host = "10.0.0.1", .user = "netops", .category = "core"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("sw-2", {.host = "10.0.0.2", .user = "admin", .category = "access", .protocol = "telnet"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("pi-lab", {.host = "192.168.1.6", .user = "master", .category = "lab", .type = "pi"})).ok());
  struct Case {
    std::string query;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"core-1", "pi-lab", "sw-2"}},
      {"   ", {"core-1", "pi-lab", "sw-2"}},
      {"CORE", {"core-1"}},
      {"192.168", {"pi-lab"}},
      {"admin", {"sw-2"}},
      {"access", {"sw-2"}},
      {"telnet", {"sw-2"}},
      {" pi", {"pi-lab"}},     // the type, after a blank
      {"network", {"core-1", "sw-2"}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    // The query is set on the state directly; names() then refreshes the data and applies the
    // filter.
    app_->devices.query = c.query;
    EXPECT_EQ(names(), c.want) << "query " << c.query;
  }
}

TEST_F(Inventory, DeviceSearchKeys) {
  ASSERT_TRUE(store_->UpsertDevice(device("core-1", {.host = "10.0.0.1"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("sw-2", {.host = "10.0.0.2"})).ok());
  go(ScreenID::Devices);
  // With two devices the cursor stops at row 1; a second 'j' leaves it there.
  keys({"j"});
  EXPECT_EQ(app_->devices.cursor, 1);
  keys({"j"});
  EXPECT_EQ(app_->devices.cursor, 1);  // not past the last row
  // '/' turns search on and leaves the cursor where it was.
  keys({"/"});
  EXPECT_TRUE(app_->devices.search);
  EXPECT_EQ(app_->devices.cursor, 1);
  // While searching, letters and digits go into the query rather than acting as global keys.
  // Backspace removes "é" as a whole character: "sw"+"é" becomes "sw", then "q1" makes "swq1".
  // Changing the query puts the cursor back to 0.
  keys({"s", "w", "é", "backspace", "q", "1"});  // q and 1 are typed, not global
  EXPECT_EQ(app_->devices.query, "swq1");
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  EXPECT_EQ(app_->devices.cursor, 0);
  // Two backspaces leave "sw". Enter ends search but keeps the query, which the view then shows as
  // "/ sw".
  keys({"backspace", "backspace", "enter"});
  EXPECT_FALSE(app_->devices.search);
  EXPECT_EQ(app_->devices.query, "sw");
  EXPECT_EQ(names(), std::vector<std::string>{"sw-2"});
  EXPECT_NE(app_->View().find("/ sw"), std::string::npos);
  // Esc in search mode clears the query, so both devices show again.
  keys({"/", "esc"});
  EXPECT_EQ(app_->devices.query, "");
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(Inventory, DeleteDialogAndEmptyList) {
  ASSERT_TRUE(store_->UpsertDevice(device("core-1", {.host = "10.0.0.1"})).ok());
  // The embedded quote makes the confirmation show the name escaped ("sw-\"2"), while the toast
  // shows it raw.
  ASSERT_TRUE(store_->UpsertDevice(device("sw-\"2", {.host = "10.0.0.2"})).ok());
  config::HistoryEntry e;
  e.Device = "sw-\"2";
  e.Command = "show run";
  e.Status = "ok";
  // A history entry for the device is added so the test can check that deleting the device leaves
  // its history alone.
  ASSERT_TRUE(store_->AddHistory(e).ok());
  go(ScreenID::Devices);
  keys({"j", "d"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Delete device");
  EXPECT_EQ(dialog<ui::Confirm>().message, "Remove \"sw-\\\"2\" from the inventory? The history stays.");
  EXPECT_EQ(dialog<ui::Confirm>().button, "delete");
  // Enter confirms the delete. The cursor was on row 1 and the list now has one row.
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->toast.text, "deleted sw-\"2");
  EXPECT_EQ(store_->History().size(), 1u);
  // The cursor left past the list is drawn, and acted on, at the last row.
  EXPECT_NE(app_->View().find("▸ core-1"), std::string::npos);
  // 'd' on the remaining device, confirmed with 'y', empties the store.
  keys({"d"});
  ASSERT_TRUE(app_->modal);
  keys({"y"});
  EXPECT_TRUE(store_->Devices().empty());
  // With no devices, enter, edit, delete and test each return no command and open no dialog.
  for (const char* k : {"enter", "e", "d", "t"}) {
    EXPECT_FALSE(key(k)) << k;
    EXPECT_FALSE(app_->modal) << k;
  }
  EXPECT_NE(app_->View().find("No devices match."), std::string::npos);
  EXPECT_NE(app_->View().find("0 of 0"), std::string::npos);
}

TEST_F(Inventory, ConnectionTestToastsAndReportsByMessage) {
  config::Device d = device("nowhere", {.host = "127.0.0.1"});
  // Port 1 on the loopback address is used so the connection is expected to fail quickly.
  d.Port = 1;  // nothing listens
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  go(ScreenID::Devices);
  // 't' sets a warning toast at once and returns exactly one background job. Settling runs the
  // job, and its result turns the toast into an error prefixed with the device name.
  Cmd c = key("t");
  EXPECT_EQ(app_->toast.text, "testing nowhere …");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  ASSERT_EQ(c.jobs().size(), 1u);
  settle(std::move(c));
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  EXPECT_EQ(app_->toast.text.rfind("nowhere: ", 0), 0u) << app_->toast.text;
}

// A template run and a connection test to a device that never answers end
// when the interface stops them, long before the 12 s their dial would wait.
TEST_F(Inventory, DiallingJobsEndOnTheirStopToken) {
  using namespace std::chrono_literals;
  // The peer accepts connections and counts them (peer.accepted()). The device points at it.
  trel::testing::StallingPeer peer;
  config::Device d = device("stall", {.host = "127.0.0.1", .user = "nobody", .type = "server"});
  d.Port = peer.port();
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  // A 60 s timeout means no timeout can end the job inside the 5 s limit below; only the stop
  // request can.
  ASSERT_TRUE(store_->SetSettings([](config::Settings& s) { s.TimeoutSec = 60; }).ok());
  config::Template t;
  t.Name = "hang";
  t.Commands = {"show version"};
  struct Case {
    const char* what;
    std::function<Cmd()> make;
  };
  // The connection-test case switches screens inside make, so the cursor sits on the only device
  // when 't' is sent.
  const Case cases[] = {
      {"template run", [&] { return runTemplate(*app_, d, t); }},
      {"connection test", [&] {
         go(ScreenID::Devices);
         return key("t");
       }},
  };
  int dialled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cmd cmd = c.make();
    ASSERT_EQ(cmd.jobs().size(), 1u);
    // The job is run by hand on a jthread with a stop_source the test owns. got starts as a
    // placeholder message and is overwritten by whatever the job returns, possibly null.
    std::stop_source stop;
    MsgPtr got = makeMsg(ToastMsg{"not run"});
    std::jthread job([&] { got = cmd.jobs()[0](stop.get_token()); });
    // accepted() counts across both cases, so dialled tracks how many connections should exist
    // after this job has dialled.
    ++dialled;
    const auto until = std::chrono::steady_clock::now() + 1min;
    while (peer.accepted() < dialled && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(peer.accepted(), dialled) << "it dials the device";
    // Timing runs from request_stop to join and must stay under 5 s.
    const auto t0 = std::chrono::steady_clock::now();
    stop.request_stop();
    job.join();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    // A job may return no message. When it does return one, it must be a TestResultMsg whose error
    // kind is kCanceled.
    if (got) {
      const auto* r = messageOf<TestResultMsg>(*got);
      ASSERT_NE(r, nullptr);
      ASSERT_TRUE(r->err);
      EXPECT_EQ(r->err->kind(), base::ErrorKind::kCanceled) << r->err->text();
    }
  }
}

TEST_F(Inventory, DetailsBoxWithLastRunWhenWide) {
  config::Device d = device("core-1", {.host = "10.0.0.1", .user = "netops"});
  d.Secret = "pw";
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  config::HistoryEntry e;
  // The entry's device name differs from the stored one only in case, yet lastRun("core-1") finds
  // it.
  e.Device = "CORE-1";
  e.Command = "show clock";
  e.Status = "ok";
  auto t = base::ParseRFC3339("2026-09-17T09:41:02+02:00");
  ASSERT_TRUE(t.ok());
  e.Time = *t;
  ASSERT_TRUE(store_->AddHistory(e).ok());
  refreshData(*app_);  // as the next message does
  auto last = lastRun(*app_, "core-1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Command, "show clock");
  EXPECT_EQ(zoneTime(last->Time, "%Y-%m-%d %H:%M"), "2026-09-17 09:41");
  go(ScreenID::Devices);
  (void)app_->Update(Msg{WindowSizeMsg{150, 40}});
  const std::string v = app_->View();
  EXPECT_NE(v.find("Details"), std::string::npos);
  EXPECT_NE(v.find("last run 2026-09-17 09:41 show clock"), std::string::npos);
  EXPECT_EQ(v.find("pw "), std::string::npos);
}

TEST_F(Inventory, ListKeepsTheCursorRowVisible) {
  // Sixty devices with zero-padded names, so name order and index agree: row 50 is "dev-50".
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(store_->UpsertDevice(device(fmt::format("dev-{:02d}", i), {.host = "10.0.0.1"})).ok());
  }
  go(ScreenID::Devices);
  // After 50 'j' presses the list must scroll so the cursor row is drawn with its marker.
  for (int i = 0; i < 50; ++i) keys({"j"});
  EXPECT_EQ(app_->devices.cursor, 50);
  EXPECT_NE(app_->View().find("▸ dev-50"), std::string::npos);
}

// ---------------------------------------------------------------- Dashboard

TEST_F(Inventory, QuickConnectOrder) {
  for (const char* n : {"delta", "alpha", "charlie", "bravo", "echo"}) {
    ASSERT_TRUE(store_->UpsertDevice(device(n, {.host = "10.0.0.1"})).ok());
  }
  // Oldest first; each entry goes on top.
  for (const char* n : {"charlie", "charlie", "charlie", "Echo", "delta"}) {
    config::HistoryEntry e;
    e.Device = n;
    e.Status = "ok";
    ASSERT_TRUE(store_->AddHistory(e).ok());
  }
  refreshData(*app_);
  std::vector<std::string> got;
  for (const auto& d : quickDevices(*app_)) got.push_back(d.Name);
  // Devices with history come first, newest first, each once: delta, then charlie. The entry
  // "Echo" does not lift device "echo". The remaining devices follow by name.
  EXPECT_EQ(got, (std::vector<std::string>{"delta", "charlie", "alpha", "bravo", "echo"}));
  // Names never used go bytewise, which is not the stored (case-folded) order.
  for (const char* n : {"Zulu", "Bravo2"}) ASSERT_TRUE(store_->UpsertDevice(device(n, {.host = "10.0.0.1"})).ok());
  refreshData(*app_);
  got.clear();
  for (const auto& d : quickDevices(*app_)) got.push_back(d.Name);
  EXPECT_EQ(got, (std::vector<std::string>{"delta", "charlie", "Bravo2", "Zulu", "alpha", "bravo", "echo"}));
  // Enter connects to the device drawn under the cursor in that order.
  app_->dashboard.cursor = 3;
  EXPECT_NE(app_->View().find("▸ Zulu"), std::string::npos);
  Cmd c = key("enter");  // the dial itself is left undone
  EXPECT_TRUE(c);
  EXPECT_EQ(app_->screen, ScreenID::Terminal);
  ASSERT_TRUE(app_->session);
  EXPECT_EQ(app_->session->dev.Name, "Zulu");
}

TEST_F(Inventory, DashboardKeys) {
  ASSERT_TRUE(store_->UpsertDevice(device("a1", {.host = "10.0.0.1"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("b2", {.host = "10.0.0.2"})).ok());
  // The Dashboard is the screen the model starts on. 'k' at row 0 stays at 0, and 'j','j','down'
  // stop at row 1 with two devices.
  keys({"k"});
  EXPECT_EQ(app_->dashboard.cursor, 0);
  keys({"j", "j", "down"});
  EXPECT_EQ(app_->dashboard.cursor, 1);
  // 'e' opens nothing here, and 'g' moves to the Devices screen.
  keys({"e"});
  EXPECT_FALSE(app_->modal);
  keys({"g"});
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  // After '1' the screen is still Devices, and 'a' then opens the new-device form there.
  keys({"1", "a"});
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "New device");
}

TEST_F(Inventory, DashboardCursorPastDeletedDevicesActsOnTheRowDrawn) {
  for (const char* n : {"a1", "b2", "c3"}) ASSERT_TRUE(store_->UpsertDevice(device(n, {.host = "10.0.0.1"})).ok());
  // The cursor is put on the third row before its device and the second are removed behind the
  // model's back.
  keys({"j", "j"});
  ASSERT_EQ(app_->dashboard.cursor, 2);
  // Deleted elsewhere: the cursor is left past the end of the list.
  ASSERT_TRUE(store_->DeleteDevice("c3").ok());
  ASSERT_TRUE(store_->DeleteDevice("b2").ok());
  refreshData(*app_);
  // After refreshData the cursor index 2 is past the one remaining row. Both the drawing and Enter
  // use the last row, a1.
  EXPECT_NE(app_->View().find("▸ a1"), std::string::npos) << app_->View();
  Cmd c = key("enter");  // the dial itself is left undone
  EXPECT_TRUE(c);
  EXPECT_EQ(app_->screen, ScreenID::Terminal);
  ASSERT_TRUE(app_->session);
  EXPECT_EQ(app_->session->dev.Name, "a1");
}

TEST_F(Inventory, DashboardLayouts) {
  // A demo snapshot fills the System strip so its presence can be tested by height.
  app_->snap = demoSnapshot("local");
  struct Case {
    int h;
    bool strip;
  } heights[] = {{23, false}, {24, true}};
  // At 100 columns the strip is drawn from 24 rows up and left out at 23.
  for (auto c : heights) {
    const std::string v = dashboardView(*app_, app_->dashboard, 100, c.h);
    EXPECT_EQ(v.find("System") != std::string::npos, c.strip) << c.h;
  }
  // 96 columns inside put the boxes side by side.
  auto firstLine = [](const std::string& v) { return v.substr(0, v.find('\n')); };
  // At 98 columns "Quick connect" is on the first line (boxes side by side); at 97 it is not. At
  // 97x40 the stacked layout shows the empty-history text.
  EXPECT_NE(firstLine(dashboardView(*app_, app_->dashboard, 98, 20)).find("Quick connect"), std::string::npos);
  EXPECT_EQ(firstLine(dashboardView(*app_, app_->dashboard, 97, 20)).find("Quick connect"), std::string::npos);
  EXPECT_NE(dashboardView(*app_, app_->dashboard, 97, 40).find("nothing recorded yet"), std::string::npos);
  // Narrow, three devices, T = 20: Quick connect is 7 rows, Overview 13.
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(store_->UpsertDevice(device(n, {.host = "10.0.0.1"})).ok());
  refreshData(*app_);
  const std::string v = dashboardView(*app_, app_->dashboard, 90, 20);
  std::vector<std::string> lines;
  // Splits the view on '\n'; the last piece, which has no newline, is taken whole because substr
  // with npos reads to the end.
  for (size_t from = 0;;) {
    size_t nl = v.find('\n', from);
    lines.push_back(v.substr(from, nl == std::string::npos ? nl : nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  ASSERT_GE(lines.size(), 20u);
  EXPECT_NE(lines[13].find("Quick connect"), std::string::npos) << v;
}

TEST_F(Inventory, DashboardStripStates) {
  // Before any snapshot exists, the strip says it is sampling the target.
  EXPECT_NE(systemStrip(*app_, 100, 9).find("sampling local…"), std::string::npos);
  auto failed = std::make_shared<sysinfo::Snapshot>();
  failed->Target = "local";
  // A snapshot carrying an error shows the error text in the strip.
  failed->Err = base::Error("collector exited 1");
  app_->snap = failed;
  EXPECT_NE(systemStrip(*app_, 100, 9).find("collector exited 1"), std::string::npos);
  auto s = demoSnapshot("local");
  // Without a temperature or disks, those gauges show "n/a" and "no data", while load still shows.
  s->HasTemp = false;
  s->Disks.clear();
  app_->snap = s;
  // At 103 columns the strip is stacked and has no net row; at 104 the net row appears.
  const std::string v = systemStrip(*app_, 103, 9);
  EXPECT_NE(v.find("n/a"), std::string::npos);
  EXPECT_NE(v.find("no data"), std::string::npos);
  EXPECT_NE(v.find("load 0.42"), std::string::npos);
  EXPECT_EQ(v.find("net "), std::string::npos);  // stacked: host and load rows only
  EXPECT_NE(systemStrip(*app_, 104, 9).find("net "), std::string::npos);
}

TEST_F(Inventory, QuickConnectKeepsTheCursorRowVisible) {
  // Forty quick-connect rows are more than the 40-row default view can hold, so 35 presses of 'j'
  // must scroll the box to keep "d35" drawn.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(store_->UpsertDevice(device(fmt::format("d{:02d}", i), {.host = "10.0.0.1"})).ok());
  for (int i = 0; i < 35; ++i) keys({"j"});
  EXPECT_NE(app_->View().find("▸ d35"), std::string::npos);
}

// ---------------------------------------------------------------- Templates

TEST_F(Inventory, CommandsSplit) {
  // splitCommands splits on ";;" only, trims each piece and drops empty ones. A single ';' stays
  // inside a command, and input holding only separators gives no commands.
  struct Case {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"uptime", {"uptime"}},
      {"uptime ;; df -h ;;", {"uptime", "df -h"}},
      {" a ;;;; b;;c ", {"a", "b", "c"}},
      {"echo a;b", {"echo a;b"}},
      {";; ;;  ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommands(c.in), c.want) << c.in;
}

TEST_F(Inventory, TemplateFormAndDelete) {
  go(ScreenID::Templates);
  keys({"a"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "New template");
  // A name of only blanks counts as missing.
  fillForm({"   ", "", "uptime"});
  keys({"enter"});
  EXPECT_EQ(dialog<ui::Form>().err, "a name is required");
  // Commands that are only separators and blanks give no command, so saving is refused.
  fillForm({"health", "pi", " ;; ;;"});
  keys({"enter"});
  EXPECT_EQ(dialog<ui::Form>().err, "add at least one command");
  // The saved template holds the two non-empty trimmed commands.
  fillForm({"health", "pi", "uptime;; ;;df -h /;;"});
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->toast.text, "saved health");
  auto t = store_->FindTemplate("health");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Commands, (std::vector<std::string>{"uptime", "df -h /"}));
  keys({"e"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Edit health");
  // The edit form joins the stored commands back with " ;; ".
  EXPECT_EQ(dialog<ui::Form>().fields[2].Value, "uptime ;; df -h /");
  // Esc closes the edit form, then 'd' opens the delete confirmation; Enter confirms it.
  keys({"esc", "d"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Confirm>().message, "Remove \"health\"?");
  keys({"enter"});
  EXPECT_EQ(app_->toast.text, "deleted health");
  EXPECT_TRUE(store_->Templates().empty());
}

TEST_F(Inventory, TemplateSearchCountsMatches) {
  config::Template a{"daily", "pi", {"uptime"}};
  config::Template b{"vlan", "network", {"show vlan"}};
  ASSERT_TRUE(store_->UpsertTemplate(a).ok());
  ASSERT_TRUE(store_->UpsertTemplate(b).ok());
  go(ScreenID::Templates);
  keys({"/"});
  // Search ignores case, so "VLAN" finds the template named "vlan". The header count follows the
  // filtered list ("1 saved").
  type("VLAN");
  keys({"enter"});
  EXPECT_EQ(filteredTemplates(*app_, app_->templates).size(), 1u);
  EXPECT_NE(app_->View().find("1 saved"), std::string::npos);
  // The query also matches command text: "uptime" finds "daily" by its command.
  app_->templates.query = "uptime";
  EXPECT_EQ(filteredTemplates(*app_, app_->templates).front().Name, "daily");
}

TEST_F(Inventory, TemplateRunEntry) {
  config::Device d = device("sw", {.host = "10.0.0.9"});
  d.Port = 2222;
  config::Template t{"audit", "", {"show a", "show b", "show c"}};
  // Builds an ExecResult whose Output is "out-" plus its status and whose duration is given in
  // microseconds.
  auto res = [](std::string status, int us) {
    sshx::ExecResult r;
    r.Status = std::move(status);
    r.Output = "out-" + r.Status;
    r.Duration = std::chrono::microseconds(us);
    return r;
  };
  struct Case {
    std::vector<sshx::ExecResult> results;
    std::string status;
    int64_t ms;
  } cases[] = {
      {{res("ok", 1200900), res("ok", 500999), res("ok", 2000000)}, "ok", 3700},
      {{res("ok", 1000), res("timeout", 1000), res("ok", 1000)}, "timeout", 3},
      {{res("error", 1000), res("ok", 1000)}, "error", 2},
      {{res("timeout", 10), res("error", 10)}, "error", 0},
  };
  for (const auto& c : cases) {
    auto e = templateEntry(d, t, c.results, base::Time{});
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.DurationMS, c.ms);
    // Every entry has the source "template:" plus the name, the commands joined with " ;; ", the
    // host as "host:port" and the device's name.
    EXPECT_EQ(e.Source, "template:audit");
    EXPECT_EQ(e.Command, "show a ;; show b ;; show c");
    EXPECT_EQ(e.Host, "10.0.0.9:2222");
    EXPECT_EQ(e.Device, "sw");
  }
  // Output concatenates each result's output followed by a newline.
  EXPECT_EQ(templateEntry(d, t, {res("ok", 1), res("ok", 1)}, base::Time{}).Output, "out-ok\nout-ok\n");
}

TEST_F(Inventory, TemplatePickerAndFailedRun) {
  config::Template t{"audit", "", {"show a"}};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  go(ScreenID::Templates);
  // Enter on a template with no devices only toasts; no picker opens.
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->toast.text, "no devices yet");
  config::Device d = device("nowhere", {.host = "127.0.0.1", .type = "server"});
  d.Port = 1;
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  // With a device stored, Enter opens a picker listing it, with "host:port" as the description.
  keys({"enter"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Run audit on…");
  ASSERT_EQ(dialog<ui::Picker>().items.size(), 1u);
  EXPECT_EQ(dialog<ui::Picker>().items[0].Desc, "127.0.0.1:1");
  // Picking sets the running toast at once. Settling the command ends in an error toast prefixed
  // with the device name, and the failed run writes no history.
  Cmd c = key("enter");
  EXPECT_EQ(app_->toast.text, "running audit on nowhere…");
  settle(std::move(c));
  EXPECT_EQ(app_->toast.kind, ToastKind::Err);
  EXPECT_EQ(app_->toast.text.rfind("nowhere: ", 0), 0u) << app_->toast.text;
  EXPECT_TRUE(store_->History().empty());
  // A device removed while the picker is open: picking does nothing.
  keys({"enter"});
  ASSERT_TRUE(store_->DeleteDevice("nowhere").ok());
  EXPECT_FALSE(key("enter"));
}

// ---------------------------------------------------------------- Settings

TEST_F(Inventory, SettingsStepsAtBothEnds) {
  // Each case stores a value, puts the cursor on a row, sends one key, settles it and reads the
  // saved value back from the store. The rows wrap at both ends: refresh 1 with left gives 60, and
  // 60 with right gives 1. Space and enter step forward or toggle.
  struct Case {
    int row;
    std::function<void(config::Settings&)> set;
    std::string k;
    std::function<std::string(const config::Settings&)> get;
    std::string want;
  } cases[] = {
      {1, [](auto& s) { s.Icons = "auto"; }, "left", [](auto& s) { return s.Icons; }, "ascii"},
      {1, [](auto& s) { s.Icons = "ascii"; }, "right", [](auto& s) { return s.Icons; }, "auto"},
      {2, [](auto& s) { s.Color = "auto"; }, "left", [](auto& s) { return s.Color; }, "never"},
      {2, [](auto& s) { s.Color = "never"; }, "enter", [](auto& s) { return s.Color; }, "auto"},
      {4, [](auto& s) { s.RefreshSec = 1; }, "left", [](auto& s) { return std::to_string(s.RefreshSec); }, "60"},
      {4, [](auto& s) { s.RefreshSec = 60; }, "right", [](auto& s) { return std::to_string(s.RefreshSec); }, "1"},
      {5, [](auto& s) { s.MetricsLog = false; }, " ", [](auto& s) { return std::to_string(s.MetricsLog); }, "1"},
      {6, [](auto& s) { s.Timestamps = true; }, "left", [](auto& s) { return std::to_string(s.Timestamps); }, "0"},
      {7, [](auto& s) { s.BufferLines = 1000; }, "left", [](auto& s) { return std::to_string(s.BufferLines); }, "20000"},
      {7, [](auto& s) { s.BufferLines = 3000; }, "right", [](auto& s) { return std::to_string(s.BufferLines); }, "2000"},
      {7, [](auto& s) { s.BufferLines = 3000; }, "left", [](auto& s) { return std::to_string(s.BufferLines); }, "20000"},
      {8, [](auto& s) { s.TimeoutSec = 120; }, "right", [](auto& s) { return std::to_string(s.TimeoutSec); }, "5"},
      {8, [](auto& s) { s.TimeoutSec = 5; }, "left", [](auto& s) { return std::to_string(s.TimeoutSec); }, "120"},
      {9, [](auto& s) { s.Concurrency = 8; }, "right", [](auto& s) { return std::to_string(s.Concurrency); }, "1"},
      {9, [](auto& s) { s.Concurrency = 1; }, "left", [](auto& s) { return std::to_string(s.Concurrency); }, "8"},
      {10, [](auto& s) { s.MaxHistory = 5000; }, "right", [](auto& s) { return std::to_string(s.MaxHistory); }, "100"},
      {10, [](auto& s) { s.MaxHistory = 100; }, "left", [](auto& s) { return std::to_string(s.MaxHistory); }, "5000"},
      {0, [](auto& s) { s.Theme = "paper"; }, "right", [](auto& s) { return s.Theme; }, std::string(ui::themeOrder().front())},
      {0, [](auto& s) { s.Theme = std::string(ui::themeOrder().front()); }, "left", [](auto& s) { return s.Theme; }, "paper"},
  };
  go(ScreenID::Settings);
  for (const auto& c : cases) {
    ASSERT_TRUE(store_->SetSettings(c.set).ok());
    app_->settings.cursor = c.row;
    settle(key(c.k));
    EXPECT_EQ(c.get(store_->GetSettings()), c.want) << "row " << c.row << " " << c.k;
  }
}

TEST_F(Inventory, SettingsKeysAndToasts) {
  go(ScreenID::Settings);
  keys({"k"});
  EXPECT_EQ(app_->settings.cursor, 0);
  // Twenty 'j' presses stop at row 12, so there are 13 rows.
  for (int i = 0; i < 20; ++i) keys({"j"});
  EXPECT_EQ(app_->settings.cursor, 12);
  // The log directory saves the unchanged settings and says nothing.
  app_->toast.text.clear();
  // Enter on row 12 saves the unchanged settings and sets no toast, which is why the toast is
  // cleared just before.
  keys({"enter"});
  EXPECT_EQ(app_->toast.text, "");
  app_->settings.cursor = 5;
  // Row 5 toggles metrics recording. Turning it on toasts the recording path; turning it off gives
  // a warning toast.
  keys({"right"});
  EXPECT_EQ(app_->toast.text, "recording to " + metricsPath(*app_));
  keys({"right"});
  EXPECT_EQ(app_->toast.text, "metrics recording off");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  app_->settings.cursor = 1;
  keys({"right"});
  EXPECT_EQ(app_->toast.text.rfind("icons ", 0), 0u);
  app_->settings.cursor = 0;
  keys({"right"});
  // The theme toast starts with "theme", the newly saved theme's name and " · ".
  EXPECT_EQ(app_->toast.text.rfind("theme " + store_->GetSettings().Theme + " · ", 0), 0u) << app_->toast.text;
  // Enter on the theme row opens a dialog, which esc closes.
  keys({"enter"});
  ASSERT_TRUE(app_->modal);
  keys({"esc"});
  app_->settings.cursor = 3;
  // Left on row 3 toasts the monitored target, here "local".
  keys({"left"});
  EXPECT_EQ(app_->toast.text, "monitoring local");
  // 'r' is settled; its result is a warning toast naming the store's data file.
  Cmd r = key("r");
  settle(std::move(r));
  EXPECT_EQ(app_->toast.text, "settings are saved automatically · " + store_->DataFile());
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
}

TEST_F(Inventory, SudoFormStoresAndClears) {
  go(ScreenID::Settings);
  // Row 11 is the sudo password; left opens its single-field form, masked.
  app_->settings.cursor = 11;
  keys({"left"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Sudo password");
  EXPECT_TRUE(dialog<ui::Form>().fields[0].Mask);
  // The typed secret, with blanks inside and around it, never appears in the view. It is stored
  // exactly as typed, and the row then reads "stored (sealed)".
  type(" pa ss ");
  EXPECT_EQ(app_->View().find("pa ss"), std::string::npos);
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(store_->GetSettings().SudoSecret, " pa ss ");
  EXPECT_EQ(app_->toast.text, "sudo password stored (sealed)");
  EXPECT_NE(app_->View().find("stored (sealed)"), std::string::npos);
  // Enter on the row reopens the form holding the stored value. Seven backspaces remove all seven
  // characters, and saving the empty field clears the secret with a warning toast.
  keys({"enter"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(dialog<ui::Form>().fields[0].Value, " pa ss ");
  for (int i = 0; i < 7; ++i) keys({"backspace"});
  keys({"enter"});
  EXPECT_EQ(store_->GetSettings().SudoSecret, "");
  EXPECT_EQ(app_->toast.text, "sudo password cleared");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
}

TEST_F(Inventory, SettingsLabelsAndPaging) {
  // An unknown theme name is shown as is. A known one gets its 1-based position and the theme
  // count, so index 1 reads "(2/18)".
  EXPECT_EQ(themeLabel("nosuch"), "nosuch");
  EXPECT_EQ(themeLabel(ui::themeOrder()[1]), std::string(ui::themeOrder()[1]) + " (2/18)");
  const std::string cur = style::CurrentColorMode();
  // A colour mode equal to the current one, lowercased, is shown unchanged; "auto" shows an arrow
  // and the mode it resolves to.
  EXPECT_EQ(colorLabel(base::ToLower(cur)), base::ToLower(cur));
  EXPECT_EQ(colorLabel("auto"), "auto › " + cur);
  // At 100x33 the 13 rows are paged with a hint; at 34 rows the hint is gone. The About box
  // appears from 98 columns, not at 97.
  EXPECT_NE(settingsView(*app_, app_->settings, 100, 33).find("row 1 of 13 · ↑↓ moves"), std::string::npos);
  EXPECT_EQ(settingsView(*app_, app_->settings, 100, 34).find("row 1 of 13"), std::string::npos);
  EXPECT_EQ(settingsView(*app_, app_->settings, 97, 34).find("About"), std::string::npos);
  EXPECT_NE(settingsView(*app_, app_->settings, 98, 34).find("About"), std::string::npos);
}

}  // namespace
}  // namespace trel::tui

namespace trel::tui {
namespace {

// The frames of the four screens with the demonstration data, against the
// files in tests/tui/frames: at 120 x 40 and on both sides of each size
// where a box appears or the layout changes. Devices and Templates are
// byte-exact but for the stamp of the last run; the Dashboard and Settings
// only where the clock (times of the history, the sample's age), the
// process id, the temporary store's directory or the reason of the colour
// mode show.
std::string unstamped(std::string f) {
  // Each rule swaps text that varies between runs for a fixed placeholder, keeping captured labels
  // through $1. Built once as a static so the regexes compile a single time.
  static const std::vector<std::pair<std::regex, std::string>> rules = {
      {std::regex("last run \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"), "last run YYYY-MM-DD HH:MM"},
      {std::regex("\\d\\d:\\d\\d(  core-1 )"), "HH:MM$1"},
      {std::regex("(System local · )\\d+s ago ─+"), "$1Ns ago ─…"},
      {std::regex("(pid {7})\\d+ +"), "$1PID "},
      // The store's directory lies under $TMPDIR, and a long one is cut
      // short with an ellipsis.
      {std::regex("(Log directory {5})\\S+ +"), "$1LOGDIR "},
      // How the colour mode was chosen depends on the process's terminal.
      {std::regex("(colour {4}).*?│"), "$1MODE │"},
  };
  // Rules run in order over the whole frame, and regex_replace replaces every match of each.
  for (const auto& [re, with] : rules) f = std::regex_replace(f, re, with);
  return f;
}

// ---------------------------------------------------------------- stored texts

// Texts from a shared or hand-edited data file hold terminal controls: every
// screen that draws them shows plain text, each row exactly the window's
// width, and the store keeps what it held.
TEST_F(Inventory, HostileStoredTextsNeverReachTheTerminal) {
  // Three device names hold control bytes: escape sequences, a newline, a two-byte C1 control, a
  // tab and a bell. The host, user and category of the first device, the template, the history
  // entry and the monitored target hold more.
  const std::string leave = "core\x1b[?1049l\x1b[?1000l";
  const std::string split = "line1\nline2\x1b[2Jz";
  const std::string c1 = "c1\xc2\x9b" "2J\tx\x07";
  ASSERT_TRUE(store_->UpsertDevice(device(leave, {.host = "10.0.0.1\x1b]0;title\x07", .user = "ad\rmin", .category = "si\x1b[2Jte"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device(split, {.host = "10.0.0.2"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device(c1, {.host = "10.0.0.3"})).ok());
  config::Template t;
  t.Name = "tpl\x1b[2J\nx";
  t.Category = "cat\x1b[2J";
  t.Commands = {"show\x1b[2J run", "two\nthree\x1b[?1049l"};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  config::HistoryEntry e;
  e.Time = base::Now();
  e.Device = split;
  e.Host = leave;
  e.Command = "cmd\x1b[2J\nnext";
  e.Source = "exec\x1b[2J";
  e.Status = "ok";
  e.Output = "out\x1b[2J\tcol\r\nline\x1b]0;t\x07two\n";
  ASSERT_TRUE(store_->AddHistory(e).ok());
  ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) { s.Monitor = leave; }).ok());

  // Each view is a screen plus the keys that open a detail or form on it; "ctrl+p" is sent from
  // Devices.
  struct View {
    ScreenID screen;
    std::vector<std::string> keys;  // what opens the view (a detail, a form)
  } views[] = {
      {ScreenID::Dashboard, {}},
      {ScreenID::Devices, {}},
      {ScreenID::Devices, {"j"}},
      {ScreenID::Devices, {"e"}},
      {ScreenID::Templates, {}},
      {ScreenID::Templates, {"e"}},
      {ScreenID::History, {}},
      {ScreenID::History, {"enter"}},
      {ScreenID::Settings, {}},
      {ScreenID::Devices, {"ctrl+p"}},
  };
  // Each view is drawn at three window sizes. Any dialog from the previous view is dropped first,
  // then the window is resized and the screen entered.
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}, std::pair{160, 50}}) {
    for (const View& v : views) {
      SCOPED_TRACE(fmt::format("{}x{} screen {} keys {}", w, h, index(v.screen), fmt::join(v.keys, " ")));
      app_->modal.reset();
      (void)app_->Update(Msg{WindowSizeMsg{w, h}});
      go(v.screen);
      // Keys go straight to Update here; single-byte names double as their text, the same rule as
      // key() minus the multi-byte case.
      for (const auto& k : v.keys) settle(app_->Update(Msg{KeyMsg{k, k.size() == 1 ? k : "", false, false}}));
      const std::string frame = app_->View();
      // Every byte must be a newline or at least 0x20 and not 0x7f. Bytes of 0x80 and above pass,
      // so UTF-8 text is allowed.
      for (unsigned char c : frame) {
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << fmt::format("byte {:#x} in\n{}", c, frame);
      }
      // The byte check alone lets the two-byte C1 sequence through, so it is searched for
      // separately.
      EXPECT_EQ(frame.find("\xc2\x9b"), std::string::npos);
      std::vector<std::string> rows;
      std::stringstream ss(frame);
      for (std::string row; std::getline(ss, row);) rows.push_back(row);
      // With a dialog open, each row only has to fit within the window's height and width.
      if (app_->modal) {
        // A dialog is drawn over the screen with nothing to its right.
        EXPECT_LE(static_cast<int>(rows.size()), h);
        for (const auto& row : rows) EXPECT_LE(static_cast<int>(style::DisplayWidth(row)), w) << row;
        continue;
      }
      // Between the header (and the tab bar) and the status line, every row
      // is as wide as the first: no text split or shortened one.
      ASSERT_EQ(static_cast<int>(rows.size()), w < 84 ? h : h - 1) << frame;
      const size_t first = w < 84 ? 2 : 1;
      for (size_t i = first; i + 1 < rows.size(); ++i) {
        EXPECT_EQ(style::DisplayWidth(rows[i]), style::DisplayWidth(rows[first])) << "row " << i << ": " << rows[i];
      }
    }
  }
  // What the store holds is unchanged: the device's name and the monitored target read back byte
  // for byte.
  auto kept = store_->FindDevice(split);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Name, split);
  EXPECT_EQ(store_->GetSettings().Monitor, leave);
}

// With the ASCII glyph set, names holding wide, combining and zero-width
// characters keep every row at its width: a character becomes one "?" per
// cell it took. The frames are kept as files; TREL_UPDATE_FRAMES=1
// rewrites them.
TEST_F(Inventory, AsciiFramesKeepTheirWidthWithWideCharacters) {
  // Names and fields hold wide characters, a combining accent, a zero-width space and an emoji, so
  // cell width and character count differ.
  ASSERT_TRUE(store_->UpsertDevice(device("\u65e5\u672c-core", {.host = "10.0.0.1", .user = "\u7ba1\u7406"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("cafe\u0301-sw", {.host = "10.0.0.2", .category = "s\u0327ite"})).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("zero\u200bwidth\U0001F600", {.host = "10.0.0.3"})).ok());
  (void)style::SetGlyphs("ascii");
  // demoEnvironment keeps the header's system words the same on every machine, so the frame files
  // match anywhere.
  app_->env = demoEnvironment();  // the header's system words, the same on every machine
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(fmt::format("{}x{}", w, h));
    (void)app_->Update(Msg{WindowSizeMsg{w, h}});
    go(ScreenID::Devices);
    const std::string frame = app_->View();
    std::vector<std::string> rows;
    std::stringstream ss(frame);
    for (std::string row; std::getline(ss, row);) rows.push_back(row);
    ASSERT_EQ(static_cast<int>(rows.size()), w < 84 ? h : h - 1);
    const size_t first = w < 84 ? 2 : 1;
    // Every row must be pure ASCII. Since each ASCII byte is one cell, comparing byte lengths with
    // the first content row checks display width.
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_TRUE(style::isASCII(rows[i])) << rows[i];
      if (i >= first && i + 1 < rows.size()) {
        EXPECT_EQ(rows[i].size(), rows[first].size()) << rows[i];
      }
    }
    // The frame plus a trailing newline is compared with the stored file for this size.
    EXPECT_TRUE(testing::MatchesFrameFile(frame + "\n", fmt::format("devices-ascii-wide-{}x{}.txt", w, h)));
  }
  (void)style::SetGlyphs("unicode");
}

TEST(InventoryFrames, DemoFramesAtTheirLayoutSizes) {
  // A plain TEST without the fixture, so it sets the colour profile itself and makes its own
  // stores.
  style::SetColorProfile(style::Profile::kAscii);
  struct Case {
    const char* screen;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {
      // 83/84: tab bar or rail; 123/124: the templates' Commands box;
      // 127/128: the devices' Details box.
      {"devices", {{83, 40}, {84, 40}, {100, 40}, {120, 40}, {123, 40}, {124, 40}, {127, 40}, {128, 40}}},
      {"templates", {{83, 40}, {84, 40}, {100, 40}, {120, 40}, {123, 40}, {124, 40}, {127, 40}, {128, 40}}},
      // 123/124: boxes stacked or side by side; 129/130: the System strip's
      // gauges stacked or beside the information rows; 26/27 rows: no strip
      // or the strip.
      {"dashboard", {{120, 40}, {123, 40}, {124, 40}, {129, 40}, {130, 40}, {120, 26}, {120, 27}}},
      // 123/124: the About box; 36/37 rows: the rows paged or all shown.
      {"settings", {{120, 40}, {123, 40}, {124, 40}, {124, 36}, {124, 37}}},
  };
  for (const auto& c : cases) {
    for (auto [w, h] : c.sizes) {
      const std::string name = fmt::format("{}-{}x{}.txt", c.screen, w, h);
      SCOPED_TRACE(name);
      // Each size gets a fresh temporary directory and store, so no frame depends on another's
      // data.
      testing::TempDir dir{"trel-inv-frames"};
      auto opened = config::Store::Open(dir.Path("conf"));
      ASSERT_TRUE(opened.ok());
      // Frame renders the named screen at w x h from the opened store. The result is compared with
      // its file after unstamped replaces the run-dependent text.
      auto r = Frame(**opened, FrameRequest{c.screen, w, h, "", "unicode", true});
      ASSERT_TRUE(r.ok());
      EXPECT_TRUE(testing::MatchesFrameFile(*r + "\n", name, unstamped));
    }
  }
}

}  // namespace
}  // namespace trel::tui
