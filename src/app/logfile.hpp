#pragma once
// Files the screens write for the user: batch reports and history exports.
// They may hold commands with secrets in them and must never replace an
// earlier file, so each is created new, private, and checked to the end.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/time.hpp"

namespace trel::tui {

// The file-name form of a device or tool name for saved logs: no path
// separators, no colons, no spaces; "session" when nothing is left.
[[nodiscard]] std::string sanitize(std::string_view name);

// "YYYYMMDD-HHMMSS" of t in the local zone.
[[nodiscard]] std::string fileStamp(const base::Time& t);

// Creates dir (and its missing parents, mode 0700), then stem + ext in it
// with O_EXCL and mode 0600; when the name is taken, stem + "-2" + ext,
// "-3" and so on. Writes bytes, syncs and closes; any failure of these is the
// error (and the half-written file is removed). The path of the file.
[[nodiscard]] base::Result<std::string> writeNewLog(const std::string& dir, const std::string& stem,
                                                    const std::string& ext, std::string_view bytes);
// The same, the bytes made by `fill`, which hands them to the writer it is
// given piece by piece; its error is the error.
using LogWrite = std::function<base::Status(std::string_view)>;
[[nodiscard]] base::Result<std::string> writeNewLog(const std::string& dir, const std::string& stem,
                                                    const std::string& ext,
                                                    const std::function<base::Status(const LogWrite&)>& fill);

// Clock text of t in the zone t carries, with a strftime layout.
[[nodiscard]] std::string zoneTime(const base::Time& t, const char* layout);

}  // namespace trel::tui
