// The two glyph sets (unicode and ascii), the process-wide active set and the
// whole-frame ASCII fallback.
#pragma once

#include <string>
#include <string_view>

namespace trel::style {

struct Glyphs;  // every field of a set; defined with the sets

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

}  // namespace trel::style
