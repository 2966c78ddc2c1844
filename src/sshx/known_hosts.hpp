// The record of SSH host keys the program has accepted (trust on first use).
#pragma once

#include <string>

namespace trel::sshx {

// The file used when SetKnownHostsFile was never called: "known_hosts" in the
// default configuration directory.
[[nodiscard]] std::string defaultKnownHostsFile();

}  // namespace trel::sshx
