// Whether a received line is a device's command prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sshx/types.hpp"

namespace trel::sshx {

// True when line (trailing blanks and tabs ignored, at most 120 bytes) is a
// prompt: by the device's own pattern when it is set, valid and matches
// anywhere in the line, else by the built-in patterns. An invalid device
// pattern is ignored.
[[nodiscard]] bool IsPrompt(std::string_view line, std::string_view devicePattern);

// Whether the device's own pattern matches the line (trailing blanks and
// tabs ignored, at most 120 bytes); nullopt when there is no pattern or it
// does not compile.
[[nodiscard]] std::optional<bool> MatchesDevicePattern(std::string_view line, std::string_view devicePattern);

// The shapes a prompt takes on the last, unfinished line: the built-in
// patterns, and the system views and names the built-ins cannot see
// ("[~HUAWEI]", "[HPE-5130-EI]", "ERS-4850GTS-PWR+#", "* X440G2.2 #").
// Only safe on a line the device left without its line break.
[[nodiscard]] bool PromptShape(std::string_view line);

// The device's prompt as a command run learns it: the line that ends a
// command is the prompt seen before it or the same host's prompt in
// another mode ("R1#", "R1(config-if)#"; "<HUAWEI>", "[~HUAWEI-Gi0/0/1]"),
// or the last user@host prompt with its host renamed, the user and place
// the same ("root@old:~#", "root@new:~#").
// Only a line the device left without its line break is a prompt; a
// device pattern, when set, is the only test.
class PromptWatch {
 public:
  explicit PromptWatch(std::string devicePattern = {});

  // Whether the line is the device's prompt. Before any prompt is known,
  // any line of a prompt's shape is.
  [[nodiscard]] bool Is(const Line& line) const;
  [[nodiscard]] bool Is(std::string_view raw, bool complete) const;
  // Remembers the prompt a line showed: the first one's host counts, until
  // a prompt shows the host renamed; the last one's text around its host
  // tells a renamed host.
  void Learn(std::string_view raw);
  [[nodiscard]] bool Known() const { return known_; }
  // Whether the device echoes what is typed; a command that came back
  // without its echo tells that it does not.
  [[nodiscard]] bool Echoes() const { return echoes_; }
  void NoEcho() { echoes_ = false; }
  [[nodiscard]] const std::string& Pattern() const { return pattern_; }

 private:
  std::string pattern_;
  bool usePattern_ = false;  // set, and it compiles
  bool known_ = false;
  bool echoes_ = true;
  std::string host_;    // the host part of the known prompt
  std::string prompt_;  // the known prompt, trimmed (for a prompt without a host)
  std::string lastBefore_, lastAfter_;  // the last prompt's text around its host
};

}  // namespace trel::sshx
