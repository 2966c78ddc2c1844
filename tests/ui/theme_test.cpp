/*
 * Checks the theme layer: the table of 18 named palettes and its order, name lookup and cycling,
 * and descriptions. It covers how newTheme picks a palette, degrades it for the 16-colour profile,
 * and pushes its ANSI table and terminal colours into process-wide style state. It also checks the
 * codes each style method writes under true colour, 256 colours, 16 colours, mono and colour off.
 * The fixture resets profile, glyphs, ANSI palette and terminal colours after each test, because
 * newTheme and SetColorProfile change state that later tests read.
 */
#include "ui/theme.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/ansi_palette.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"

namespace trel::ui {
namespace {

using style::Profile;

// Every test sets the process-wide profile, glyphs and session colours it
// relies on and puts them back.
class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style::SetColorProfile(Profile::kTrueColor);
    (void)style::SetGlyphs("unicode");
  }
  void TearDown() override {
    style::SetColorProfile(Profile::kTrueColor);
    style::SetANSIPalette(style::DefaultANSIPalette());
    const auto term = style::DefaultTerminalColors();
    style::SetTerminalColors(term.Bg, term.Fg);
  }
};

TEST_F(ThemeTest, NamesAreTrimmedAndLowerCasedAndUnknownOnesGiveDark) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Nord ", "nord"}, {"PAPER", "paper"}, {"mono", "mono"}, {"nosuch", "dark"}, {"", "dark"}, {"\tice\n", "ice"},
  };
  for (const auto& [name, want] : cases) {
    // newTheme trims and lower-cases the name and falls back to dark, while findPalette itself
    // matches exactly, as the "Nord" check below shows.
    ThemePtr th = newTheme(name);
    EXPECT_EQ(th->p(), *findPalette(want)) << name;
  }
}

