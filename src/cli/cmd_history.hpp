// The two forms of a history entry printed by the history command.
#pragma once

#include <string>
#include <string_view>

#include "config/types.hpp"

namespace trel::cli {

// A JSON string literal: \" \\ \n \r \t \b \f, other control characters and
// DEL as \u00xx, invalid UTF-8 as U+FFFD, everything else unchanged.
[[nodiscard]] std::string historyJSONString(std::string_view s);
// {"time":...,"device":...,"host":...,"command":...,"source":...,
// "status":...,"durationMs":N,"output":...} and a newline; the time to the
// second in its own zone.
[[nodiscard]] std::string historyJSONLine(const config::HistoryEntry& e);
// "YYYY-MM-DD hh:mm:ss  DEVICE  STATUS  NNNNNms  COMMAND\n".
[[nodiscard]] std::string historyTextLine(const config::HistoryEntry& e);

}  // namespace trel::cli
