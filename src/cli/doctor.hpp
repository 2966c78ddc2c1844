// The doctor's checks that tests drive on their own.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/platform.hpp"
#include "sshx/local.hpp"

namespace trel::cli {

inline constexpr std::string_view kDoctorVersion = base::kVersion;

// "fail" when the path cannot be examined or is no directory, "warn" when a
// group or other permission bit is set, else "ok".
std::string dirStatus(const std::string& path);
// " — cannot be read", the open-mode note, or empty.
std::string configDirNote(const std::string& path);
// The first non-blank line of text, trimmed.
std::string firstLineOf(std::string_view text);
// Opens the local shell, asks it to echo a marker and waits at most `wait`
// for the answer; nullopt on success, else the reason. The shell is closed
// on every way out.
std::optional<std::string> probeLocalShell(const sshx::LocalOptions& opts, std::chrono::nanoseconds wait);

}  // namespace trel::cli
