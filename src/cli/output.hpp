// What every sub-command shares: failure reports and JSON lines.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "cli/commands.hpp"

namespace trel::cli {

// Text on the error stream, flushed. An error stream that cannot be written
// (closed, full, its reader gone) loses the text and nothing is thrown, so
// a failure report can never become a crash.
void PrintErr(Io& io, std::string_view text);
// "error: TEXT\n" on the error stream; returns the exit status 1.
int Fail(Io& io, const base::Error& err);
int Fail(Io& io, std::string_view text);
// One compact JSON value and a newline on standard output, flushed.
void PrintJSON(Io& io, const base::JsonWriter& value);
// Writes text to standard output and flushes, so a pipe sees it at once.
// A failed write or flush is kept in io.out_errno and FinishOutput reports
// it; nothing more is written after it, so no output goes out with a hole.
// Returns false once output has failed.
bool Print(Io& io, std::string_view text);

// Outside text (what a device or host sent) for the stream f: when f is a
// terminal, without escape sequences and control characters (line feeds
// and tabs kept), as `ls` shows names, so a device cannot steer the user's
// terminal; for a pipe or a file the bytes as they came, which scripts
// rely on.
std::string ForStream(std::FILE* f, std::string_view text);
// Print of outside text: ForStream(io.out, text).
bool PrintOutside(Io& io, std::string_view text);

// The exit status of a command whose status was `status`, once its output
// is flushed: output that did not reach standard output is a failure
// ("error: write standard output: …", status 1 in place of 0). A reader
// that went away (a closed pipe) gets no message: nobody would read it.
int FinishOutput(Io& io, int status);

}  // namespace trel::cli
