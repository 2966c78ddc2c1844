/*
 * Checks the two built-in glyph sets field by field, the choice between them from a setting word
 * and the locale and terminal environment, the rewrite of Unicode output into ASCII, and the
 * process-wide active set. Expected glyphs are spelled as code points through `utf8`, so each
 * table row states one exact string. The pinning test changes global state that later tests in the
 * same binary will see.
 */
#include "style/glyphs.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace trel::style {
namespace {

// Encodes one code point with base::AppendRune into a fresh string, so tables can give expected
// glyphs by number rather than as literal bytes.
std::string utf8(char32_t r) {
  std::string s;
  base::AppendRune(s, r);
  return s;
}

// Both sets are checked against one table, and the field name streamed into each expectation
// identifies the row that failed.
TEST(GlyphSets, EveryField) {
  const Glyphs& u = UnicodeGlyphs();
  const Glyphs& a = ASCIIGlyphs();
  // The two string members are references into the sets returned by UnicodeGlyphs and ASCIIGlyphs,
  // so the table compares the live fields and not copies made by the test.
  struct Field {
    const char* name;
    const std::string& uni;
    const std::string& ascii;
    std::string wantUni;
    std::string wantASCII;
  };
  const std::vector<Field> fields = {
      {"Name", u.Name, a.Name, "unicode", "ascii"},
      {"TL", u.TL, a.TL, utf8(0x256D), "+"},
      {"TR", u.TR, a.TR, utf8(0x256E), "+"},
      {"BL", u.BL, a.BL, utf8(0x2570), "+"},
      {"BR", u.BR, a.BR, utf8(0x256F), "+"},
      {"H", u.H, a.H, utf8(0x2500), "-"},
      {"V", u.V, a.V, utf8(0x2502), "|"},
      {"RailActive", u.RailActive, a.RailActive, utf8(0x258C), ">"},
      {"RailIdle", u.RailIdle, a.RailIdle, utf8(0x2502), "|"},
      {"Cursor", u.Cursor, a.Cursor, utf8(0x25B8), ">"},
      {"Prompt", u.Prompt, a.Prompt, utf8(0x276F), "$"},
      {"SearchPrompt", u.SearchPrompt, a.SearchPrompt, "/", "/"},
      {"OK", u.OK, a.OK, utf8(0x2713), "ok"},
      {"Err", u.Err, a.Err, utf8(0x2717), "x"},
      {"Warn", u.Warn, a.Warn, "!", "!"},
      {"Left", u.Left, a.Left, utf8(0x2039), "<"},
      {"Right", u.Right, a.Right, utf8(0x203A), ">"},
      {"Up", u.Up, a.Up, utf8(0x25B2), "^"},
      {"Down", u.Down, a.Down, utf8(0x25BC), "v"},
      {"Bullet", u.Bullet, a.Bullet, utf8(0x2022), "*"},
      {"Dot", u.Dot, a.Dot, utf8(0x00B7), "."},
      {"Ellipsis", u.Ellipsis, a.Ellipsis, utf8(0x2026), ".."},
      {"Enter", u.Enter, a.Enter, utf8(0x21B5), "enter"},
      {"Tab", u.Tab, a.Tab, utf8(0x21E5), "tab"},
      {"BarFull", u.BarFull, a.BarFull, utf8(0x2588), "#"},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.uni, f.wantUni) << f.name;
    EXPECT_EQ(f.ascii, f.wantASCII) << f.name;
  }
  // Index 0 of BarPartial is the empty string, the partial cell for no fill; the Unicode entries
  // then run down from 0x258F to 0x2589 as the fill grows.
  const std::array<std::string, 8> barU = {"",           utf8(0x258F), utf8(0x258E), utf8(0x258D),
                                           utf8(0x258C), utf8(0x258B), utf8(0x258A), utf8(0x2589)};
  const std::array<std::string, 8> barA = {"", "-", "-", "=", "=", "+", "+", "*"};
  std::array<std::string, 8> sparkU;
  // The Unicode spark levels are eight consecutive code points from 0x2581, so i = 3 gives 0x2584.
  for (int i = 0; i < 8; ++i) sparkU[static_cast<size_t>(i)] = utf8(0x2581 + static_cast<char32_t>(i));
  const std::array<std::string, 8> sparkA = {".", ":", "-", "=", "+", "*", "#", "@"};
  EXPECT_EQ(u.BarPartial, barU);
  EXPECT_EQ(a.BarPartial, barA);
  EXPECT_EQ(u.Spark, sparkU);
  EXPECT_EQ(a.Spark, sparkA);
}

