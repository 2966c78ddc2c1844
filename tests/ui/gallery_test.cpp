#include "ui/gallery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

namespace trel::ui {
namespace {

term::Key named(std::string name) { return term::Key{std::move(name), "", false, false}; }
term::Key typed(std::string ch) { return term::Key{ch, ch, false, false}; }

class Gallery : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kTrueColor);
    style::SetGlyphs("unicode");
    th = newTheme("dark");
  }
  void TearDown() override { style::SetGlyphs("unicode"); }
  // Opens the gallery on current; keys go through key(), which notes what
  // the answers ask for.
  Picker& open(const std::string& current) {
    box = newThemeGallery(current);
    previews.clear();
    picked.clear();
    cancels = 0;
    return std::get<Picker>(box);
  }
  Answer key(const term::Key& k) {
    Answer a = update(box, k);
    if (const auto* m = std::get_if<answer::Moved>(&a)) previews.push_back(m->key);
    if (const auto* p = std::get_if<answer::Picked>(&a)) picked = p->key;
    if (std::holds_alternative<answer::Cancelled>(a)) ++cancels;
    return a;
  }
  ThemePtr th;
  Modal box = Info{};
  std::vector<std::string> previews;
  std::string picked;
  int cancels = 0;
};

TEST_F(Gallery, StartsOnTheCurrentTheme) {
  const Picker& m = open("ocean");
  EXPECT_EQ(m.title, "Theme gallery");
  EXPECT_TRUE(m.preview);
  ASSERT_EQ(m.items.size(), 18u);
  EXPECT_EQ(m.cursor, 6);
  EXPECT_EQ(m.items[6].Desc, "deep blue, cyan accents · current");
  int marked = 0;
  for (const auto& it : m.items) marked += it.Desc.find(" · current") != std::string::npos ? 1 : 0;
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(m.items.front().Key, "dark");
  EXPECT_EQ(m.items.back().Key, "paper");
  // An unknown (or not exactly written) name starts on the first row.
  EXPECT_EQ(open("Ocean").cursor, 0);
}

TEST_F(Gallery, MovingPreviewsTypingDoesNotAndEscRestores) {
  const Picker& m = open("dark");
  key(named("down"));
  key(named("ctrl+n"));
  key(named("pgdown"));
  key(named("up"));
  EXPECT_EQ(previews, (std::vector<std::string>{"light", "mono", "dracula", "tokyo"}));
  key(typed("o"));
  key(typed("w"));
  key(typed("n"));
  EXPECT_EQ(m.query, "own");
  EXPECT_EQ(m.cursor, 0);
  ASSERT_FALSE(m.items.empty());
  EXPECT_EQ(m.items[0].Key, "mono");  // "the terminal's own 16 colours"
  EXPECT_EQ(previews.size(), 4u);     // the filter moved the cursor without previewing
  EXPECT_TRUE(std::holds_alternative<answer::None>(key(named("esc"))));  // clears the filter
  EXPECT_EQ(cancels, 0);
  EXPECT_TRUE(std::holds_alternative<answer::Cancelled>(key(named("esc"))));
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(picked, "");
}

TEST_F(Gallery, EnterPicksCtrlCLeavesThePreview) {
  open("dark");
  key(named("down"));
  EXPECT_TRUE(std::holds_alternative<answer::Picked>(key(named("enter"))));
  EXPECT_EQ(picked, "light");

  open("dark");
  key(named("down"));
  EXPECT_TRUE(std::holds_alternative<answer::Closed>(key(named("ctrl+c"))));
  EXPECT_EQ(cancels, 0);
}

TEST_F(Gallery, RowsWithChipsOfTheirOwnPalette) {
  style::SetColorProfile(style::Profile::kAscii);
  th = newTheme("dark");
  const Picker& m = open("dark");
  // Colour off: the chips are blanks; the text is plain.
  const std::string row = themeRow(*th, m.items[1], RowMark::Plain, 62);
  EXPECT_EQ(row, "   light        " + std::string(14, ' ') + " monochrome, for a light terminal\n");
  const std::string sel = themeRow(*th, m.items[1], RowMark::Cursor, 40);
  // Width 40 leaves 10 cells for the description.
  EXPECT_EQ(sel, " ▸ light         " + std::string(14, ' ') + " monochrom…\n");
  // A selected row takes its width + 2 cells: the inside of the dialog's box.
  EXPECT_EQ(width(sel), 42);
  // Below 34 the description still gets 4 cells.
  EXPECT_EQ(themeRow(*th, m.items[1], RowMark::Plain, 20), "   light        " + std::string(14, ' ') + " mon…\n");
  // mono's colours are all the terminal's own: sparkline steps stand in.
  std::string steps;
  for (int i = 0; i < 7; ++i) steps += "▁█";
  EXPECT_NE(themeRow(*th, m.items[2], RowMark::Plain, 60).find(" " + steps + " "), std::string::npos);
  style::SetGlyphs("ascii");
  steps.clear();
  for (int i = 0; i < 7; ++i) steps += ".@";
  EXPECT_NE(themeRow(*th, m.items[2], RowMark::Plain, 60).find(" " + steps + " "), std::string::npos);
  // A key that is no theme: the label alone.
  EXPECT_EQ(themeRow(*th, PickerItem{"nope", "nope", "x"}, RowMark::Plain, 30), "  nope\n");
}

TEST_F(Gallery, ChipsUseTheRowsColoursNotTheActiveTheme) {
  const Picker& m = open("dark");
  const std::string row = themeRow(*th, m.items[6], RowMark::Plain, 60);  // ocean
  EXPECT_NE(row.find(onBackground("  ", "#08141d")), std::string::npos);
  EXPECT_NE(row.find(onBackground("  ", "#e08484")), std::string::npos);
  EXPECT_NE(row.find(th->text(pad("ocean", 12))), std::string::npos);
  // The gallery dialog draws one such row per visible theme.
  const std::string drawn = view(box, *th, 100, 40);
  EXPECT_NE(drawn.find(onBackground("  ", "#fdf6e3")), std::string::npos);  // solar's Bg
  EXPECT_NE(drawn.find("/"), std::string::npos);                            // searchable: the filter line
}

}  // namespace
}  // namespace trel::ui
