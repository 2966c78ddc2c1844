// The frame command's theme list: one JSON line, byte for byte, whatever
// the other frame flags say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

// The eighteen records in cycling order, written out from the palette table.
const std::string kThemes = "["
    R"({"name":"dark","description":"monochrome, terminal background","light":false,"colors":{"bg":"#0c0c0e","panel":"#111115","panelAlt":"#1a1a20","border":"#3b3b45","text":"#f2f2f5","muted":"#8d8d99","good":"#c9c9cf","warn":"#c9a227","err":"#c96a6a","primary":"#f2f2f5","onPrimary":"#0c0c0e"}})" ","
    R"({"name":"light","description":"monochrome, for a light terminal","light":true,"colors":{"bg":"#ffffff","panel":"#f7f7f8","panelAlt":"#ededef","border":"#bcbcc4","text":"#17171c","muted":"#5d5d68","good":"#2f6b3f","warn":"#8a6d10","err":"#b13b3b","primary":"#17171c","onPrimary":"#ffffff"}})" ","
    R"({"name":"mono","description":"the terminal's own 16 colours","light":false,"colors":{"bg":"","panel":"","panelAlt":"","border":"","text":"","muted":"","good":"","warn":"","err":"","primary":"","onPrimary":""}})" ","
    R"({"name":"midnight","description":"true black, easy on OLED panels","light":false,"colors":{"bg":"#000000","panel":"#0a0a0c","panelAlt":"#16161a","border":"#2c2c33","text":"#e6e6ea","muted":"#9a9aa5","good":"#9ae6b4","warn":"#f6c177","err":"#f28b82","primary":"#e6e6ea","onPrimary":"#000000"}})" ","
    R"({"name":"contrast","description":"maximum contrast for a bright room","light":false,"colors":{"bg":"#000000","panel":"#0d0d0d","panelAlt":"#1a1a1a","border":"#f0f0f0","text":"#ffffff","muted":"#c8c8c8","good":"#4ade80","warn":"#fbbf24","err":"#f87171","primary":"#ffffff","onPrimary":"#000000"}})" ","
    R"({"name":"amber","description":"warm sepia, amber accents","light":false,"colors":{"bg":"#16130d","panel":"#1d1913","panelAlt":"#2a2419","border":"#4a4030","text":"#f2e7d0","muted":"#a3937a","good":"#b8c98a","warn":"#e0b050","err":"#d97a6c","primary":"#f2e7d0","onPrimary":"#16130d"}})" ","
    R"({"name":"ocean","description":"deep blue, cyan accents","light":false,"colors":{"bg":"#08141d","panel":"#0d1c28","panelAlt":"#14303f","border":"#26506a","text":"#d9ecf7","muted":"#7fa0b4","good":"#7fd0a8","warn":"#e6c069","err":"#e08484","primary":"#d9ecf7","onPrimary":"#08141d"}})" ","
    R"({"name":"forest","description":"dark green, mint accents","light":false,"colors":{"bg":"#081410","panel":"#0d1d17","panelAlt":"#143227","border":"#2a5a44","text":"#ddf2e4","muted":"#7fa992","good":"#86d6a2","warn":"#d8b866","err":"#d98a86","primary":"#ddf2e4","onPrimary":"#081410"}})" ","
    R"({"name":"violet","description":"dark purple, lavender accents","light":false,"colors":{"bg":"#100b1a","panel":"#171027","panelAlt":"#241a3a","border":"#4a3a70","text":"#ece3fa","muted":"#a08cc0","good":"#9fd4b8","warn":"#dfb464","err":"#d98098","primary":"#ece3fa","onPrimary":"#100b1a"}})" ","
    R"({"name":"nord","description":"cool slate blue, calm contrast","light":false,"colors":{"bg":"#2e3440","panel":"#343b48","panelAlt":"#3b4252","border":"#4c566a","text":"#eceff4","muted":"#a9b3c4","good":"#a3be8c","warn":"#ebcb8b","err":"#bf616a","primary":"#eceff4","onPrimary":"#2e3440"}})" ","
    R"({"name":"gruvbox","description":"retro warm, high legibility","light":false,"colors":{"bg":"#282828","panel":"#32302f","panelAlt":"#3c3836","border":"#504945","text":"#ebdbb2","muted":"#a89984","good":"#b8bb26","warn":"#fabd2f","err":"#fb4934","primary":"#ebdbb2","onPrimary":"#282828"}})" ","
    R"({"name":"tokyo","description":"night blue with soft neon","light":false,"colors":{"bg":"#1a1b26","panel":"#1f2335","panelAlt":"#24283b","border":"#3b4261","text":"#c0caf5","muted":"#7f8bb5","good":"#9ece6a","warn":"#e0af68","err":"#f7768e","primary":"#c0caf5","onPrimary":"#1a1b26"}})" ","
    R"({"name":"dracula","description":"dark violet with bright accents","light":false,"colors":{"bg":"#282a36","panel":"#2f3142","panelAlt":"#383a4c","border":"#44475a","text":"#f8f8f2","muted":"#9aa0c0","good":"#50fa7b","warn":"#f1fa8c","err":"#ff5555","primary":"#f8f8f2","onPrimary":"#282a36"}})" ","
    R"({"name":"rose","description":"dusty pink, gentle on the eyes","light":false,"colors":{"bg":"#1f1520","panel":"#281a29","panelAlt":"#332034","border":"#52384f","text":"#f6e6f0","muted":"#b092aa","good":"#9fd4b8","warn":"#e3b778","err":"#e0698a","primary":"#f6e6f0","onPrimary":"#1f1520"}})" ","
    R"({"name":"sunset","description":"warm orange, dim-room friendly","light":false,"colors":{"bg":"#1a1210","panel":"#221816","panelAlt":"#2e201b","border":"#553228","text":"#ffe9d6","muted":"#b78e79","good":"#a8d08d","warn":"#ffb454","err":"#ff7a5c","primary":"#ffe9d6","onPrimary":"#1a1210"}})" ","
    R"({"name":"solar","description":"light sand, solarized warmth","light":true,"colors":{"bg":"#fdf6e3","panel":"#f7eed6","panelAlt":"#efe3c6","border":"#cbbf9e","text":"#3f3a2c","muted":"#6f6754","good":"#3f7a4a","warn":"#a8761a","err":"#b04a3a","primary":"#3f3a2c","onPrimary":"#fdf6e3"}})" ","
    R"({"name":"ice","description":"light cool blue for daylight","light":true,"colors":{"bg":"#f2f6fb","panel":"#e7eef7","panelAlt":"#dbe6f2","border":"#b8c6d6","text":"#16202b","muted":"#4f6076","good":"#1e6b4a","warn":"#8a6d10","err":"#b13b3b","primary":"#16202b","onPrimary":"#f2f6fb"}})" ","
    R"({"name":"paper","description":"light warm neutral, like paper","light":true,"colors":{"bg":"#faf8f5","panel":"#f2efe9","panelAlt":"#e8e4dc","border":"#c9c2b6","text":"#2b2721","muted":"#5f594f","good":"#2f6b3f","warn":"#8a6d10","err":"#a83a2f","primary":"#2b2721","onPrimary":"#faf8f5"}})"
    "]\n";

