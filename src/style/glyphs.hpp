// The two glyph sets (unicode and ascii), the process-wide active set and the
// whole-frame ASCII fallback.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace trel::style {

// One glyph set. The ascii set's marks are not all one cell wide ("ok",
// "..", "enter", "tab"): drawing code measures them.
struct Glyphs {
  std::string Name;
  std::string TL, TR, BL, BR;     // box corners
  std::string H, V;               // box edges
  std::string RailActive, RailIdle;
  std::string Cursor;             // selected-row mark
  std::string Prompt, SearchPrompt;
  std::string OK, Err, Warn;      // status marks
  std::string Left, Right, Up, Down;
  std::string Bullet, Dot;        // Dot: separator dot
  std::string Ellipsis;
  std::string Enter, Tab;         // key symbols
  std::string BarFull;            // full bar cell
  std::array<std::string, 8> BarPartial;  // partial bar steps 0..7
  std::array<std::string, 8> Spark;       // sparkline levels 0..7
};

// The built-in sets.
const Glyphs& UnicodeGlyphs();
const Glyphs& ASCIIGlyphs();

// Makes the set named by word active ("unicode", "ascii", "auto", ...) and
// returns its name.
std::string SetGlyphs(std::string_view word);
// Pins the choice, then SetGlyphs: for --icons and TESSARN_TREL_ICONS.
void ForceGlyphs(std::string_view word);
// SetGlyphs unless pinned: for the "icons" setting.
void ApplyGlyphSetting(std::string_view word);
// The active set.
const Glyphs& ActiveGlyphs();
// The active set's name ("unicode" or "ascii").
std::string ActiveGlyphsName();
// True once ForceGlyphs has run.
bool GlyphsPinned();

// What detection looks at; every value as read from the environment.
struct GlyphEnv {
  std::string Icons;    // TESSARN_TREL_ICONS
  std::string LcAll;    // LC_ALL
  std::string LcCtype;  // LC_CTYPE
  std::string Lang;     // LANG
  std::string Term;     // TERM
};
// The environment of this process.
GlyphEnv CurrentGlyphEnv();

// "unicode" or "ascii": the choice for "auto".
std::string DetectGlyphs(const GlyphEnv& env);
std::string DetectGlyphs();

// The name of the set a word selects under env ("unicode" or "ascii").
std::string GlyphSetFor(std::string_view word, const GlyphEnv& env);

// The first non-empty of LC_ALL, LC_CTYPE, LANG names a UTF-8 locale.
bool LocaleIsUTF8(const GlyphEnv& env);
// TERM names a terminal with a modern character set.
bool modernTerminal(std::string_view term);

// Every byte of s is below 0x80.
bool isASCII(std::string_view s);

// The frame with every non-ASCII character outside escape sequences replaced
// by its ASCII stand-in, or by one "?" per cell it takes (none for a
// zero-width one); an all-ASCII frame comes back untouched.
std::string ASCIIFallback(std::string frame);

}  // namespace trel::style
