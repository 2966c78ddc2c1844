// Host text made safe for a terminal: what a host prints (unit
// descriptions, tool output) may hold escape sequences, and those must not
// reach the user's screen.
#pragma once

#include <string>
#include <string_view>

namespace trel::base {

// s without its control characters: C0 bytes other than the tab, DEL, and
// the C1 range U+0080-U+009F in its UTF-8 form, and a stray 0xC2 lead byte
// (one that could form a C1 control with a later byte). Everything else,
// other invalid UTF-8 included, is kept.
[[nodiscard]] std::string PlainText(std::string_view s);

}  // namespace trel::base
