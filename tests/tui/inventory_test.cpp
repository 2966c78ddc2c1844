// The inventory screens driven through the model's real key dispatch:
// Devices with its form, Dashboard, Templates with runs, Settings.

#include <gtest/gtest.h>

#include <deque>

#include "config/types.hpp"
#include "style/profile.hpp"
#include "support/tempdir.hpp"
#include "tui/app.hpp"
#include "tui/demo.hpp"
#include "tui/devices.hpp"

namespace trel::tui {
namespace {

config::Device dev(std::string name, std::string host, std::string user = "", std::string cat = "",
                   std::string proto = "ssh", std::string type = "network") {
  config::Device d;
  d.Name = std::move(name);
  d.Host = std::move(host);
  d.User = std::move(user);
  d.Category = std::move(cat);
  d.Protocol = std::move(proto);
  d.Type = std::move(type);
  return d;
}

class Inventory : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    auto opened = config::Store::Open(dir_.Path("conf"));
    ASSERT_TRUE(opened.ok());
    store_ = std::move(*opened);
    auto sampler = std::make_shared<sysinfo::Sampler>([](const sysinfo::Target&, std::chrono::nanoseconds) {
      return sysinfo::ScriptOutput{"", base::Error("no collector in tests")};
    });
    app_ = newApp(*store_, AppOptions{{}, sampler});
    (void)app_->Update(Msg{WindowSizeMsg{120, 40}});
  }
  Cmd key(const std::string& name) {
    const bool printable = name.size() == 1 || (!name.empty() && static_cast<unsigned char>(name[0]) >= 0x80);
    return app_->Update(Msg{KeyMsg{name, printable ? name : "", false, false}});
  }
  void keys(std::initializer_list<std::string> names) {
    for (const auto& k : names) settle(key(k));
  }
  void type(const std::string& text) {
    for (char c : text) settle(key(std::string(1, c)));
  }
  void settle(Cmd cmd) {
    std::deque<Cmd> todo;
    todo.push_back(std::move(cmd));
    while (!todo.empty()) {
      Cmd c = std::move(todo.front());
      todo.pop_front();
      std::stop_source stop;
      for (auto& j : c.serial()) {
        if (MsgPtr m = j(stop.get_token())) todo.push_back(app_->Update(*m));
      }
      for (auto& j : c.jobs()) {
        if (MsgPtr m = j(stop.get_token())) todo.push_back(app_->Update(*m));
      }
    }
  }
  void go(screenID s) {
    setScreen(*app_, s);
    settle(onScreenEnter(*app_));
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& d : filtered(*app_)) out.push_back(d.Name);
    return out;
  }
  // Fills the open form's fields in order (empty strings clear a field).
  void fillForm(const std::vector<std::string>& vals) {
    ASSERT_TRUE(app_->modal);
    for (size_t i = 0; i < vals.size(); ++i) {
      app_->modal->fields[i].Value = vals[i];
    }
    app_->modal->loadField();
  }

  testing::TempDir dir_{"trel-inventory"};
  std::unique_ptr<config::Store> store_;
  std::unique_ptr<App> app_;
};

// ---------------------------------------------------------------- Devices

TEST_F(Inventory, DeviceFormPorts) {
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
    auto r = deviceFromForm({"r1", "10.0.0.1", c.port, "ssh", "network", "", "", "", ""}, std::nullopt);
    if (c.err.empty()) {
      ASSERT_TRUE(r.ok()) << c.port << ": " << r.error().text();
      EXPECT_EQ(r->Port, c.saved) << c.port;
    } else {
      ASSERT_FALSE(r.ok()) << c.port;
      EXPECT_EQ(r.error().text(), c.err) << c.port;
    }
  }
}

