// The Batch screen on its own: its definition's hooks against a context
// without root. No device job runs: results are sent as the jobs would.

#include <gtest/gtest.h>

#include <string>

#include "screens/batch/batch.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace bat = screens::batch;

class BatchStandalone : public ScreenTest {
 protected:
  BatchStandalone() : ScreenTest(bat::kDef) {}

  void type(const std::string& s) {
    for (char c : s) (void)key(std::string(1, c), std::string(1, c));
  }
  // Ticks every device, types the command and runs it.
  Cmd start(const std::string& command) {
    (void)key("a", "a");
    (void)key("tab");
    type(command);
    return key("enter");
  }
  static sshx::ExecResult result(std::string status, std::string out) {
    sshx::ExecResult r;
    r.Status = std::move(status);
    r.Output = std::move(out);
    return r;
  }
};

TEST_F(BatchStandalone, AResultForNoRowOrARowAlreadyAnsweredIsDropped) {
  ASSERT_TRUE(store_->UpsertDevice(device("sw-1")).ok());
  ASSERT_TRUE(store_->UpsertDevice(device("sw-2")).ok());
  bat::State& b = state<bat::State>();
  Cmd run = start("show clock");
  ASSERT_EQ(run.jobs().size(), 2u);
  ASSERT_EQ(b.runs.size(), 2u);

  EXPECT_FALSE(send(bat::DoneMsg{2, result("ok", "stray"), std::nullopt})) << "no row 2";
  EXPECT_FALSE(send(bat::DoneMsg{-1, result("ok", "stray"), std::nullopt}));
  EXPECT_TRUE(b.running);

  Cmd write = send(bat::DoneMsg{0, result("ok", "12:00"), std::nullopt});
  EXPECT_EQ(write.serial().size(), 1u) << "the history entry is written on the saving worker";
  EXPECT_FALSE(send(bat::DoneMsg{0, result("", ""), base::Error("late")})) << "answered once, recorded once";
  EXPECT_EQ(b.runs[0]->status, bat::RunStatus::kOk);
  EXPECT_EQ(b.runs[0]->output, "12:00");
  EXPECT_TRUE(b.running) << "sw-2 has not answered";

  (void)send(bat::DoneMsg{1, result("timeout", "partial"), base::Error("timed out")});
  EXPECT_FALSE(b.running);
  EXPECT_EQ(ctx_->shownToast().text.rfind("batch finished · 1 ok · 1 failed", 0), 0u) << ctx_->shownToast().text;
}

// Each pane has its own keys: letters go onto the command line, the list's
// keys act on the list only.
TEST_F(BatchStandalone, KeysBelongToThePaneInFocus) {
  ASSERT_TRUE(store_->UpsertDevice(device("sw-1")).ok());
  bat::State& b = state<bat::State>();
  (void)key("tab");
  ASSERT_EQ(b.focus, 1);
  EXPECT_TRUE(def_.typing(*ctx_));
  type("a n i");
  EXPECT_EQ(b.command.Value(), "a n i");
  EXPECT_TRUE(b.selected.empty()) << "the list's keys were typed, not run";
  (void)key("esc");
  EXPECT_EQ(b.focus, 0);
  (void)key(" ", " ");
  EXPECT_TRUE(b.selected["sw-1"]);
  (void)key("i", "i");
  EXPECT_FALSE(b.selected["sw-1"]);
  (void)key("tab");
  (void)key("tab");
  ASSERT_EQ(b.focus, 2);
  (void)key("pgup");
  EXPECT_EQ(b.scroll, 10);
  def_.wheel(*ctx_, -4);
  EXPECT_EQ(b.scroll, 14);
  (void)key("tab");
  EXPECT_EQ(b.focus, 0) << "tab from the results goes back to the list";
}

}  // namespace
}  // namespace trel::tui::testkit
