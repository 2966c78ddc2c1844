// The Templates screen on its own: its definition's hooks against a context
// without root.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "screens/templates/templates.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace tpl = screens::templates;

class TemplatesStandalone : public ScreenTest {
 protected:
  TemplatesStandalone() : ScreenTest(tpl::kDef) {}

  // Runs the command, toasting what comes back as the model would.
  void run(Cmd cmd) {
    settle(std::move(cmd), [&](const Msg& m) {
      if (const auto* t = std::get_if<ToastMsg>(&m.v)) ctx_->setToast(t->text, t->kind);
      return Cmd{};
    });
    ctx_->refresh();
  }
};

TEST_F(TemplatesStandalone, TheEditFormSavesEveryFieldIntoItsOwnMember) {
  config::Template t;
  t.Name = "audit";
  t.Category = "core";
  t.Commands = {"show version", "show clock"};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  (void)key("e", "e");
  ASSERT_TRUE(ctx_->dialog());
  const auto& form = std::get<ui::Form>(ctx_->dialog()->box);
  EXPECT_EQ(form.fields.at(2).Value, "show version ;; show clock");
  base::Result<Cmd> save = ctx_->dialog()->onSubmit(*ctx_, std::get<ui::Form>(ctx_->dialog()->box).values());
  ASSERT_TRUE(save.ok()) << save.error().text();
  run(std::move(*save));
  const std::vector<config::Template> saved = store_->Templates();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].Category, "core");
  EXPECT_EQ(saved[0].Commands, t.Commands);
  // The form's errors, read from the members they check.
  EXPECT_EQ(tpl::templateFromForm({"", "core", "x"}).error().text(), "a name is required");
  EXPECT_EQ(tpl::templateFromForm({"n", "core", " ;; "}).error().text(), "add at least one command");
}

// A run picks its device, is announced, and its outcome (here a refused
// connection to a port nobody listens on) comes back as a toast.
TEST_F(TemplatesStandalone, ARunPicksADeviceAndToastsItsOutcome) {
  config::Template t;
  t.Name = "uptime";
  t.Commands = {"uptime"};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  (void)key("enter");
  EXPECT_FALSE(ctx_->dialog());
  EXPECT_EQ(ctx_->shownToast().text, "no devices yet");

  config::Device d = device("closed", {.host = "127.0.0.1", .type = "server"});
  d.Port = 1;
  ASSERT_TRUE(store_->UpsertDevice(d).ok());
  (void)key("enter");
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "Run uptime on…");
  Cmd gone = ctx_->dialog()->onPick(*ctx_, "since-deleted");
  EXPECT_TRUE(gone.jobs().empty()) << "a device gone since the picker opened runs nothing";
  Cmd runIt = ctx_->dialog()->onPick(*ctx_, "closed");
  EXPECT_EQ(ctx_->shownToast().text, "running uptime on closed…");
  ASSERT_EQ(runIt.jobs().size(), 1u);
  run(std::move(runIt));
  EXPECT_EQ(ctx_->shownToast().kind, ToastKind::Err);
  EXPECT_EQ(ctx_->shownToast().text.rfind("closed: ", 0), 0u) << ctx_->shownToast().text;
  EXPECT_TRUE(store_->History().empty()) << "a run that never connected records nothing";
  EXPECT_TRUE(ctx_->asked.empty()) << "a run from this screen asks no other screen";
  ctx_->closeDialog();
  (void)def_.asked(*ctx_, intent::RunTemplate{t});  // the palette's run
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "Run uptime on…");
  EXPECT_EQ(def_.liveHint(*ctx_), "↵ run · a add · e edit · d delete · / search");
}

}  // namespace
}  // namespace trel::tui::testkit
