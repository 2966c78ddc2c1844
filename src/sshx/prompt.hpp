// Whether a received line is a device's command prompt.
#pragma once

#include <string_view>

namespace trel::sshx {

// True when line (trailing blanks and tabs ignored, at most 120 bytes) is a
// prompt: by the device's own pattern when it is set, valid and matches
// anywhere in the line, else by the built-in patterns. An invalid device
// pattern is ignored.
[[nodiscard]] bool IsPrompt(std::string_view line, std::string_view devicePattern);

}  // namespace trel::sshx
