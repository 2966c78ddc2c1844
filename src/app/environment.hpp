// The machine the interface says it runs on: what the header, the shell
// banner and the settings show. The program reads it from this machine; the
// demonstration injects a fixed one, so no screen asks whether it is one.
#pragma once

#include <string>

namespace trel::tui {

struct Environment {
  std::string HostName;   // the shell's title and banner
  std::string OS;         // the banner's system words; empty: read at the banner
  std::string ConfigDir;  // the store directory shown
  std::string DataFile;   // the data file shown
  std::string Platform;   // the header's "os/arch"
};

}  // namespace trel::tui
