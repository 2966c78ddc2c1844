// The Tools screen on its own: its definition's hooks against a context
// without root, what other screens ask of it through intents.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "screens/tools/tools.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace tools = screens::tools;

// Builds the Tools screen from its definition on a context without root; state<tools::State>()
// reaches that screen's own state.
class ToolsStandalone : public ScreenTest {
 protected:
  ToolsStandalone() : ScreenTest(tools::kDef) {}
};

TEST_F(ToolsStandalone, AnArgumentOrAToolAskedForIsTakenAsGiven) {
  tools::State& s = state<tools::State>();
  // A given argument yields no command, fills the field, and leaves focus on the tool list (0), so
  // the screen is not typing.
  EXPECT_FALSE(static_cast<bool>(def_.asked(*ctx_, Intent{intent::ToolArgument{"192.168.1.1"}})));
  EXPECT_EQ(s.arg.Value(), "192.168.1.1");
  EXPECT_EQ(s.focus, 0);
  EXPECT_FALSE(def_.typing(*ctx_));

  const auto& all = sysinfo::Tools();
  // The expected cursor is dns's index in sysinfo::Tools(), so the check holds whatever order that
  // list has.
  const auto dns = std::find_if(all.begin(), all.end(), [](const sysinfo::Tool& t) { return t.ID == "dns"; });
  ASSERT_NE(dns, all.end());
  (void)def_.asked(*ctx_, Intent{intent::ChooseTool{"dns"}});
  EXPECT_EQ(tools::selected(s).ID, "dns");
  EXPECT_EQ(s.cursor, static_cast<int>(dns - all.begin()));
  EXPECT_EQ(s.focus, 1) << "the argument field takes the keys";
  EXPECT_TRUE(def_.typing(*ctx_));
  EXPECT_EQ(s.arg.Value(), "192.168.1.1") << "a given argument stays";
  (void)key("o", "o");
  EXPECT_TRUE(ctx_->askedFor<intent::CycleMonitor>().empty()) << "o is typed, not a host change";

  // Focus is put back on the list so the unknown tool's case shows that it moves focus no more
  // than the selection.
  s.focus = 0;
  (void)def_.asked(*ctx_, Intent{intent::ChooseTool{"no-such-tool"}});
  EXPECT_EQ(tools::selected(s).ID, "dns") << "an unknown tool changes nothing";
  EXPECT_EQ(s.focus, 0);
}

// A run stopped with esc or replaced by a newer one has no reader: its late
// lines and its end change nothing.
TEST_F(ToolsStandalone, LinesAndTheEndOfAnOlderOrStoppedRunAreDropped) {
  tools::State& s = state<tools::State>();
  s.arg.Set("127.0.0.1");
  ASSERT_EQ(key("enter").jobs().size(), 1u);
  // Each enter starts a new run with its own id in s.run: the first becomes the replaced run, the
  // second the stopped one.
  const int replaced = s.run;
  ASSERT_EQ(key("enter").jobs().size(), 1u);
  const int stopped = s.run;
  // A real local stream is opened and handed over as the second run's start; the test stops it
  // itself at the end.
  auto opened = sysinfo::OpenStream(sysinfo::Target{"local", std::nullopt}, "sleep 30", std::chrono::seconds(60));
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_TRUE(static_cast<bool>(send(tools::StartedMsg{stopped, *opened, "sleep 30", std::nullopt})))
      << "the current run's lines are read";
  EXPECT_EQ(s.out.lines.back(), "$ sleep 30");
  (void)key("esc");
  EXPECT_FALSE(s.running);
  EXPECT_EQ(ctx_->shownToast().text, "stopped");
  EXPECT_EQ(ctx_->shownToast().kind, ToastKind::Warn);

  // Both older ids are checked: their lines and their end return no command and leave the output
  // and lastErr as they were.
  for (const int run : {replaced, stopped}) {
    SCOPED_TRACE(run);
    EXPECT_FALSE(static_cast<bool>(send(tools::LineMsg{run, {"late line"}}))) << "no reader is started";
    EXPECT_FALSE(static_cast<bool>(send(tools::DoneMsg{run, std::nullopt})));
    EXPECT_EQ(s.out.lines.back(), "$ sleep 30");
    EXPECT_TRUE(s.lastErr.empty());
  }
  (*opened)->Stop();
}

}  // namespace
}  // namespace trel::tui::testkit
