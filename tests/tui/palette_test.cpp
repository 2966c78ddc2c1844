// The command palette's entries and what picking each kind does, and the
// help dialog, on a model with a store of its own.

#include "root/palette.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/tools.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"

namespace trel::tui {
namespace {

class Palette : public testkit::ModelTest {
 protected:
  // A fatal failure inside openStore only returns from that helper; wrapping it makes SetUp return
  // too, so build never runs without a store.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openStore());
    // The model is built on the real wall clock and steady clock.
    build({.clock = base::Now, .steady = base::Clock::now});
  }
  // Opens the palette, types `filter`, picks the row whose key is `pick`.
  Cmd pick(const std::string& pick) {
    (void)key("ctrl+p");
    // An ASSERT cannot return a Cmd, so a missing dialog is recorded as a failure and an empty
    // command is returned instead.
    EXPECT_TRUE(app_->modal);
    if (!app_->modal) return {};
    ui::Picker& m = dialog<ui::Picker>();
    // The row is found by key in the full list, with no filter typed. Duplicate keys leave the
    // cursor on the last match. With no match the cursor stays where the palette opened it, and
    // enter picks that row.
    for (size_t i = 0; i < m.items.size(); ++i) {
      if (m.items[i].Key == pick) m.cursor = static_cast<int>(i);
    }
    return key("enter");
  }
  // The pointer points into the caller's vector and is valid only while that vector lives; nullptr
  // when no entry has the key.
  const ui::PickerItem* item(const std::vector<ui::PickerItem>& items, const std::string& k) {
    for (const ui::PickerItem& i : items) {
      if (i.Key == k) return &i;
    }
    return nullptr;
  }
  // Every test device logs in as ops, over ssh unless told otherwise; the type and protocol decide
  // whether the palette offers a monitor entry.
  static config::Device dev(std::string name, std::string type, std::string proto = "ssh") {
    return testkit::device(std::move(name), {.user = "ops", .protocol = std::move(proto), .type = std::move(type)});
  }

};

// The palette's fixed layout on an empty store is 55 entries. Screens sit at 0 to 11, tools start
// at 12, the gallery is at 25, the local monitor at 44 and quit at 49. The power entries end at
// 54.
TEST_F(Palette, EntriesInOrderAndTheFilter) {
  const std::vector<ui::PickerItem> items = paletteItems(*app_);
  ASSERT_EQ(items.size(), 55U);
  EXPECT_EQ(items[0].Key, "nav:0");
  EXPECT_EQ(items[0].Label, "Go to Dashboard");
  EXPECT_EQ(items[0].Desc, "screen · key 1");
  EXPECT_EQ(items[11].Desc, "screen · key .");
  EXPECT_EQ(items[12].Key, "tool:" + sysinfo::Tools()[0].ID);
  EXPECT_EQ(items[12].Desc, "tool on local");
  EXPECT_EQ(items[25].Key, "gallery");
  EXPECT_EQ(items[25].Desc, "18 palettes, previewed live");
  EXPECT_EQ(items[44].Key, "monitor:local");
  EXPECT_EQ(items[49].Key, "quit");
  EXPECT_EQ(items[54].Key, "power:cancel");
  EXPECT_EQ(items[54].Desc, "shutdown -c on local");

  (void)key("ctrl+p");
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Command palette");
  // Each letter is sent as its own key message; after "power" only the five power entries remain,
  // in their listed order.
  for (const char* k : {"p", "o", "w", "e", "r"}) (void)app_->Update(Msg{KeyMsg{k, k, false, false}});
  std::vector<std::string> keys;
  for (const ui::PickerItem& i : dialog<ui::Picker>().items) keys.push_back(i.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"power:shutdown", "power:reboot", "power:shutdown5", "power:reboot5",
                                            "power:cancel"}));
}

