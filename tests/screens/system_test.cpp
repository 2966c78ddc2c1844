// The System screen on its own: its definition's hooks against a context
// without root, what it asks of other screens read from the intents. No job
// runs here: a power check or a schedule read is counted, never started.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/system/system.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace sys = screens::system;

// A pending reboot schedule; every field not set here keeps its default.
sysinfo::Schedule pendingReboot() {
  sysinfo::Schedule s;
  s.Set = true;
  s.Mode = "reboot";
  return s;
}

class SystemStandalone : public ScreenTest {
 protected:
  SystemStandalone() : ScreenTest(sys::kDef) {}
  sys::State& s() { return state<sys::State>(); }
};

TEST_F(SystemStandalone, AnswersForAnotherHostAreDropped) {
  (void)send(sys::StatusMsg{pendingReboot(), "pi-old"});
  EXPECT_FALSE(s().pending.Set) << "a schedule read on another host is not shown";
  (void)send(sys::StatusMsg{pendingReboot(), ctx_->monitored().String()});
  EXPECT_TRUE(s().pending.Set);
  // The schedule records the host it was read on: the context's monitored host, which prints as
  // local.
  EXPECT_EQ(s().pendingHost, "local");

  // The state a power key leaves behind while its check runs, so the answer below arrives as it
  // would after a press.
  s().checking = true;
  s().checkingWhat = "shut down";
  // A check answer aimed at pi-old, with the request, text and remaining fields left empty.
  sys::CheckMsg check{sysinfo::Target{"pi-old", device("pi-old", {.type = "pi"})}, {}, "", {}, {}};
  check.req.Action = sysinfo::kActionShutdown;
  (void)send(check);
  EXPECT_FALSE(ctx_->dialog()) << "the user never saw that host on the screen";
  EXPECT_FALSE(s().checking);
  EXPECT_EQ(ctx_->shownToast().text, "monitored host changed; press the key again");

  // The same answer, now aimed at the monitored host, opens the confirmation, which is held until
  // it has been drawn.
  check.target = ctx_->monitored();
  (void)send(check);
  ASSERT_TRUE(ctx_->dialog()) << "the shown host's check opens the confirmation";
  EXPECT_TRUE(ctx_->dialog()->holdUntilShown);
}

TEST_F(SystemStandalone, KeysAskTheirScreensAndPowerKeysCheckOnce) {
  (void)key("o", "o");
  ASSERT_EQ(ctx_->askedFor<intent::CycleMonitor>().size(), 1u);
  EXPECT_TRUE(ctx_->askedFor<intent::CycleMonitor>()[0].schedule) << "the schedule goes with the host";
  (void)key("g", "g");
  EXPECT_EQ(ctx_->askedFor<intent::ReloadServices>().size(), 1u);
  (void)key("t", "t");
  ASSERT_EQ(ctx_->askedFor<intent::SwitchScreen>().size(), 1u);
  EXPECT_EQ(ctx_->askedFor<intent::SwitchScreen>()[0].screen, ScreenID::Tools);
  // r returns one job, the schedule read, and asks the sample through an intent rather than as a
  // job.
  EXPECT_EQ(key("r", "r").jobs().size(), 1u) << "the schedule read; the sample is asked";
  EXPECT_EQ(ctx_->askedFor<intent::SampleNow>().size(), 1u);
  EXPECT_EQ(key("l", "l").serial().size(), 1u) << "the metrics switch saves on the saving worker";

  struct Case {
    const char* key;
    std::string what;
  };
  for (const Case& c : {Case{"s", "shut down now"}, Case{"b", "reboot now"}, Case{"S", "shut down in 5 minute(s)"},
                        Case{"B", "reboot in 5 minute(s)"}, Case{"c", "cancel a pending shutdown"}}) {
    // The previous case left the check running, and a running check turns every power key into a
    // no-op, so each case starts from an idle state.
    s().checking = false;
    EXPECT_EQ(key(c.key, c.key).jobs().size(), 1u) << c.key;
    EXPECT_TRUE(s().checking) << c.key;
    EXPECT_EQ(s().checkingWhat, c.what) << c.key;
    EXPECT_FALSE(static_cast<bool>(key(c.key, c.key))) << "a second press while checking: " << c.key;
  }
  s().checking = false;
  // Keys with no entry in the table, a two-letter name among them, return an empty command and
  // start no check.
  for (const char* k : {"ctrl+s", "enter", "sb", "é", "q"}) EXPECT_FALSE(static_cast<bool>(key(k))) << k;
  EXPECT_FALSE(s().checking);
}

