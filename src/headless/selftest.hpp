#pragma once
// Checks of the interface that need no terminal: the self-test renders every
// screen and drives a few keys through the real dispatch; the benchmark
// times the hot paths (line parsing, frame rendering) and reads the
// process's memory. Both run on the demonstration store in a temporary
// directory, so the user's configuration directory is only read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/store.hpp"
#include "sshx/types.hpp"

namespace trel::tui {

class App;

// The report so far and the first failed check, absent when all passed.
struct SelfTestResult {
  std::string report;
  std::optional<base::Error> err;
};
// The store is the one the program opened; the App is built on the
// demonstration store (or on this one when no temporary directory can be
// made).
[[nodiscard]] SelfTestResult SelfTest(config::Store& store);
// The checks themselves, on an App already sized, marked ready and given
// its snapshot; it is left on the last screen drawn, 80 by 24.
[[nodiscard]] SelfTestResult SelfTest(App& app);

// The benchmark report; never fails (a failed reload is a line of it).
[[nodiscard]] std::string Bench(config::Store& store);

// The note after a screen's widths: rows wider or narrower than the width.
[[nodiscard]] std::string widthNote(int wider, int narrower, int rows, int width);

// The VmRSS and VmHWM values ("12345 kB"), both empty when the file cannot
// be read.
struct RSS {
  std::string rss;
  std::string peak;
};
[[nodiscard]] RSS procRSS();
[[nodiscard]] RSS procRSS(const std::string& statusPath);

// A session line stamped now: the text without escapes and its styled runs.
[[nodiscard]] sshx::Line makeBenchLine(std::string_view text);

// "1023 B", "1.0 KB", "1.5 MB", "2.0 GB", "1.0 TB".
[[nodiscard]] std::string humanBytes(uint64_t n);

}  // namespace trel::tui
