// The History screen on its own: its definition's hooks against a context
// without root.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/history/history.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace his = screens::history;

class HistoryStandalone : public ScreenTest {
 protected:
  HistoryStandalone() : ScreenTest(his::kDef) {}

  void add(const std::string& dev, const std::string& command) {
    config::HistoryEntry e;
    e.Device = dev;
    e.Command = command;
    e.Status = "ok";
    e.Time = now_;
    ASSERT_TRUE(store_->AddHistory(e).ok());
  }
  // What the model does after every message: the document taken, then the
  // screen told.
  void taken() {
    ctx_->refresh();
    def_.dataTaken(*ctx_);
  }
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    for (const auto& e : his::historyEntries(*ctx_, state<his::State>())) out.push_back(e.Device);
    return out;
  }
};

TEST_F(HistoryStandalone, AFilterIsKeptAcrossAChangeOfTheHistory) {
  add("core-1", "show clock");
  add("edge-1", "uptime");
  taken();
  for (const char* k : {"/", "u", "p"}) (void)key(k, k);
  (void)key("enter");
  taken();
  his::State& s = state<his::State>();
  EXPECT_FALSE(s.filter);
  EXPECT_EQ(shown(), std::vector<std::string>{"edge-1"});
  const auto* before = s.fold.of.get();

  add("core-2", "uptime -p");  // saved by another job
  taken();
  EXPECT_EQ(s.query, "up");
  EXPECT_NE(s.fold.of.get(), before) << "the new history is folded";
  EXPECT_EQ(s.fold.text.size(), 3u);
  EXPECT_EQ(shown(), (std::vector<std::string>{"core-2", "edge-1"}));
  EXPECT_EQ(def_.liveHint(*ctx_), "↵ detail · / filter · e export csv · E export json · D clear");
}

// The detail has keys of its own: the list's delete and filter are not among them.
TEST_F(HistoryStandalone, TheDetailsKeysScrollAndCloseOnly) {
  add("core-1", "show clock");
  taken();
  his::State& s = state<his::State>();
  def_.wheel(*ctx_, 3);
  EXPECT_EQ(s.scroll, 0) << "the wheel scrolls a detail only";
  (void)key("enter");
  ASSERT_TRUE(s.detail);
  for (const char* k : {"k", "up", "pgup"}) (void)key(k);
  EXPECT_EQ(s.scroll, 12);
  def_.wheel(*ctx_, 5);
  EXPECT_EQ(s.scroll, 7);
  (void)key("d");
  (void)key("/");
  EXPECT_FALSE(ctx_->dialog()) << "no delete from the detail";
  EXPECT_FALSE(s.filter);
  (void)key("pgdown");
  EXPECT_EQ(s.scroll, 0) << "never below the end";
  (void)key("esc");
  EXPECT_FALSE(s.detail);
  EXPECT_FALSE(s.opened);
  (void)key("d");
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "Delete entry");
}

}  // namespace
}  // namespace trel::tui::testkit