// Only Lang and Term are set; LcAll, LcCtype and Icons keep their defaults, and each case that
// needs them sets them afterwards.
GlyphEnv env(std::string lang, std::string term) {
  GlyphEnv e;
  e.Lang = std::move(lang);
  e.Term = std::move(term);
  return e;
}

// An explicit word decides by itself, whatever the environment; it is trimmed and compared without
// case ("  UNICODE ", "Utf-8"). "auto", the empty word and an unknown word fall back to detection
// from the environment.
TEST(GlyphChoice, Words) {
  struct Case {
    std::string word;
    GlyphEnv env;
    std::string want;
  };
  // LANG alone would give unicode here, but a non-empty LcAll of "POSIX" comes first and gives
  // ascii.
  GlyphEnv posix = env("en_US.UTF-8", "xterm-256color");
  posix.LcAll = "POSIX";
  // LANG is "C", but LcCtype names a UTF-8 locale and is consulted before LANG, so detection
  // yields unicode.
  GlyphEnv ctype = env("C", "xterm");
  ctype.LcCtype = "C.utf8";
  // An Icons value is trimmed and case-folded like a word, so "  Plain " forces ascii even in an
  // environment that would otherwise detect unicode.
  GlyphEnv iconsASCII = env("en_GB.UTF-8", "xterm-256color");
  iconsASCII.Icons = "  Plain ";
  GlyphEnv iconsUni = env("C", "linux");
  iconsUni.Icons = "UTF-8";
  // "full" is accepted as an explicit word but not as an Icons value, so detection continues and
  // LANG=C gives ascii. In the same way, "vt100" below leaves the UTF-8 xterm at unicode.
  GlyphEnv iconsFull = env("C", "xterm");
  iconsFull.Icons = "full";
  GlyphEnv iconsVT = env("en_GB.UTF-8", "xterm");
  iconsVT.Icons = "vt100";
  const GlyphEnv modern = env("en_GB.UTF-8", "xterm-256color");
  const std::vector<Case> cases = {
      {"  UNICODE ", env("C", "linux"), "unicode"},
      {"full", env("C", "linux"), "unicode"},
      {"utf8", env("C", "linux"), "unicode"},
      {"Utf-8", env("C", "linux"), "unicode"},
      {"vt100", modern, "ascii"},
      {"safe", modern, "ascii"},
      {"ASCII", modern, "ascii"},
      {"plain", modern, "ascii"},
      {"auto", modern, "unicode"},
      {"", modern, "unicode"},
      {"whatever", modern, "unicode"},
      {"auto", env("en_GB.UTF-8", "linux"), "ascii"},
      {"auto", env("en_GB.UTF-8", "vt220"), "ascii"},
      {"auto", env("en_GB.ISO-8859-1", "xterm"), "ascii"},
      {"auto", env("", "xterm"), "ascii"},
      {"auto", posix, "ascii"},  // the first non-empty variable decides
      {"auto", ctype, "unicode"},
      {"auto", iconsASCII, "ascii"},
      {"auto", iconsUni, "unicode"},
      {"auto", iconsFull, "ascii"},  // "full" is not a detection word
      {"auto", iconsVT, "unicode"},  // nor is "vt100"
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphSetFor(c.word, c.env), c.want)
        << "word '" << c.word << "' LANG=" << c.env.Lang << " TERM=" << c.env.Term
        << " ICONS=" << c.env.Icons;
  }
}

