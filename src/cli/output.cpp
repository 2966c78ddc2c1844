/*
 * Handles writes to standard output and the error stream for every sub-command. Print and
 * PrintJSON share one path that stops writing after the first failure and saves its errno in
 * io.out_errno. FinishOutput, run once at the end, turns that saved failure into the exit status.
 * ForStream filters outside text only when the stream is a terminal.
 */
#include "cli/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "style/ansi.hpp"
#include "base/plaintext.hpp"

namespace trel::cli {

void PrintErr(Io& io, std::string_view text) {
  // Nothing here may throw: this is what the last-resort handler calls too.
  std::fwrite(text.data(), 1, text.size(), io.err);
  std::fflush(io.err);
}

int Fail(Io& io, std::string_view text) {
  std::string line;
  // The extra 8 bytes make room for "error: " and the trailing newline.
  line.reserve(text.size() + 8);
  line += "error: ";
  line += text;
  line += '\n';
  PrintErr(io, line);
  return 1;
}

int Fail(Io& io, const base::Error& err) { return Fail(io, err.text()); }

void PrintJSON(Io& io, const base::JsonWriter& value) {
  std::string line;
  line.reserve(value.str().size() + 1);
  line += value.str();
  line += '\n';
  Print(io, line);
}

bool Print(Io& io, std::string_view text) {
  if (io.out_errno != 0) return false;
  // Cleared first so that a failure which leaves errno at 0 is saved as EIO; a saved 0 would read
  // as no failure.
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), io.out) == text.size() &&
                  std::fflush(io.out) == 0;
  if (!ok) io.out_errno = errno != 0 ? errno : EIO;
  return ok;
}

std::string ForStream(std::FILE* f, std::string_view text) {
  if (f == nullptr || isatty(fileno(f)) != 1) return std::string(text);
  // The plain-text filter drops line feeds too, so it runs line by line.
  const std::string stripped = style::StripANSI(text);
  std::string out;
  out.reserve(stripped.size());
  std::string_view rest = stripped;
  for (;;) {
    const size_t nl = rest.find('\n');
    // When no line feed is left, npos takes the rest of the text, and the loop ends after that
    // piece.
    out += base::PlainText(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  return out;
}

bool PrintOutside(Io& io, std::string_view text) { return Print(io, ForStream(io.out, text)); }

int FinishOutput(Io& io, int status) {
  if (io.out_errno == 0) {
    errno = 0;
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) io.out_errno = errno != 0 ? errno : EIO;
  }
  if (io.out_errno == 0) return status;
  if (io.out_errno != EPIPE) Fail(io, "write standard output: " + base::ErrnoText(io.out_errno));
  // A status that is already non-zero is kept as it is; only 0 becomes 1.
  return status == 0 ? 1 : status;
}

}  // namespace trel::cli
