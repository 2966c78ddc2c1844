// The Services screen on its own: its definition's hooks against a context
// without root, what it asks of other screens read from the intents.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "screens/services/services.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace svc = screens::services;

// Both units are active and running and differ only in name, since cron starts as a copy of ssh;
// the list therefore has two rows with ssh.service first, which the enter and l presses below act
// on.
std::vector<sysinfo::Service> units() {
  sysinfo::Service ssh;
  ssh.Unit = "ssh.service";
  ssh.Active = "active";
  ssh.Sub = "running";
  sysinfo::Service cron = ssh;
  cron.Unit = "cron.service";
  return {ssh, cron};
}

class ServicesStandalone : public ScreenTest {
 protected:
  ServicesStandalone() : ScreenTest(svc::kDef) {}
  // The monitored host's name as a string: a list or text message is taken only when it carries
  // this host.
  std::string here() const { return ctx_->monitored().String(); }
};

TEST_F(ServicesStandalone, ShowingItLoadsTheListOnceAndElseSamplesTheHost) {
  svc::State& s = state<svc::State>();
  // On the first showing the screen's job reads the units and asks no sample; the second showing,
  // with that load still running, returns an empty command but asks one sample, and a showing
  // after the list has landed asks one more sample and reads nothing.
  EXPECT_EQ(def_.enter(*ctx_).jobs().size(), 1u) << "the first showing reads the units";
  EXPECT_TRUE(ctx_->askedFor<intent::SampleNow>().empty());
  EXPECT_FALSE(static_cast<bool>(def_.enter(*ctx_))) << "no second load while one runs";
  EXPECT_EQ(ctx_->askedFor<intent::SampleNow>().size(), 1u);
  // A list for this host with no error fills the state and needs no follow-up job.
  EXPECT_FALSE(static_cast<bool>(send(svc::ListMsg{here(), units(), std::nullopt})));
  ASSERT_TRUE(s.loaded);
  EXPECT_FALSE(static_cast<bool>(def_.enter(*ctx_))) << "loaded: not read again";
  EXPECT_EQ(ctx_->askedFor<intent::SampleNow>().size(), 2u);
}

// Asked from another screen (the System screen's g, the palette), the list
// is read again even when loaded; a load on its way is followed by one more.
TEST_F(ServicesStandalone, TheReloadIntentReadsTheListAgain) {
  svc::State& s = state<svc::State>();
  const Intent reload = intent::ReloadServices{};
  ASSERT_EQ(def_.enter(*ctx_).jobs().size(), 1u);
  EXPECT_FALSE(static_cast<bool>(def_.asked(*ctx_, reload))) << "not a second load at once";
  // The reload asked while the first load ran is remembered: the first load's answer returns
  // exactly one more read, and that read's answer returns none.
  EXPECT_EQ(send(svc::ListMsg{here(), units(), std::nullopt}).jobs().size(), 1u) << "the reload asked meanwhile";
  EXPECT_FALSE(static_cast<bool>(send(svc::ListMsg{here(), units(), std::nullopt})));
  ASSERT_TRUE(s.loaded);
  EXPECT_EQ(def_.asked(*ctx_, reload).jobs().size(), 1u) << "loaded, and read again";
  // An intent meant for another screen leaves the command empty.
  EXPECT_FALSE(static_cast<bool>(def_.asked(*ctx_, Intent{intent::ToolArgument{"x"}}))) << "not this screen's";
}

TEST_F(ServicesStandalone, AListOrUnitTextFromAnotherHostOrAnOlderRequestIsDropped) {
  svc::State& s = state<svc::State>();
  ASSERT_EQ(def_.enter(*ctx_).jobs().size(), 1u);
  // A list from another host is dropped, and its answer is a fresh read of the monitored host.
  Cmd again = send(svc::ListMsg{"pi-old", units(), std::nullopt});
  EXPECT_FALSE(s.loaded) << "another host's units are not shown";
  EXPECT_TRUE(s.list.empty());
  EXPECT_EQ(again.jobs().size(), 1u) << "the monitored host's units are read instead";
  (void)send(svc::ListMsg{here(), units(), std::nullopt});
  ASSERT_EQ(s.list.size(), 2u);

  ASSERT_EQ(key("enter").jobs().size(), 1u);
  // Enter started a text request; its sequence number is kept so that an answer to it can be sent
  // after l has started a newer one.
  const int older = s.textSeq;
  ASSERT_EQ(key("l", "l").jobs().size(), 1u);
  EXPECT_EQ(s.title, "ssh.service · journal");
  (void)send(svc::TextMsg{here(), older, "ssh.service · status", "old", std::nullopt});
  EXPECT_EQ(s.busy, "journal") << "the older request's answer changes nothing";
  EXPECT_TRUE(s.detail.lines.empty());
  (void)send(svc::TextMsg{"pi-old", s.textSeq, "x · journal", "x", std::nullopt});
  EXPECT_EQ(s.title, "ssh.service · journal") << "another host's text is not shown";
  EXPECT_TRUE(s.detail.lines.empty());
  (void)send(svc::TextMsg{here(), s.textSeq, "ssh.service · journal", "a\n\nb\n", std::nullopt});
  // Splitting "a\n\nb\n" on newlines gives four lines, the empty one between a and b and the empty
  // one after the last newline.
  EXPECT_EQ(s.detail.lines, (std::deque<std::string>{"a", "", "b", ""})) << "every line kept, the last empty one too";
}

}  // namespace
}  // namespace trel::tui::testkit
