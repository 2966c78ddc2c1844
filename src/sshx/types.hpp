// Records shared by the device connections.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "sshx/defaults.hpp"
#include "style/runs.hpp"

namespace trel::sshx {

// The styled runs of device text are style's values.
using Style = style::RunStyle;
using Segment = style::Segment;
using Line = style::Line;

struct ExecResult {
  std::string Output;
  int ExitCode = 0;
  std::chrono::nanoseconds Duration{0};
  std::string Status;  // "ok", "error", "timeout"
};

struct Options {
  int Cols = kDefaultCols;
  int Rows = kDefaultRows;
  bool Pty = true;
  std::chrono::nanoseconds DialTimout = kDialLimit;  // spelled as the field is named
};
Options DefaultOptions();

// An open interactive connection. Lines arrive on Lines() until the stream
// ends; Err() then tells a failure from a clean end.
class Session {
 public:
  virtual ~Session() = default;
  virtual base::Status Close() = 0;
  virtual std::optional<base::Error> Err() = 0;
  virtual std::string Fingerprint() = 0;
  virtual base::Chan<Line>& Lines() = 0;
  virtual base::Status Resize(int cols, int rows) = 0;
  virtual base::Status Send(std::string_view text) = 0;
  virtual base::Status SendBytes(std::string_view bytes) = 0;
};

}  // namespace trel::sshx