// Terminal names are trimmed and case-folded (" Screen " is modern, "VT220" is not); blank, dumb,
// console and old hardware terminal names are not.
TEST(GlyphChoice, ModernTerminal) {
  for (const char* t : {"xterm", "xterm-256color", " Screen ", "tmux-256color", "alacritty",
                        "rxvt-unicode"}) {
    EXPECT_TRUE(modernTerminal(t)) << t;
  }
  for (const char* t : {"", "  ", "dumb", "linux", "console", "unknown", "vt100", "VT220", "ansi",
                        "ansi.sys", "sun-color", "wyse60"}) {
    EXPECT_FALSE(modernTerminal(t)) << t;
  }
}

// Each code point is wrapped in brackets to show that the rewrite replaces only that one character
// and copies its neighbours unchanged.
TEST(ASCIIFallback, ReplacementTable) {
  const std::vector<std::pair<std::string, std::vector<char32_t>>> table = {
      {".", {0x00B7, 0x258F, 0x2581}},
      {"*", {0x2022, 0x2605, 0x2606, 0x2586, 0x25CF}},
      {"-", {0x2014, 0x2013, 0x2500, 0x2583, 0x25AA, 0x25AB}},
      {"..", {0x2026}},
      {">", {0x25B8, 0x25BA, 0x203A, 0x21B5, 0x21E5, 0x2192}},
      {"<", {0x25C2, 0x2039, 0x2190}},
      {"$", {0x276F}},
      {"^", {0x2191}},
      {"v", {0x2193, 0x2713, 0x2714}},
      {"|", {0x2502}},
      {"+", {0x252C, 0x2534, 0x251C, 0x2524, 0x2585, 0x256D, 0x256E, 0x2570, 0x256F, 0x250C,
             0x2510, 0x2514, 0x2518, 0x25C6, 0x25C7}},
      {" ", {0x00B0}},
      {"x", {0x00D7, 0x2717, 0x2718}},
      {"~", {0x2248}},
      {">=", {0x2265}},
      {"<=", {0x2264}},
      {"!=", {0x2260}},
      {"#", {0x2588, 0x2589, 0x258C, 0x2587, 0x25A0}},
      {"%", {0x258A, 0x258B, 0x258D}},
      {"=", {0x258E, 0x2584}},
      {":", {0x2582}},
      {"o", {0x25A1, 0x25CB}},
  };
  // The table lists 66 code points in all, so a set size of 66 proves that no code point appears
  // under two replacements.
  std::set<char32_t> seen;
  for (const auto& [want, runes] : table) {
    for (char32_t r : runes) {
      seen.insert(r);
      EXPECT_EQ(ASCIIFallback("[" + utf8(r) + "]"), "[" + want + "]") << std::hex << static_cast<uint32_t>(r);
    }
  }
  EXPECT_EQ(seen.size(), 66u);
  // The unicode set drawn through the rewrite is plain ASCII.
  const Glyphs& u = UnicodeGlyphs();
  // Name, RailIdle, SearchPrompt and Warn are left out: RailIdle equals V, and the other three are
  // already ASCII in the Unicode set.
  std::string all = u.TL + u.TR + u.BL + u.BR + u.H + u.V + u.RailActive + u.Cursor + u.Prompt +
                    u.OK + u.Err + u.Left + u.Right + u.Up + u.Down + u.Bullet + u.Dot +
                    u.Ellipsis + u.Enter + u.Tab + u.BarFull;
  for (const auto& s : u.BarPartial) all += s;
  for (const auto& s : u.Spark) all += s;
  EXPECT_TRUE(isASCII(ASCIIFallback(all)));
}

