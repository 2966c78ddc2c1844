// The diagnostic tools run on the monitored host: a fixed table, the shell
// command of a tool and its checked argument, and the line stream it runs
// as.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

struct Tool {
  std::string ID;
  std::string Label;
  std::string Help;
  std::string ArgLabel;     // empty: the tool takes no argument
  std::string Placeholder;  // an example argument
  bool UseTargetArg = false;  // the argument defaults to the monitored device's host
  bool Slow = false;          // runs with kSlowToolTimeout

  // The monitored device's host when UseTargetArg is set and the target has
  // a device with a host, else empty.
  [[nodiscard]] std::string DefaultArg(const Target& target) const;
};


// The thirteen tools, in the order every list shows them.
[[nodiscard]] const std::vector<Tool>& Tools();

// The tool whose ID equals id exactly (letter case counts).
[[nodiscard]] std::optional<Tool> ToolByID(std::string_view id);

// A started tool: its stream and the command shown after "$ ". Err set
// without a command for an unknown tool or a refused argument; with the
// command when only the stream could not be opened.
struct ToolRun {
  std::shared_ptr<sysinfo::Stream> Stream;
  std::string Command;
  std::optional<base::Error> Err;
};

// Checks the argument, builds the command and starts it as a line stream:
// 90 s for a slow tool, otherwise the time-out (30 s when not positive).
// A stop of `stop` ends the stream as its Stop does (final error
// canceledError()).
[[nodiscard]] ToolRun ExecuteTool(const Target& target, std::string_view id, std::string_view arg,
                                  std::chrono::nanoseconds timeout, std::stop_token stop = {});

// The time-out a tool runs with: kSlowToolTimeout for a slow tool,
// otherwise the given one, or 30 s when it is not positive.
[[nodiscard]] std::chrono::nanoseconds toolTimeout(const Tool& tool, std::chrono::nanoseconds timeout);

// The shell command of the tool with its argument (trimmed first), or the
// reason the argument is refused. Every argument that reaches the command
// has passed its pattern or number check.
[[nodiscard]] base::Result<std::string> toolCommand(const Tool& tool, std::string_view arg);

// nullopt when the text is a host name or IPv4 address we accept:
// "enter a host or IP address", "%q is not a valid host name".
[[nodiscard]] std::optional<base::Error> validHost(std::string_view host);
// nullopt for three numbers 0-255 joined by dots (a /24 prefix):
// "%q is not a valid /24 prefix (use 192.168.1)", "%q is not a valid /24 prefix".
[[nodiscard]] std::optional<base::Error> validPrefix(std::string_view prefix);

}  // namespace trel::sysinfo
