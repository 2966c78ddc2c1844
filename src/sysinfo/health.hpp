// Health findings of a host sample and the decoding of the board
// firmware's throttle word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trel::sysinfo {

// One judgement: Level is "ok", "warn" or "crit" (ordered so).
struct Finding {
  std::string Level;
  std::string Text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The worst level and the findings in the order the rules added them.
struct HealthReport {
  std::string Level;
  std::vector<Finding> Findings;
};

// One bit of the throttle word: Now is true for conditions that hold at
// present, false for the ones that only occurred since boot.
struct ThrottleBit {
  unsigned Bit = 0;
  bool Now = false;
  std::string Lbl;
};

// The known bits set in word, in table order (bits 0-3, then 16-19).
[[nodiscard]] std::vector<ThrottleBit> DecodeThrottle(uint64_t word);

}  // namespace trel::sysinfo
