// The metrics log: one compact JSON object per sample and line, appended
// for outside tools to chart the host; never read back by the program.
#pragma once

#include <string>

#include "base/result.hpp"
#include "sysinfo/snapshot.hpp"

namespace trel::sysinfo {

// Appends the line of the snapshot to the file at path, creating missing
// directories (0700) and the file (0600). The line goes out in one
// append-mode write, so lines of several writers never interleave. An
// empty path or a null snapshot does nothing.
[[nodiscard]] base::Status AppendMetricsLog(const std::string& path, const Snapshot* snap);

// The JSON object of one line, without its line feed.
[[nodiscard]] std::string metricLine(const Snapshot& snap);

}  // namespace trel::sysinfo
