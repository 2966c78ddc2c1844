// Waiting in tests for what must come.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace trel::testing {

using namespace std::chrono_literals;

// How long a test waits for what must come (a screen text, a file, a
// process gone) before it fails: generous, as a loaded machine may be slow;
// a test never passes by reaching it. A wait that tells "it stopped" from
// "it ran to its time-out" passes its own bound, a fraction of that time-out.
inline constexpr std::chrono::milliseconds kWait = 1min;

// Polls pred until it holds (true) or `within` has passed (false).
inline bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds within = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(40ms);
  }
  return true;
}

}  // namespace trel::testing
