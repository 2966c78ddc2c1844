// The Settings screen on its own: its definition's hooks against a context
// without root. A change is saved as the saving worker would, and what its
// follow-up asks of the rest of the interface is read from the intents.

#include <gtest/gtest.h>

#include <stop_token>
#include <string>

#include "screens/settings/settings.hpp"
#include "ui/theme.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace set = screens::settings;

class SettingsStandalone : public ScreenTest {
 protected:
  SettingsStandalone() : ScreenTest(set::kDef) {}
  set::State& s() { return state<set::State>(); }
  // Runs the command's saves and their follow-ups, as the model does with
  // the saving worker's answer; other jobs are left alone.
  void saves(Cmd cmd) {
    std::stop_source stop;
    for (auto& job : cmd.serial()) {
      MsgPtr m = job(stop.get_token());
      ASSERT_TRUE(m);
      const auto* saved = std::get_if<SettingsSavedMsg>(&m->v);
      ASSERT_NE(saved, nullptr);
      ctx_->refresh();
      saves(saved->then(*ctx_, saved->what, saved->err));
    }
  }
};

TEST_F(SettingsStandalone, AChangeIsSavedThenTheSettingsAreTakenAgain) {
  ASSERT_TRUE(store_->SetSettings([](config::Settings& st) { st.Concurrency = 8; }).ok());
  s().cursor = 9;  // Batch concurrency
  saves(key("right"));
  EXPECT_EQ(store_->GetSettings().Concurrency, 1) << "wraps past the last choice";
  EXPECT_EQ(ctx_->askedFor<intent::SettingsSaved>().size(), 1u);

  s().cursor = 5;  // Metrics log
  saves(key(" ", " "));
  EXPECT_TRUE(store_->GetSettings().MetricsLog);
  EXPECT_EQ(ctx_->shownToast().text, "recording to " + metricsPath(*ctx_));
  EXPECT_EQ(ctx_->askedFor<intent::SettingsSaved>().size(), 2u);
}

TEST_F(SettingsStandalone, TheThemeRowAsksForTheColourToast) {
  const std::string first(ui::themeOrder().front());
  ASSERT_TRUE(store_->SetSettings([&](config::Settings& st) { st.Theme = first; }).ok());
  saves(key("left"));
  const std::string last(ui::themeOrder().back());
  EXPECT_EQ(store_->GetSettings().Theme, last);
  EXPECT_EQ(ctx_->askedFor<intent::SettingsSaved>().size(), 1u);
  ASSERT_EQ(ctx_->askedFor<intent::ColourOn>().size(), 1u);
  EXPECT_EQ(ctx_->askedFor<intent::ColourOn>()[0].text, "theme " + last + " · " + std::string(ui::themeDescription(last)));
  (void)key("enter");
  EXPECT_EQ(ctx_->askedFor<intent::ThemeGallery>().size(), 1u) << "enter opens the gallery, saving nothing";
}

// What each key asks on the row under the cursor, nothing saved.
TEST_F(SettingsStandalone, RowsAndKeysThatAskOtherScreens) {
  struct Case {
    int row;
    const char* key;
    size_t monitor, theme, gallery;
  };
  for (const Case& c : {Case{3, "left", 1, 0, 0}, Case{3, "enter", 1, 0, 0}, Case{0, "space", 0, 0, 1},
                        Case{7, "o", 1, 0, 0}, Case{7, "t", 0, 1, 0}, Case{7, "esc", 0, 0, 0}}) {
    ctx_->asked.clear();
    s().cursor = c.row;
    Cmd cmd = key(c.key);
    EXPECT_TRUE(cmd.serial().empty()) << c.row << " " << c.key;
    const auto cycles = ctx_->askedFor<intent::CycleMonitor>();
    EXPECT_EQ(cycles.size(), c.monitor) << c.row << " " << c.key;
    for (const auto& i : cycles) EXPECT_FALSE(i.schedule) << "no schedule goes from here";
    EXPECT_EQ(ctx_->askedFor<intent::CycleTheme>().size(), c.theme) << c.row << " " << c.key;
    EXPECT_EQ(ctx_->askedFor<intent::ThemeGallery>().size(), c.gallery) << c.row << " " << c.key;
  }
}

TEST_F(SettingsStandalone, TheSudoRowOpensItsFormAndTheHintIsTheKeyTable) {
  s().cursor = 11;
  (void)key("right");
  ASSERT_TRUE(ctx_->dialog());
  EXPECT_EQ(ctx_->dialog()->title(), "Sudo password");
  EXPECT_EQ(def_.liveHint(*ctx_), "↑↓ move · ←→ or ↵ change · esc back");
}

}  // namespace
}  // namespace trel::tui::testkit
