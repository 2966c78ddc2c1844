// What every sub-command shares: failure reports and JSON lines.
#pragma once

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/commands.hpp"

namespace trel::cli {

// "error: TEXT\n" on the error stream; returns the exit status 1.
int Fail(Io& io, const base::Error& err);
int Fail(Io& io, std::string_view text);
// For command words whose work has not been built yet.
int NotAvailable(Io& io, std::string_view word);
// One compact JSON value and a newline on standard output, flushed.
void PrintJSON(Io& io, const base::JsonWriter& value);
// Writes text to standard output and flushes, so a pipe sees it at once.
void Print(Io& io, std::string_view text);

}  // namespace trel::cli
