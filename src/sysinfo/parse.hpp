// The parser of the collector script's output.
#pragma once

#include <memory>
#include <string_view>

#include "sysinfo/snapshot.hpp"

namespace trel::sysinfo {

// A new snapshot from the collector output; never fails: malformed lines
// give no record or zero values, unknown keys are skipped.
[[nodiscard]] std::shared_ptr<Snapshot> parseSnapshot(std::string_view text);

// The trimmed text as a decimal number, 0 when it does not parse, is not
// finite or is out of range; never depends on the locale.
[[nodiscard]] double parseFloat(std::string_view s);

}  // namespace trel::sysinfo
