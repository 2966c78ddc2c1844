// %q quoting of texts: the one form every message uses to show a text that
// may hold anything, and the rule for showing outside text on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace trel::base {

// s in double quotes: `"` and `\` backslashed; \a \b \f \n \r \t \v; other
// control bytes and DEL as \xNN; invalid UTF-8 bytes as \xNN; runes that are
// not printable (spaces other than U+0020, formats, private use, unassigned)
// as \uXXXX or \UXXXXXXXX; printable non-ASCII kept as UTF-8.
std::string Quote(std::string_view s);

// Appends Quote(s) to out.
void AppendQuote(std::string& out, std::string_view s);

// True for the printable runes: letters, marks, numbers, punctuation,
// symbols and U+0020 (no other space, no format or private-use rune).
bool IsPrintRune(char32_t r);

// True when s holds a control character (C0 controls, tabs and line feeds
// included, DEL, the C1 range U+0080-U+009F) or a byte that is not UTF-8:
// text that could steer a terminal or break a one-line row.
bool HasControl(std::string_view s);

// Outside text (stored names, a peer's reply) for a terminal: s itself, or
// Quote(s) when it has a control character, so it shows without one.
std::string QuoteIfControl(std::string_view s);

}  // namespace trel::base