TEST_F(Palette, DevicesTemplatesAndMonitoredHosts) {
  ASSERT_TRUE(store_->UpsertDevice(dev("core-sw", "network")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("pi4", "pi")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("old", "server", "telnet")).ok());
  config::Template t;
  t.Name = "backup";
  t.Commands = {"show run", "show ver"};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  const std::vector<ui::PickerItem> items = paletteItems(*app_);
  // Three connect entries and one template entry add four. The fifth is a monitor entry, for pi4
  // only: neither the network device nor the telnet server gets one.
  EXPECT_EQ(items.size(), 55U + 3 + 1 + 1);
  const ui::PickerItem* d = item(items, "dev:pi4");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Label, "Connect to pi4");
  EXPECT_EQ(d->Desc, "ops@10.9.9.9:22 · pi");
  const ui::PickerItem* tp = item(items, "tpl:backup");
  ASSERT_NE(tp, nullptr);
  // A template's commands are joined with " ;; " in its description.
  EXPECT_EQ(tp->Desc, "show run ;; show ver");
  EXPECT_EQ(item(items, "monitor:core-sw"), nullptr);
  EXPECT_EQ(item(items, "monitor:old"), nullptr);
  EXPECT_NE(item(items, "monitor:pi4"), nullptr);
}

TEST_F(Palette, ThemeIsSavedToastedAndMarkedCurrent) {
  settle(pick("theme:paper"));
  EXPECT_EQ(store_->GetSettings().Theme, "paper");
  // rfind at position 0 is a prefix test: the toast starts with the theme name and its description
  // and may go on.
  EXPECT_EQ(app_->toast.text.rfind("theme paper · light warm neutral, like paper", 0), 0U) << app_->toast.text;
  const std::vector<ui::PickerItem> items = paletteItems(*app_);
  const ui::PickerItem* p = item(items, "theme:paper");
  ASSERT_NE(p, nullptr);
  // Entries built after the pick mark the saved theme as current.
  EXPECT_EQ(p->Desc, "light warm neutral, like paper (current)");
}

TEST_F(Palette, MetricsTogglesOnThenOff) {
  // Picking metrics twice flips the stored setting. The toast kind tells the two apart: OK when
  // recording starts, Warn when it stops.
  settle(pick("metrics"));
  EXPECT_TRUE(store_->GetSettings().MetricsLog);
  EXPECT_EQ(app_->toast.text, "recording metrics to " + metricsPath(*app_));
  EXPECT_EQ(app_->toast.kind, ToastKind::OK);
  settle(pick("metrics"));
  EXPECT_FALSE(store_->GetSettings().MetricsLog);
  EXPECT_EQ(app_->toast.text, "metrics recording off");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
}

TEST_F(Palette, NavigationToolMonitorAndQuit) {
  // nav:11 is the twelfth screen entry, Settings, and picking it also closes the palette.
  settle(pick("nav:11"));
  EXPECT_EQ(app_->screen, ScreenID::Settings);
  EXPECT_FALSE(app_->modal);
  // The third tool is used so the entry is seen to move the Tools cursor to that tool's index (2)
  // and the focus to 1, not merely switch screens.
  const sysinfo::Tool& t = sysinfo::Tools()[2];
  settle(pick("tool:" + t.ID));
  EXPECT_EQ(app_->screen, ScreenID::Tools);
  EXPECT_EQ(app_->tools->toolID, t.ID);
  EXPECT_EQ(app_->tools->cursor, 2);
  EXPECT_EQ(app_->tools->focus, 1);
  ASSERT_TRUE(store_->UpsertDevice(dev("pi4", "pi")).ok());
  settle(pick("monitor:pi4"));
  EXPECT_EQ(store_->GetSettings().Monitor, "pi4");
  EXPECT_EQ(app_->toast.text, "monitoring pi4");
  // Quit is seen on the returned command itself.
  EXPECT_TRUE(pick("quit").quits());
}

TEST_F(Palette, RemovedDeviceOrTemplateDoesNothing) {
  ASSERT_TRUE(store_->UpsertDevice(dev("pi4", "pi")).ok());
  (void)key("ctrl+p");
  // The device is deleted while the palette is open, so its entry was listed but now names
  // nothing. Running it returns an empty command, as do an unknown template, power action or kind.
  // The screen stays as it was.
  ASSERT_TRUE(store_->DeleteDevice("pi4").ok());
  const ScreenID before = app_->screen;
  Cmd c = runPalette(*app_, "dev:pi4");
  EXPECT_FALSE(c);
  EXPECT_FALSE(runPalette(*app_, "tpl:gone"));
  EXPECT_FALSE(runPalette(*app_, "power:halt"));
  EXPECT_FALSE(runPalette(*app_, "nosuch"));
  EXPECT_EQ(app_->screen, before);
}