TEST_F(ThemeTest, PaletteTableSwitchesAndTerminalColours) {
  ASSERT_EQ(themeOrder().size(), 18u);
  EXPECT_EQ(themeOrder().front(), "dark");
  EXPECT_EQ(themeOrder()[6], "ocean");
  EXPECT_EQ(themeOrder().back(), "paper");
  for (std::string_view name : themeOrder()) {
    const Palette* p = findPalette(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(p->Name, name);
    EXPECT_FALSE(themeDescription(name).empty()) << name;
    // dark, light and mono paint no panel background. Only dark and mono have NativeANSI off, and
    // they use a fixed terminal colour pair instead of their own Bg and Text.
    const bool exception = name == "dark" || name == "light" || name == "mono";
    EXPECT_EQ(p->UsePanelBG, !exception) << name;
    EXPECT_EQ(p->NativeANSI, name != "dark" && name != "mono") << name;
    if (name == "dark" || name == "mono") {
      EXPECT_EQ(p->TermBg, "#0b0c10") << name;
      EXPECT_EQ(p->TermFg, "#dedee2") << name;
    } else {
      EXPECT_EQ(p->TermBg, p->Bg) << name;
      EXPECT_EQ(p->TermFg, p->Text) << name;
    }
  }
  const Palette& dracula = *findPalette("dracula");
  EXPECT_EQ(dracula.BorderOn, "#bd93f9");
  EXPECT_EQ(dracula.Faint, "#6272a4");
  const Palette& mono = *findPalette("mono");
  // mono stores empty colours, which draw no colour code at all, as the mono style checks further
  // down show.
  for (const std::string* c : {&mono.Bg, &mono.Text, &mono.Primary, &mono.Err}) EXPECT_EQ(*c, "");
  EXPECT_EQ(findPalette("Nord"), nullptr);  // the table is keyed exactly
  EXPECT_EQ(themeDescription("mono"), "the terminal's own 16 colours");
  EXPECT_EQ(themeDescription("nosuch"), "");
}

TEST_F(ThemeTest, NewThemePushesTheSessionColours) {
  // The session colours are set to other values first, so each newTheme call can be seen to
  // overwrite them.
  style::SetTerminalColors("#123456", "#654321");
  (void)newTheme("nord");
  // A palette with NativeANSI on hands on the xterm table; dark and mono, which have it off, hand
  // on the soft table.
  EXPECT_EQ(style::ANSIPalette(), xtermANSITable());
  EXPECT_EQ(style::CurrentTerminalColors().Bg, "#2e3440");
  EXPECT_EQ(style::CurrentTerminalColors().Fg, "#eceff4");
  (void)newTheme("dark");
  EXPECT_EQ(style::ANSIPalette(), softANSITable());
  EXPECT_EQ(style::CurrentTerminalColors().Bg, "#0b0c10");
  EXPECT_EQ(style::CurrentTerminalColors().Fg, "#dedee2");
  (void)newTheme("paper");
  EXPECT_EQ(style::ANSIPalette(), xtermANSITable());
  EXPECT_EQ(style::CurrentTerminalColors().Bg, "#faf8f5");
  (void)newTheme("mono");
  EXPECT_EQ(style::ANSIPalette(), softANSITable());
  EXPECT_EQ(style::ANSIPalette()[1], "#c96a6a");
  EXPECT_EQ(xtermANSITable()[4], "#3465a4");
  // The 16-colour profile degrades the theme, not the colours it hands on.
  style::SetColorProfile(Profile::kANSI);
  (void)newTheme("ocean");
  // Under kANSI the terminal colours passed on are still the stored ones, not a degraded 16-colour
  // hex.
  EXPECT_EQ(style::CurrentTerminalColors().Bg, "#08141d");
}

TEST_F(ThemeTest, SixteenColourProfileDegrades) {
  style::SetColorProfile(Profile::kANSI);
  // Under kANSI each stored colour is replaced by the hex of its nearest of the 16 ANSI colours,
  // from ansiHex.
  const Palette dark = newTheme("dark")->p();
  EXPECT_EQ(dark.Bg, "#000000");
  EXPECT_EQ(dark.Panel, "#000000");
  EXPECT_EQ(dark.PanelAlt, "#808080");
  EXPECT_EQ(dark.Text, "#ffffff");
  EXPECT_EQ(dark.Muted, "#c0c0c0");
  EXPECT_EQ(dark.Faint, "#808080");
  EXPECT_EQ(dark.Good, "#00ff00");
  EXPECT_EQ(dark.Warn, "#ffff00");
  EXPECT_EQ(dark.Err, "#ff0000");
  EXPECT_EQ(dark.BorderOn, "#ffffff");
  EXPECT_EQ(dark.Primary, "#ffffff");
  EXPECT_EQ(dark.OnPrimary, "#000000");
  EXPECT_EQ(dark.Border, "#000080");     // #3b3b45 is nearest to index 4
  EXPECT_EQ(dark.BorderDim, "#808080");  // #24242b is nearest to black: grey instead
  // TermBg and NativeANSI are left as stored by degrading.
  EXPECT_EQ(dark.TermBg, "#0b0c10");     // kept
  EXPECT_FALSE(dark.NativeANSI);

  const Palette paper = newTheme("paper")->p();
  EXPECT_EQ(paper.Bg, "#ffffff");
  EXPECT_EQ(paper.Text, "#000000");
  EXPECT_EQ(paper.Good, "#008000");
  EXPECT_EQ(paper.Warn, "#808000");
  EXPECT_EQ(paper.Err, "#800000");
  EXPECT_EQ(paper.PanelAlt, "#c0c0c0");
  EXPECT_EQ(paper.Muted, "#808080");
  EXPECT_EQ(paper.Faint, "#c0c0c0");
  EXPECT_EQ(paper.Primary, "#000000");
  EXPECT_EQ(paper.OnPrimary, "#ffffff");
  EXPECT_EQ(paper.Border, "#c0c0c0");     // #c9c2b6 is nearest to 7
  EXPECT_EQ(paper.BorderDim, "#c0c0c0");
  EXPECT_EQ(paper.TermBg, "#faf8f5");

  EXPECT_EQ(newTheme("midnight")->p().Border, "#808080");

  // Drawn with the 16 colour codes only.
  ThemePtr th = newTheme("dark");
  // With the 16-colour profile, style methods write basic colour codes rather than RGB triples,
  // and inverse adds bold to a black-on-bright-white pair.
  EXPECT_EQ(th->text("x"), "\x1b[97mx\x1b[0m");
  EXPECT_EQ(th->inverse("x"), "\x1b[1;30;107mx\x1b[0m");
  EXPECT_EQ(th->danger("x"), "\x1b[91mx\x1b[0m");
  EXPECT_EQ(newTheme("paper")->good("x"), "\x1b[32mx\x1b[0m");

  // Borders that would vanish into the background take a grey.
  Palette pale = *findPalette("paper");
  pale.Border = pale.BorderDim = "#fefefe";
  // On paper's white background, a border that maps to white is replaced by grey: #808080 for
  // Border and #c0c0c0 for BorderDim.
  EXPECT_EQ(degradePalette(pale).Border, "#808080");
  EXPECT_EQ(degradePalette(pale).BorderDim, "#c0c0c0");
  Palette deep = *findPalette("nord");
  deep.Border = deep.BorderDim = "#010101";
  // On nord's dark background, a near-black border goes to #808080 for both Border and BorderDim.
  EXPECT_EQ(degradePalette(deep).Border, "#808080");
  EXPECT_EQ(degradePalette(deep).BorderDim, "#808080");
  deep.Border = "#ff0101";
  // A border whose nearest colour differs from the background simply keeps that nearest colour.
  EXPECT_EQ(degradePalette(deep).Border, "#ff0000");
  // mono is returned unchanged even under kANSI, its empty colours included.
  EXPECT_EQ(newTheme("mono")->p(), *findPalette("mono"));

  // Other profiles leave the palette as stored.
  for (Profile pr : {Profile::kTrueColor, Profile::kANSI256, Profile::kAscii}) {
    style::SetColorProfile(pr);
    EXPECT_EQ(newTheme("dark")->p(), *findPalette("dark"));
  }
}

TEST_F(ThemeTest, NearestColourWeightsGreenAndFirstIndexWinsTies) {
  // Equal distances keep the lower index. Any string that is not "#" plus six hex digits maps to
  // index 7, and upper-case hex is read like lower-case.
  const std::vector<std::pair<std::string, int>> cases = {
      {"#3b3b45", 4}, {"#24242b", 0}, {"#2c2c33", 0}, {"#c9c2b6", 7}, {"#ded8cd", 7}, {"#ffffff", 15},
      {"#400000", 0},  // 3·64² to black and to dark red: the first index wins
      {"#c06000", 3},  {"#FF0000", 9},  // capitals read as well
      {"", 7},         {"#12345", 7},   {"#12345g", 7}, {"123456", 7}, {"#1234567", 7},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(nearestANSI16(c), want) << c;
  // ansiHex gives the hex used by degraded palettes: index 7 is #c0c0c0 and 12 is #0000ff.
  EXPECT_EQ(ansiHex(0), "#000000");
  EXPECT_EQ(ansiHex(7), "#c0c0c0");
  EXPECT_EQ(ansiHex(12), "#0000ff");
}

TEST_F(ThemeTest, LightColoursAndLightPalettes) {
  // The split falls between #7f7f7f and #808080. A string that is not "#" plus six hex digits is
  // never light.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"#ffffff", true}, {"#000000", false}, {"#808080", true}, {"#7f7f7f", false},
      {"#fdf6e3", true}, {"", false},        {"white", false},  {"#fffffff", false},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(isLight(c), want) << c;
  std::vector<std::string> light;
  for (std::string_view name : themeOrder()) {
    if (isLight(findPalette(name)->Bg)) light.emplace_back(name);
  }
  // Only four stored palettes have a light background, in table order.
  EXPECT_EQ(light, (std::vector<std::string>{"light", "solar", "ice", "paper"}));
}

TEST_F(ThemeTest, CyclingWrapsBothWays) {
  // An unknown or inexactly written name steps forward to dark and back to paper, as if it sat
  // just past either end of the table.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      // name, next, prev
      {"dark", "light", "paper"}, {"paper", "dark", "ice"}, {"mono", "midnight", "light"},
      {"", "dark", "paper"},      {"Nord", "dark", "paper"},  // exact comparison
      {"nosuch", "dark", "paper"},
  };
  for (const auto& [name, next, prev] : cases) {
    EXPECT_EQ(NextPalette(name), next) << name;
    EXPECT_EQ(PrevPalette(name), prev) << name;
  }
  std::string name = "dark";
  // kThemeCount steps forward bring the name back to where it began.
  for (size_t i = 0; i < kThemeCount; ++i) name = NextPalette(name);
  EXPECT_EQ(name, "dark");
}

TEST_F(ThemeTest, StyleOperationsUnderTrueColour) {
  ThemePtr th = newTheme("dark");
  // True colour writes the palette hex as an RGB foreground; strong prefixes bold, and inverse
  // sets both foreground and background.
  EXPECT_EQ(th->text("x"), "\x1b[38;2;242;242;245mx\x1b[0m");
  EXPECT_EQ(th->strong("x"), "\x1b[1;38;2;242;242;245mx\x1b[0m");
  EXPECT_EQ(th->muted("x"), "\x1b[38;2;141;141;153mx\x1b[0m");
  EXPECT_EQ(th->faint("x"), "\x1b[38;2;92;92;102mx\x1b[0m");
  EXPECT_EQ(th->warn("x"), "\x1b[38;2;201;162;39mx\x1b[0m");
  EXPECT_EQ(th->danger("x"), "\x1b[38;2;201;106;106mx\x1b[0m");
  EXPECT_EQ(th->good("x"), "\x1b[38;2;201;201;207mx\x1b[0m");
  EXPECT_EQ(th->border("x"), "\x1b[38;2;36;36;43mx\x1b[0m");
  EXPECT_EQ(th->inverse("x"), "\x1b[1;38;2;12;12;14;48;2;242;242;245mx\x1b[0m");
  // Empty text gives an empty result with no codes.
  EXPECT_EQ(th->text(""), "");
  // Line by line, so a block cut into rows carries no style past a row.
  EXPECT_EQ(th->strong("a\n\nb"), "\x1b[1;38;2;242;242;245ma\x1b[0m\n\n\x1b[1;38;2;242;242;245mb\x1b[0m");
  // The handed-out values style the same way.
  EXPECT_EQ(th->textFn()("x"), th->text("x"));
  EXPECT_EQ(th->faintFn()("x"), th->faint("x"));
  EXPECT_EQ(th->goodFn()("x"), th->good("x"));
  EXPECT_EQ(th->warnFn()("x"), th->warn("x"));
  EXPECT_EQ(th->dangerFn()("x"), th->danger("x"));

  // The profile is read when drawing, not when the theme was made.
  style::SetColorProfile(Profile::kANSI256);
  // The same theme object now writes a 256-colour index, because the profile is read at draw time.
  EXPECT_EQ(th->strong("x"), "\x1b[1;38;5;255mx\x1b[0m");
}

TEST_F(ThemeTest, MonoUsesTheTerminalsOwnColours) {
  ThemePtr th = newTheme("mono");
  EXPECT_TRUE(th->monoTheme());
  // mono paints no background, and its empty colours make text and danger come back bare. strong
  // and inverse use the plain bold and reverse attributes, and fillRow only pads, ignoring the
  // colour given.
  EXPECT_FALSE(th->paintsBG());
  EXPECT_EQ(th->text("x"), "x");
  EXPECT_EQ(th->danger("x"), "x");
  EXPECT_EQ(th->strong("x"), "\x1b[1mx\x1b[0m");
  EXPECT_EQ(th->inverse("x"), "\x1b[7mx\x1b[0m");
  EXPECT_EQ(th->fillRow("ab", 4, "#112233"), "ab  ");
  style::SetColorProfile(Profile::kANSI);
  th = newTheme("mono");
  // Making mono again under kANSI keeps those attribute-only codes, since mono is never degraded.
  EXPECT_EQ(th->inverse("x"), "\x1b[7mx\x1b[0m");
  EXPECT_EQ(th->strong("x"), "\x1b[1mx\x1b[0m");
}

TEST_F(ThemeTest, StatusWords) {
  ThemePtr th = newTheme("nord");
  const std::vector<std::pair<Level, std::string>> cases = {
      {Level::OK, th->good("OK")},
      {Level::Warn, th->warn("WARN")},
      {Level::Crit, th->danger("CRIT")},
  };
  for (const auto& [level, want] : cases) EXPECT_EQ(th->statusWord(level), want) << want;
  // nord's Good colour gives the RGB foreground for OK.
  EXPECT_EQ(th->statusWord(Level::OK), "\x1b[38;2;163;190;140mOK\x1b[0m");
}

TEST_F(ThemeTest, FillAndFillRow) {
  ThemePtr nord = newTheme("nord");
  // nord paints panels, so fill pads "ab" to 4 cells on its panel colour. fillRow uses the colour
  // it is given and only pads when that colour is empty.
  EXPECT_EQ(nord->fill("ab", 4), "\x1b[48;2;52;59;72mab  \x1b[0m");
  EXPECT_EQ(nord->fill("abcdef", 4), "\x1b[48;2;52;59;72mabcd\x1b[0m\x1b[0m");  // cut, no ellipsis
  EXPECT_EQ(nord->fillRow("ab", 4, ""), "ab  ");
  EXPECT_EQ(nord->fillRow("ab", 4, nord->p().PanelAlt), "\x1b[48;2;59;66;82mab  \x1b[0m");
  ThemePtr dark = newTheme("dark");
  EXPECT_EQ(dark->fill("ab", 4), "ab  ");  // dark paints no panels
  EXPECT_EQ(dark->fill("", 3), "   ");
  // A width of 0 yields an empty string, and an empty text fills the width with blanks.
  EXPECT_EQ(dark->fill("ab", 0), "");
  EXPECT_EQ(onBackground("  ", "#ff0000"), "\x1b[48;2;255;0;0m  \x1b[0m");
  // onBackground with an empty colour returns the text unchanged.
  EXPECT_EQ(onBackground("  ", ""), "  ");
}

// Colour off means no escape byte at all, whatever the theme draws.
TEST_F(ThemeTest, ColourOffDrawsPlainText) {
  style::SetColorProfile(Profile::kAscii);
  for (std::string_view name : themeOrder()) {
    ThemePtr th = newTheme(name);
    const std::vector<std::string> out = {
        th->text("a"),
        th->strong("a"),
        th->muted("a"),
        th->faint("a"),
        th->warn("a"),
        th->danger("a"),
        th->good("a"),
        th->border("a"),
        th->inverse("a"),
        th->statusWord(Level::OK),
        th->statusWord(Level::Crit),
        th->textFn()("a"),
        th->dangerFn()("a"),
        th->fill("a", 3),
        th->fill("abcdef", 3),
        th->fillRow("a", 3, th->p().PanelAlt),
        th->box("title", "sub", "one\ntwo", 20, 5, Focus::On),
        th->box("title", "", "one\ntwo", 20, 5, Focus::Off),
        th->kv("label", "value", 6, 6),
        th->meter("cpu", 0.5, "50%", Level::Crit, 6, 10, 5),
        onBackground("  ", th->p().Bg),
    };
    // Every palette and every drawing helper, including box, kv, meter and onBackground, must
    // yield text without any ESC byte.
    for (const std::string& s : out) EXPECT_EQ(s.find('\x1b'), std::string::npos) << name << ": " << s;
  }
  ThemePtr th = newTheme("nord");
  // Under colour off, inverse is the bare text and statusWord is the bare word.
  EXPECT_EQ(th->inverse("a"), "a");
  EXPECT_EQ(th->statusWord(Level::Warn), "WARN");
}

TEST_F(ThemeTest, SwatchesCopyTheStoredPalettes) {
  style::SetColorProfile(Profile::kANSI);  // never degraded
  // Swatches copy the stored palettes in themeOrder, so even under kANSI their colours equal
  // findPalette's, not the degraded ones.
  const std::vector<PaletteSwatch> list = PaletteSwatches();
  ASSERT_EQ(list.size(), 18u);
  for (size_t i = 0; i < list.size(); ++i) {
    const Palette& p = *findPalette(themeOrder()[i]);
    EXPECT_EQ(list[i].name, p.Name);
    EXPECT_EQ(list[i].description, themeDescription(p.Name));
    EXPECT_EQ(list[i].light, isLight(p.Bg));
    EXPECT_EQ(list[i].colors.bg, p.Bg);
    EXPECT_EQ(list[i].colors.panelAlt, p.PanelAlt);
    EXPECT_EQ(list[i].colors.border, p.Border);
    EXPECT_EQ(list[i].colors.onPrimary, p.OnPrimary);
  }
  // Entry 2 is mono: its empty text colour is copied as is, and its empty background counts as not
  // light.
  EXPECT_EQ(list[2].colors.text, "");
  EXPECT_FALSE(list[2].light);
  base::JsonWriter w;
  WriteJSON(w, {list[0]});
  // WriteJSON writes name, description, light and a colors object with keys in a fixed order,
  // taking dark's values from the stored palette.
  EXPECT_EQ(w.str(),
            R"([{"name":"dark","description":"monochrome, terminal background","light":false,"colors":{"bg":"#0c0c0e",)"
            R"("panel":"#111115","panelAlt":"#1a1a20","border":"#3b3b45","text":"#f2f2f5","muted":"#8d8d99",)"
            R"("good":"#c9c9cf","warn":"#c9a227","err":"#c96a6a","primary":"#f2f2f5","onPrimary":"#0c0c0e"}}])");
}

}  // namespace
}  // namespace trel::ui
