#include "cli/output.hpp"

#include <fmt/format.h>

namespace trel::cli {

int Fail(Io& io, std::string_view text) {
  fmt::print(io.err, "error: {}\n", text);
  std::fflush(io.err);
  return 1;
}

int Fail(Io& io, const base::Error& err) { return Fail(io, err.text()); }

int NotAvailable(Io& io, std::string_view word) {
  return Fail(io, fmt::format("the {} command is not available yet in this build", word));
}

void PrintJSON(Io& io, const base::JsonWriter& value) {
  std::fwrite(value.str().data(), 1, value.str().size(), io.out);
  std::fputc('\n', io.out);
  std::fflush(io.out);
}

void Print(Io& io, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), io.out);
  std::fflush(io.out);
}

}  // namespace trel::cli
