// ANSI escape sequences in device output: escape-free text for searching and
// logs, styled runs for drawing. Colours are resolved when a line is parsed,
// through the process-wide 16-colour table of style the active theme replaces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "style/runs.hpp"

namespace trel::style {

// The styled runs of text; every escape sequence and control byte but TAB
// is gone from their texts. An empty text gives no runs.
[[nodiscard]] std::vector<Segment> ParseANSI(std::string_view text);
// The text without escape sequences and control bytes (TAB kept).
[[nodiscard]] std::string StripANSI(std::string_view text);
// True when the text has nothing to strip: StripANSI gives it back unchanged
// and ParseANSI gives one run of it in the default style. Most device lines
// are like that, so they skip the parse.
[[nodiscard]] bool IsPlainANSI(std::string_view text);

}  // namespace trel::style