TEST_F(Inventory, DeviceFormSubmitThroughTheDialog) {
  go(screenID::Devices);
  keys({"a"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title, "New device");
  ASSERT_EQ(app_->modal->fields.size(), 9u);
  EXPECT_EQ(app_->modal->fields[3].Value, "ssh");
  EXPECT_EQ(app_->modal->fields[4].Value, "network");
  EXPECT_TRUE(app_->modal->fields[6].Mask);

  keys({"enter"});  // nothing typed
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->err, "name and host are required");

  fillForm({"r1", "10.0.0.1", "x"});
  keys({"enter"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->err, "port must be a number between 1 and 65535");
  EXPECT_TRUE(store_->Devices().empty());

  // A password with blanks around it is kept as typed.
  fillForm({"r1", " 10.0.0.1 ", "+22", "telnet", "pi", "admin", "  s3cret ", "", "lab"});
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

TEST_F(Inventory, OptionFieldsHoldOnlyTheirOptions) {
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
  config::Device d = dev("core", "10.0.0.1", "ops");
  d.Secret = "hunter2-secret";
  d.Prompt = "core#";
  d.Notes = "rack 4";
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  go(screenID::Devices);
  keys({"e"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title, "Edit core");
  EXPECT_EQ(app_->modal->fields[6].Value, "hunter2-secret");
  EXPECT_TRUE(app_->modal->fields[6].Mask);
  // The password's field is masked also when it has the focus.
  for (int i = 0; i < 7; ++i) keys({"tab"});
  EXPECT_EQ(app_->View().find("hunter2"), std::string::npos);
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
  ASSERT_TRUE(store_->UpsertDevice(dev("core-1", "10.0.0.1", "netops", "core")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("sw-2", "10.0.0.2", "admin", "access", "telnet")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("pi-lab", "192.168.1.6", "master", "lab", "ssh", "pi")).ok());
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
    app_->devs.query = c.query;
    EXPECT_EQ(names(), c.want) << "query " << c.query;
  }
}

TEST_F(Inventory, DeviceSearchKeys) {
  ASSERT_TRUE(store_->UpsertDevice(dev("core-1", "10.0.0.1")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("sw-2", "10.0.0.2")).ok());
  go(screenID::Devices);
  keys({"j"});
  EXPECT_EQ(app_->devs.cursor, 1);
  keys({"j"});
  EXPECT_EQ(app_->devs.cursor, 1);  // not past the last row
  keys({"/"});
  EXPECT_TRUE(app_->devs.search);
  EXPECT_EQ(app_->devs.cursor, 1);
  keys({"s", "w", "é", "backspace", "q", "1"});  // q and 1 are typed, not global
  EXPECT_EQ(app_->devs.query, "swq1");
  EXPECT_EQ(app_->screen, screenID::Devices);
  EXPECT_EQ(app_->devs.cursor, 0);
  keys({"backspace", "backspace", "enter"});
  EXPECT_FALSE(app_->devs.search);
  EXPECT_EQ(app_->devs.query, "sw");
  EXPECT_EQ(names(), std::vector<std::string>{"sw-2"});
  EXPECT_NE(app_->View().find("/ sw"), std::string::npos);
  keys({"/", "esc"});
  EXPECT_EQ(app_->devs.query, "");
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(Inventory, DeleteDialogAndEmptyList) {
  ASSERT_TRUE(store_->UpsertDevice(dev("core-1", "10.0.0.1")).ok());
  ASSERT_TRUE(store_->UpsertDevice(dev("sw-\"2", "10.0.0.2")).ok());
  config::HistoryEntry e;
  e.Device = "sw-\"2";
  e.Command = "show run";
  e.Status = "ok";
  ASSERT_TRUE(store_->AddHistory(e).ok());
  go(screenID::Devices);
  keys({"j", "d"});
  ASSERT_TRUE(app_->modal);
  EXPECT_EQ(app_->modal->title, "Delete device");
  EXPECT_EQ(app_->modal->message, "Remove \"sw-\\\"2\" from the inventory? The history stays.");
  EXPECT_EQ(app_->modal->confirm, "delete");
  keys({"enter"});
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(app_->toast.text, "deleted sw-\"2");
  EXPECT_EQ(store_->History().size(), 1u);
  // The cursor left past the list is drawn, and acted on, at the last row.
  EXPECT_NE(app_->View().find("▸ core-1"), std::string::npos);
  keys({"d"});
  ASSERT_TRUE(app_->modal);
  keys({"y"});
  EXPECT_TRUE(store_->Devices().empty());
  for (const char* k : {"enter", "e", "d", "t"}) {
    EXPECT_FALSE(key(k)) << k;
    EXPECT_FALSE(app_->modal) << k;
  }
  EXPECT_NE(app_->View().find("No devices match."), std::string::npos);
  EXPECT_NE(app_->View().find("0 of 0"), std::string::npos);
}

TEST_F(Inventory, ConnectionTestToastsAndReportsByMessage) {
  config::Device d = dev("nowhere", "127.0.0.1");
  d.Port = 1;  // nothing listens
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  go(screenID::Devices);
  Cmd c = key("t");
  EXPECT_EQ(app_->toast.text, "testing nowhere …");
  EXPECT_EQ(app_->toast.kind, toastKind::Warn);
  ASSERT_EQ(c.jobs().size(), 1u);
  settle(std::move(c));
  EXPECT_EQ(app_->toast.kind, toastKind::Err);
  EXPECT_EQ(app_->toast.text.rfind("nowhere: ", 0), 0u) << app_->toast.text;
}

TEST_F(Inventory, DetailsBoxWithLastRunWhenWide) {
  config::Device d = dev("core-1", "10.0.0.1", "netops");
  d.Secret = "pw";
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  config::HistoryEntry e;
  e.Device = "CORE-1";
  e.Command = "show clock";
  e.Status = "ok";
  auto t = base::ParseRFC3339("2026-09-17T09:41:02+02:00");
  ASSERT_TRUE(t.ok());
  e.Time = *t;
  ASSERT_TRUE(store_->AddHistory(e).ok());
  auto last = lastRun(*app_, "core-1");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->Command, "show clock");
  EXPECT_EQ(zonedTime(last->Time, "%Y-%m-%d %H:%M"), "2026-09-17 09:41");
  go(screenID::Devices);
  (void)app_->Update(Msg{WindowSizeMsg{150, 40}});
  const std::string v = app_->View();
  EXPECT_NE(v.find("Details"), std::string::npos);
  EXPECT_NE(v.find("last run 2026-09-17 09:41 show clock"), std::string::npos);
  EXPECT_EQ(v.find("pw "), std::string::npos);
}

TEST_F(Inventory, ListKeepsTheCursorRowVisible) {
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(store_->UpsertDevice(dev(fmt::format("dev-{:02d}", i), "10.0.0.1")).ok());
  }
  go(screenID::Devices);
  for (int i = 0; i < 50; ++i) keys({"j"});
  EXPECT_EQ(app_->devs.cursor, 50);
  EXPECT_NE(app_->View().find("▸ dev-50"), std::string::npos);
}

}  // namespace
}  // namespace trel::tui