TEST_F(Palette, PowerEntriesStandForTheirRequests) {
  struct Case {
    const char* arg;
    const char* action;
    int minutes;
    const char* message;
  };
  // Only the two five-minute entries carry a delay and a message; the rest run at once with an
  // empty message.
  for (const Case& c : {Case{"shutdown", "shutdown", 0, ""}, Case{"reboot", "reboot", 0, ""},
                        Case{"shutdown5", "shutdown", 5, "Tessarn: scheduled shutdown"},
                        Case{"reboot5", "reboot", 5, "Tessarn: scheduled reboot"}, Case{"cancel", "cancel", 0, ""}}) {
    const auto r = paletteRequest(c.arg);
    ASSERT_TRUE(r) << c.arg;
    EXPECT_EQ(r->Action, c.action);
    EXPECT_EQ(r->InMinutes, c.minutes);
    EXPECT_EQ(r->Message, c.message);
  }
  // halt is not a palette power argument, so no request is made.
  EXPECT_FALSE(paletteRequest("halt"));
}

TEST_F(Palette, HelpDialogRowsAndClosing) {
  (void)key("?");
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Keyboard shortcuts");
  const std::string& msg = dialog<ui::Info>().message;
  // Each of the 16 rows must appear in the dialog text, keys and description both. They are
  // matched as substrings, so the row layout is not pinned.
  EXPECT_EQ(helpRows().size(), 16U);
  for (const auto& [keys, desc] : helpRows()) {
    EXPECT_NE(msg.find(std::string(keys)), std::string::npos) << keys;
    EXPECT_NE(msg.find(std::string(desc)), std::string::npos) << desc;
  }
  EXPECT_NE(msg.find("Power actions live on the System screen (5)."), std::string::npos);
  EXPECT_NE(msg.find("esc closes this panel"), std::string::npos);
  (void)key("esc");
  EXPECT_FALSE(app_->modal);
  // The palette's help entry opens the same dialog as the ? key.
  settle(pick("help"));
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title(), "Keyboard shortcuts");
}

}  // namespace
}  // namespace trel::tui

namespace trel::tui {
namespace {

// A host picked in the palette is a host change like any other: the lists
// of the old host go, so nothing picked from them is acted on at the new.
TEST_F(Palette, MonitorEntryDropsTheOldHostsLists) {
  ASSERT_TRUE(store_->UpsertDevice(dev("pi4", "pi")).ok());
  // The services and network lists are filled with demo data first, so their clearing can be seen.
  app_->services.list = demoServices();
  app_->services.loaded = true;
  seedDemo(*app_->network);
  settle(pick("monitor:pi4"));
  // The monitored host is confirmed to have changed before the lists are judged.
  ASSERT_EQ(monitorTarget(*app_).String(), "pi4");
  EXPECT_TRUE(app_->services.list.empty());
  EXPECT_FALSE(app_->services.loaded);
  EXPECT_TRUE(app_->network->report.Ifaces.empty() && app_->network->wifi.empty());
}

// A power entry opens the System screen's flow over the screen shown.
TEST_F(Palette, PowerEntryStartsTheSystemScreensCheck) {
  const ScreenID before = app_->screen;
  // The pick's command is not settled, so the flow is caught before its job runs. One job is
  // queued and the System state is marked checking for a reboot in 5 minutes. The screen is not
  // switched.
  Cmd check = pick("power:reboot5");
  EXPECT_EQ(check.jobs().size(), 1u) << "the privilege check and schedule read";
  EXPECT_TRUE(app_->system.checking);
  EXPECT_EQ(app_->system.checkingWhat, "reboot in 5 minute(s)");
  EXPECT_EQ(app_->screen, before);
}

}  // namespace
}  // namespace trel::tui
