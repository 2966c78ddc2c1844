// Every default, size and bound of the configuration store in one place:
// the file names of the directory, the settings' defaults and the limits of
// what is read and kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace trel::config {

// The directory's files.
inline constexpr std::string_view kDataFileName = "data.json";
inline constexpr std::string_view kKeyFileName = "key";
inline constexpr std::string_view kLogDirName = "logs";

// The document's version; a stored 0 reads as this one.
inline constexpr int kDocVersion = 2;

// Settings defaults. A number below 1 and an empty text of these settings
// do not mean anything useful, so loading and SetSettings put the default
// back in their place; every reader of the settings can rely on that.
inline constexpr std::string_view kDefaultTheme = "dark";
inline constexpr int kDefaultBufferLines = 4000;
inline constexpr int kDefaultTimeoutSec = 20;
inline constexpr int kDefaultConcurrency = 4;
inline constexpr int kDefaultMaxHistory = 500;
inline constexpr std::string_view kDefaultIcons = "auto";
inline constexpr std::string_view kDefaultColor = "auto";
inline constexpr int kDefaultRefreshSec = 3;
inline constexpr std::string_view kDefaultMonitor = "local";

// A history entry keeps at most this much output, then a note saying so.
inline constexpr size_t kMaxHistoryOutput = 8192;
inline constexpr std::string_view kHistoryTruncatedNote = "\n… output truncated for the history log";

// Bounds of what start-up reads: a full history (500 entries of 8 KB) is
// about 4 MB, so 64 MiB leaves room while a link to an endless device
// cannot exhaust memory; the key file holds 44 characters.
inline constexpr size_t kMaxDataFileBytes = size_t{64} << 20;
inline constexpr size_t kMaxKeyFileBytes = 4096;

// How long a change waits for another process to let go of the directory
// lock before it gives up and says who holds it: far longer than any save
// takes, even of a large file on a slow card, and short enough that a
// stopped or stuck holder is reported rather than waited for.
inline constexpr std::chrono::milliseconds kDirLockWait{10'000};

}  // namespace trel::config
