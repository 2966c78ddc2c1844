/*
 * Checks how a run's attributes become a display style and how Render encodes a style under each
 * colour profile. Reverse video is resolved into explicit colours taken from the terminal colours
 * set with SetTerminalColors, and that call changes global state.
 */
#include "style/textstyle.hpp"

#include <gtest/gtest.h>

#include "style/ansi_palette.hpp"

namespace trel::style {
namespace {

TEST(DisplayStyle, PlainRunsKeepTheirSwitchesAndColours) {
  RunStyle s;
  s.Fg = "#ff0000";
  s.Bold = true;
  s.Dim = true;
  s.Underline = true;
  TextStyle t = DisplayStyle(s);
  EXPECT_EQ(t.Fg, "#ff0000");
  EXPECT_EQ(t.Bg, "");
  EXPECT_TRUE(t.Bold);
  // Dim has no field of its own in TextStyle and is carried as Faint.
  EXPECT_TRUE(t.Faint);  // dim and faint draw alike
  EXPECT_TRUE(t.Underline);
  EXPECT_FALSE(t.Reverse);
}

// A reversed run is drawn with swapped colours: a missing foreground is replaced by the terminal
// foreground and then moved to the background. Reverse and Bold are not carried to the result.
TEST(DisplayStyle, ReversedRunsSwapColoursOnly) {
  style::SetTerminalColors("#0b0c10", "#dedee2");
  RunStyle s;
  s.Reverse = true;
  s.Bold = true;
  TextStyle bare = DisplayStyle(s);
  // Without colours: the terminal background on the terminal foreground.
  EXPECT_EQ(bare.Fg, "#0b0c10");
  EXPECT_EQ(bare.Bg, "#dedee2");
  EXPECT_FALSE(bare.Bold);
  EXPECT_FALSE(bare.Reverse);
  s.Fg = "#00ff00";
  TextStyle half = DisplayStyle(s);
  EXPECT_EQ(half.Fg, "#0b0c10");
  EXPECT_EQ(half.Bg, "#00ff00");
}

// The same red-on-near-black bold style is checked under each profile. #ff0000 becomes 196 in 256
// colours and bright red 91 in 16 colours; #080808 becomes 232 and black 40. Ascii keeps only the
// bold switch.
TEST(Render, EveryProfileByteForByte) {
  TextStyle t;
  t.Fg = "#ff0000";
  t.Bg = "#080808";
  t.Bold = true;
  struct Case {
    Profile profile;
    const char* want;
  };
  const Case cases[] = {
      {Profile::kTrueColor, "\x1b[1;38;2;255;0;0;48;2;8;8;8mhi\x1b[0m"},
      {Profile::kANSI256, "\x1b[1;38;5;196;48;5;232mhi\x1b[0m"},
      {Profile::kANSI, "\x1b[1;91;40mhi\x1b[0m"},
      {Profile::kAscii, "\x1b[1mhi\x1b[0m"},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(t, "hi", c.profile), c.want) << ProfileName(c.profile);
  // An empty style emits no escapes, and empty text emits nothing at all, even with a style.
  EXPECT_EQ(Render(TextStyle{}, "plain", Profile::kTrueColor), "plain");
  EXPECT_EQ(Render(t, "", Profile::kTrueColor), "");
  TextStyle colourOnly;
  colourOnly.Fg = "#ff0000";
  // Under kAscii a style with only a colour has nothing left to emit, so the text comes out bare.
  EXPECT_EQ(Render(colourOnly, "x", Profile::kAscii), "x");
}

}  // namespace
}  // namespace trel::style
