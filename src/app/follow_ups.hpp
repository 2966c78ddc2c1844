#pragma once
// The follow-ups of settings saves that more than one screen (and root's
// keys and palette) make: one writing each, so a toast reads the same
// wherever the change was asked.

#include <functional>
#include <string>

#include "config/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

// A theme saved: the settings taken again and the toast "theme NAME ·
// description", colour switched on first when it is off; a failed save
// toasts its error.
[[nodiscard]] Cmd themeSaved(Context& c, const std::string& name, const OptErr& err);
// Saves the theme edit chooses (edit returns its name), then themeSaved.
[[nodiscard]] Cmd saveTheme(Context& c, std::function<std::string(config::Settings&)> edit);
// Switches the metrics log on or off, then takes the settings again and
// says where the samples go.
[[nodiscard]] Cmd toggleMetricsLog(Context& c);

}  // namespace trel::tui
