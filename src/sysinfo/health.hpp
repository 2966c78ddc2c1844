// Health findings of a host sample and the decoding of the board
// firmware's throttle word.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trel::sysinfo {

// How bad a judgement is, in order.
enum class Severity { OK, Warn, Crit };
// "ok", "warn" or "crit": the word the status output and the metrics log write.
[[nodiscard]] std::string_view SeverityWord(Severity s);

// One judgement.
struct Finding {
  Severity Level = Severity::OK;
  std::string Text;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The worst level and the findings in the order the rules added them.
struct HealthReport {
  Severity Level = Severity::OK;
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
