// The Devices screen on its own: its definition's hooks against a context
// without root, what it asks of other screens read from the intents.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "screens/devices/devices.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace dev = screens::devices;

class DevicesStandalone : public ScreenTest {
 protected:
  DevicesStandalone() : ScreenTest(dev::kDef) {}

  ui::Form& form() { return std::get<ui::Form>(ctx_->dialog()->box); }
  // Submits the open form with the values it holds and runs the save.
  void submit() {
    base::Result<Cmd> save = ctx_->dialog()->onSubmit(*ctx_, form().values());
    ASSERT_TRUE(save.ok()) << save.error().text();
    settle(std::move(*save), [&](const Msg& m) {
      if (const auto* t = std::get_if<ToastMsg>(&m.v)) ctx_->setToast(t->text, t->kind);
      return Cmd{};
    });
    ctx_->refresh();
  }
};

// Each field's value lands in the member it is bound to: every member holds
// a value no other has, so a field read back into its neighbour shows.
TEST_F(DevicesStandalone, TheEditFormSavesEveryFieldIntoItsOwnMember) {
  config::Device d = device("edge-7", {.host = "10.7.0.1", .user = "ops", .category = "lab", .protocol = "telnet",
                                       .type = "pi"});
  d.Port = 2323;
  d.Secret = " pw with blanks ";
  d.KeyPath = "/keys/edge";
  d.Prompt = "edge#";
  d.Notes = "rack 4";
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  (void)key("e", "e");
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "Edit edge-7");
  submit();
  const auto saved = store_->FindDevice("edge-7");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->Host, "10.7.0.1");
  EXPECT_EQ(saved->Port, 2323);
  EXPECT_EQ(saved->Protocol, "telnet");
  EXPECT_EQ(saved->Type, "pi");
  EXPECT_EQ(saved->User, "ops");
  EXPECT_EQ(saved->Secret, " pw with blanks ");
  EXPECT_EQ(saved->KeyPath, "/keys/edge");
  EXPECT_EQ(saved->Category, "lab");
  EXPECT_EQ(saved->Prompt, "edge#") << "what the form does not show is kept";
  EXPECT_EQ(saved->Notes, "rack 4");
}

TEST_F(DevicesStandalone, KeysAskOtherScreensForTheRowUnderTheCursor) {
  (void)key("enter");
  EXPECT_TRUE(ctx_->askedFor<intent::ConnectDevice>().empty()) << "no row, nothing to connect";
  ASSERT_TRUE(store_->UpsertDevice(device("sw-1")).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("sw-2")).ok());
  state<dev::State>().cursor = 9;  // left past the end by a shrunken list
  (void)key("enter");
  ASSERT_EQ(ctx_->askedFor<intent::ConnectDevice>().size(), 1u);
  EXPECT_EQ(ctx_->askedFor<intent::ConnectDevice>()[0].dev.Name, "sw-2") << "the last row, as drawn";
  // Typing a query takes every key, "enter" too.
  (void)key("/", "/");
  (void)key("q", "q");
  (void)key("enter");
  EXPECT_EQ(ctx_->askedFor<intent::ConnectDevice>().size(), 1u);
  EXPECT_EQ(state<dev::State>().query, "q");
  EXPECT_EQ(def_.liveHint(*ctx_), "↵ connect · a add · e edit · d delete · t test · / search");
}

TEST_F(DevicesStandalone, AnAddDeviceIntentOpensTheNewDeviceForm) {
  (void)def_.asked(*ctx_, intent::AddDevice{});
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "New device");
  EXPECT_EQ(form().fields.at(3).Value, "ssh");
  EXPECT_EQ(form().fields.at(4).Value, "network");
}

// A real connection test against a port nobody listens on, its outcome toasted.
TEST_F(DevicesStandalone, AConnectionTestsOutcomeIsToasted) {
  struct Case {
    dev::TestMsg msg;
    std::string text;
    ToastKind kind;
  };
  const Case cases[] = {
      {{"sw-2", "sw-2 reachable", std::nullopt}, "sw-2 reachable", ToastKind::OK},
      {{"sw-2", "", base::Error("dial: refused")}, "sw-2: dial: refused", ToastKind::Err},
  };
  for (const Case& c : cases) {
    (void)send(c.msg);
    EXPECT_EQ(ctx_->shownToast().text, c.text);
    EXPECT_EQ(ctx_->shownToast().kind, c.kind);
  }
  config::Device d = device("closed", {.host = "127.0.0.1", .type = "server"});
  d.Port = 1;
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  Cmd test = key("t", "t");
  EXPECT_EQ(ctx_->shownToast().text, "testing closed …");
  settle(std::move(test));
  EXPECT_EQ(ctx_->shownToast().kind, ToastKind::Err);
  EXPECT_EQ(ctx_->shownToast().text.rfind("closed: ", 0), 0u) << ctx_->shownToast().text;
}

}  // namespace
}  // namespace trel::tui::testkit
