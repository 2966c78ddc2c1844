// The pieces of the collector script that the in-process collector of this
// machine runs through sh: the parts only a program answers.
#pragma once

#include <string_view>

namespace trel::sysinfo {

struct CollectorPieces {
  std::string_view Record;    // defines r NAME TEXT, the record printer
  std::string_view Board;     // the board firmware's readings (vcgencmd)
  std::string_view Wireless;  // the link report of the interface named by $i
  std::string_view Services;  // the systemd units
};

[[nodiscard]] CollectorPieces collectorPieces();

}  // namespace trel::sysinfo
