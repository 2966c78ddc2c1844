#include "cli/output.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <string>

namespace trel::cli {

int Fail(Io& io, std::string_view text) {
  fmt::print(io.err, "error: {}\n", text);
  std::fflush(io.err);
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
  errno = 0;
  const bool ok = std::fwrite(text.data(), 1, text.size(), io.out) == text.size() &&
                  std::fflush(io.out) == 0;
  if (!ok) io.out_errno = errno != 0 ? errno : EIO;
  return ok;
}

int FinishOutput(Io& io, int status) {
  if (io.out_errno == 0) {
    errno = 0;
    if (std::fflush(io.out) != 0 || std::ferror(io.out) != 0) io.out_errno = errno != 0 ? errno : EIO;
  }
  if (io.out_errno == 0) return status;
  if (io.out_errno != EPIPE) Fail(io, "write standard output: " + base::ErrnoText(io.out_errno));
  return status == 0 ? 1 : status;
}

}  // namespace trel::cli
