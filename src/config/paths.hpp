// Path text rules of the store: joining cleans the result the way the
// written "logDir" and the messages naming files show it.
#pragma once

#include <string>
#include <string_view>

namespace trel::config {

// The shortest path naming the same file by lexical processing alone: one
// slash between elements, "." elements dropped, "x/.." pairs removed, ".."
// at the root dropped; "." for an empty result.
std::string CleanPath(std::string_view path);

// Non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(std::string_view dir, std::string_view name);

}  // namespace trel::config
