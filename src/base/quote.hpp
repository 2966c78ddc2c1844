// %q quoting of texts, byte for byte as Go's strconv.Quote writes it.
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

// True for the runes Go's unicode.IsPrint accepts: letters, marks, numbers,
// punctuation, symbols and U+0020.
bool IsPrintRune(char32_t r);

}  // namespace trel::base