// Fixture that runs the real binary with a private home and configuration directory, so the theme
// list cannot pick up anything from the machine's own setup; gtest builds a fresh fixture, and so
// a fresh temporary directory, for each test.
class FrameThemes : public ::testing::Test {
 protected:
  // Runs the binary with the given words and returns its status and both output streams; callers
  // pass only the command and its flags, never the configuration directory.
  ProcessResult trel(std::vector<std::string> args) {
    ProcessOptions o;
    // TERM and LANG are fixed, so a terminal that does or does not do colour or UTF-8 cannot
    // change what is printed.
    o.env = {{"HOME", tmp_.Path("home")}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
    // These variables are removed rather than set, because the binary's home, icon set, colour
    // switch or colour depth could otherwise come from the caller's environment and change the
    // output.
    o.unset = {"TESSARN_TREL_HOME", "TESSARN_TREL_ICONS", "XDG_CONFIG_HOME", "NO_COLOR", "COLORTERM"};
    // The configuration flag goes in front of every other word, so it precedes the subcommand like
    // the global flags in the cases below: {"frame", "--themes"} runs as {"-c", <tmp>/conf,
    // "frame", "--themes"}.
    args.insert(args.begin(), {"-c", tmp_.Path("conf")});
    return RunProcess(args, o);
  }
  // The configuration directory and HOME both live under this directory, which ties each run to
  // this test alone.
  TempDir tmp_{"trel-frame-themes"};
};

TEST_F(FrameThemes, PrintsTheListAndIgnoresTheOtherFlags) {
  // Each case asks for the list in a different way: plain, with a screen, with width, theme and
  // demo flags, with global flags before the subcommand, as a single-dash flag, or as
  // "--themes=true" next to "--live=false". Every one must print exactly the same bytes.
  const std::vector<std::vector<std::string>> cases = {
      {"frame", "--themes"},
      {"frame", "--themes", "--screen", "x"},
      {"frame", "-themes", "--width", "3", "--theme", "nord", "--demo"},
      {"--no-color", "frame", "--themes=true", "--live=false"},
      {"--icons", "ascii", "frame", "--themes"},
  };
  // Runs each case as its own process; nothing is carried from one run to the next except the
  // shared temporary directory.
  for (const auto& words : cases) {
    auto r = trel(words);
    // The last word of the case labels a failure, for example "--demo" for the third case.
    EXPECT_EQ(r.status, 0) << words.back() << r.Describe();
    // A whole-string comparison, so any change in record order, spacing, field order or the final
    // line feed fails the case.
    EXPECT_EQ(r.out, kThemes) << words.back();
    // Nothing may go to standard error, not even a warning about the flags the list ignores.
    EXPECT_EQ(r.err, "") << words.back();
  }
}

// With the theme list switched off explicitly, the demonstration frame is drawn instead of the
// list.
TEST_F(FrameThemes, ExplicitlyOffFallsBackToTheFrame) {
  auto r = trel({"frame", "--themes=false", "--demo"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  // rfind with a start position of 0 can only match at the very beginning, so this holds only when
  // the output starts with the header: 0 when it does, npos otherwise.
  EXPECT_EQ(r.out.rfind("  Tessarn  Trel v1.0.0", 0), 0u) << r.out;
}

}  // namespace
}  // namespace trel::testing