TEST_F(SystemStandalone, TheHintIsTheKeyTable) {
  EXPECT_EQ(def_.liveHint(*ctx_), "s shut down · b reboot · S/B in 5 min · o host · r refresh · l log · g services");
}

TEST_F(SystemStandalone, AskedForItsHostChangeAndForAPowerRequest) {
  s().pending = pendingReboot();
  // A host change with its schedule clears the old host's pending schedule before the new one is
  // read, so the old schedule is never shown against the new host.
  Cmd read = def_.asked(*ctx_, intent::CycleMonitor{.schedule = true});
  EXPECT_FALSE(s().pending.Set) << "the old host's schedule goes at once";
  EXPECT_EQ(read.jobs().size(), 1u) << "and the new host's is read";

  // A power request from another screen starts the same check that the B key starts, and its text
  // reads the minutes from the request.
  sysinfo::PowerRequest req;
  req.Action = sysinfo::kActionReboot;
  req.InMinutes = 5;
  EXPECT_EQ(def_.asked(*ctx_, intent::Power{req}).jobs().size(), 1u);
  EXPECT_TRUE(s().checking);
  EXPECT_EQ(s().checkingWhat, "reboot in 5 minute(s)");
  EXPECT_FALSE(static_cast<bool>(def_.asked(*ctx_, intent::SampleNow{}))) << "what is not its own asks nothing";
}

TEST_F(SystemStandalone, APowerOutcomeToastsAndReadsTheScheduleAgain) {
  // A success toasts with the kind it carries; a failure toasts as an error, opens a dialog titled
  // with its first field, and also returns one job, the schedule read again.
  Cmd after = send(sys::DoneMsg{"reboot scheduled", ToastKind::Warn});
  EXPECT_EQ(ctx_->shownToast().text, "reboot scheduled");
  EXPECT_EQ(ctx_->shownToast().kind, ToastKind::Warn);
  EXPECT_EQ(after.jobs().size(), 1u);
  after = send(sys::FailedMsg{"reboot failed", "sudo: a password is required"});
  EXPECT_EQ(ctx_->shownToast().kind, ToastKind::Err);
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "reboot failed");
  EXPECT_EQ(after.jobs().size(), 1u);
}

// A notable unit's state word, as the host gave it, parsed once: the panel's
// word for each kind, and a word of no kind shown as it came.
TEST_F(SystemStandalone, NotableUnitsShowTheWordForTheirState) {
  sysinfo::Snapshot snap;
  // Two words each for running and stopped, failed on its own, and activating, which belongs to no
  // kind and must appear as it came.
  snap.KeyServices = {{"a.service", "active"},   {"b.service", "running"}, {"c.service", "dead"},
                      {"d.service", "inactive"}, {"e.service", "failed"},  {"f.service", "activating"}};
  const std::vector<std::string> want = {"running", "running", "stopped", "stopped", "failed", "activating"};
  // The units are the last six lines of the body, in the order given; earlier lines are not
  // checked.
  const sys::Lines body = sys::svcBody(*ctx_, snap, 40);
  ASSERT_GE(body.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const std::string& line = body[body.size() - want.size() + i];
    // The letters a to f are built from the index, so each line is matched to its own unit.
    EXPECT_NE(line.find(std::string(1, static_cast<char>('a' + i)) + ".service"), std::string::npos) << line;
    EXPECT_NE(line.find(want[i]), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace trel::tui::testkit
