// The Dashboard on its own: its definition's hooks against a context
// without root; what a key asks of other screens read from the intents.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/dashboard/dashboard.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace dash = screens::dashboard;

class DashboardStandalone : public ScreenTest {
 protected:
  DashboardStandalone() : ScreenTest(dash::kDef) {}
  void SetUp() override {
    ScreenTest::SetUp();
    // Stored by name: alpha, bravo, charlie; bravo was used last, then charlie.
    for (const char* n : {"alpha", "bravo", "charlie"}) ASSERT_TRUE(store_->UpsertDevice(device(n)).ok());
    for (const char* n : {"charlie", "bravo"}) {
      config::HistoryEntry e;
      e.Device = n;
      e.Command = "show version";
      e.Status = "ok";
      ASSERT_TRUE(store_->AddHistory(e).ok());
    }
  }
  std::vector<std::string> connected() const {
    std::vector<std::string> out;
    for (const auto& i : ctx_->askedFor<intent::ConnectDevice>()) out.push_back(i.dev.Name);
    return out;
  }
};

TEST_F(DashboardStandalone, EnterConnectsTheDeviceDrawnUnderTheCursor) {
  (void)key("enter");
  (void)key("j", "j");
  (void)key("enter");
  (void)key("down");
  (void)key("down");
  (void)key("enter");
  EXPECT_EQ(connected(), (std::vector<std::string>{"bravo", "charlie", "alpha"})) << "most recently used first";

  // Devices deleted since the cursor moved: enter acts on the last row.
  ASSERT_TRUE(store_->DeleteDevice("alpha").ok());
  (void)key("enter");
  EXPECT_EQ(connected().back(), "charlie");
  EXPECT_EQ(state<dash::State>().cursor, 1);
  (void)key("k", "k");
  (void)key("up");
  (void)key("enter");
  EXPECT_EQ(connected().back(), "bravo") << "not above the first row";
}

TEST_F(DashboardStandalone, KeysAskForTheDevicesScreen) {
  struct Case {
    const char* key;
    size_t switches;  // SwitchScreen{Devices} asked
    size_t forms;     // AddDevice asked
  };
  for (const Case& c : {Case{"a", 1, 1}, Case{"g", 1, 0}, Case{"e", 0, 0}, Case{"x", 0, 0}}) {
    ctx_->asked.clear();
    (void)key(c.key, c.key);
    const auto switched = ctx_->askedFor<intent::SwitchScreen>();
    EXPECT_EQ(switched.size(), c.switches) << c.key;
    for (const auto& s : switched) EXPECT_EQ(s.screen, ScreenID::Devices) << c.key;
    EXPECT_EQ(ctx_->askedFor<intent::AddDevice>().size(), c.forms) << c.key;
    EXPECT_EQ(ctx_->asked.size(), c.switches + c.forms) << c.key;
  }
}

TEST_F(DashboardStandalone, ShowingItSamplesAndItsHintIsTheKeyTable) {
  (void)def_.enter(*ctx_);
  EXPECT_EQ(ctx_->askedFor<intent::SampleNow>().size(), 1u);
  EXPECT_EQ(def_.liveHint(*ctx_), "↵ connect · e edit · ctrl+p palette · ? help · q quit");
}

}  // namespace
}  // namespace trel::tui::testkit
