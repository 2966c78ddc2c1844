/*
 * Builds the lower-case errno text and the Error that carries it, mapping ENOENT and ETIMEDOUT
 * onto the ErrorKinds that callers test for.
 */
#include "base/result.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace trel::base {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // glibc capitalises; the texts users see elsewhere in the tool are lower case.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    // A text whose first two letters are both capitals keeps them, so an acronym is left alone,
    // while "No such file" becomes "no such file".
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error Error::FromErrno(std::string_view context, int err) {
  const ErrorKind kind = err == ENOENT      ? ErrorKind::kNotExist
                         : err == ETIMEDOUT ? ErrorKind::kTimeout
                                            : ErrorKind::kGeneric;
  // An empty context gives the errno text alone, with no leading ": ".
  std::string text = context.empty() ? ErrnoText(err) : fmt::format("{}: {}", context, ErrnoText(err));
  return Error(std::move(text), kind, err);
}

}  // namespace trel::base