// Characters outside the replacement table become one "?" per display cell, or a blank for the
// degree sign. Zero-width and combining marks are dropped, and each undecodable byte gives its own
// "?". Escape sequences are copied byte for byte, even when they contain non-ASCII text.
TEST(ASCIIFallback, Frames) {
  struct Case {
    std::string name;
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"degree sign is a blank", "temp 48\u00b0C", "temp 48 C"},
      {"accented letter", "caf\u00e9", "caf?"},
      // One "?" per cell, so a row keeps its width.
      {"wide characters", "|\u65e5\u672c|", "|????|"},
      {"combining mark", "|e\u0301|", "|e|"},
      {"zero-width space and joiner", "|a\u200bb\u200dc|", "|abc|"},
      {"wide emoji", "|\U0001F600|", "|??|"},
      {"replacement character", "\xef\xbf\xbd", "?"},
      {"undecodable bytes one by one", "a\xff\xfe" "b", "a??b"},
      {"truncated sequence", "a\xe2\x94", "a??"},
      {"colours pass unchanged", "\x1b[38;2;1;2;3m\u2502 up\x1b[0m", "\x1b[38;2;1;2;3m| up\x1b[0m"},
      {"csi bytes are copied to the final byte", "\x1b[1\u00b0m\u2500", "\x1b[1\u00b0m-"},
      {"csi to the end", "\u2500\x1b[12", "-\x1b[12"},
      {"osc ended by BEL", "\x1b]0;t\u00eftle\a\u2502", "\x1b]0;t\u00eftle\a|"},
      {"osc ended by ESC backslash", "\x1b]8;;http://h/\u00e9\x1b\\link\x1b]8;;\x1b\\\u2026",
       "\x1b]8;;http://h/\u00e9\x1b\\link\x1b]8;;\x1b\\.."},
      {"ESC and a byte", "\x1b" "7\u2022\x1b" "8", "\x1b" "7*\x1b" "8"},
      {"lone ESC at the end", "\u2713\x1b", "v\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ASCIIFallback(c.in), c.want) << c.name;
}

// When the input is already ASCII, the string moved in comes back with the same buffer, so an
// ASCII frame costs no copy.
TEST(ASCIIFallback, ASCIIFrameIsTheSameString) {
  std::string frame = "+----------------------+\n| \x1b[1mplain ascii frame\x1b[0m |\n";
  const char* data = frame.data();
  std::string out = ASCIIFallback(std::move(frame));
  // Comparing data pointers, and not only contents, is what shows that the buffer was passed
  // through rather than rebuilt.
  EXPECT_EQ(out.data(), data);
  EXPECT_TRUE(isASCII(out));
  EXPECT_FALSE(isASCII("\u00b7"));
  // The empty string counts as ASCII.
  EXPECT_TRUE(isASCII(""));
}

// The pin is process-wide and cannot be undone, so one test covers it all.
TEST(GlyphState, SettingIsIgnoredOncePinned) {
  // SetGlyphs returns the name of the set it chose, here the canonical name for the word it was
  // given.
  EXPECT_EQ(SetGlyphs("ascii"), "ascii");
  EXPECT_EQ(ActiveGlyphsName(), "ascii");
  EXPECT_EQ(ActiveGlyphs().TL, "+");
  // Before any pin, ApplyGlyphSetting replaces the active set.
  ApplyGlyphSetting("unicode");
  EXPECT_EQ(ActiveGlyphsName(), "unicode");
  EXPECT_FALSE(GlyphsPinned());

  // ForceGlyphs maps "plain" to the ascii set and pins it for the rest of the process.
  ForceGlyphs("plain");
  EXPECT_TRUE(GlyphsPinned());
  EXPECT_EQ(ActiveGlyphsName(), "ascii");
  // While pinned, a setting is ignored, so the active set stays ascii.
  ApplyGlyphSetting("unicode");
  EXPECT_EQ(ActiveGlyphsName(), "ascii");
  EXPECT_EQ(ActiveGlyphs().Ellipsis, "..");
  // An explicit choice still works while pinned.
  EXPECT_EQ(SetGlyphs(" Full "), "unicode");
  // The rounded corner of the Unicode set confirms that the explicit SetGlyphs(" Full ") replaced
  // the pinned set.
  EXPECT_EQ(ActiveGlyphs().TL, "\u256d");
}

}  // namespace
}  // namespace trel::style
