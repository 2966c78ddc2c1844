/*
 * Holds the follow-ups of settings saves. Each one saves through saveSettings; when the save's
 * message returns, a failure toasts its error and stops, and a success asks for SettingsSaved,
 * then toasts what changed.
 */
#include "app/follow_ups.hpp"

#include <utility>

#include "ui/theme.hpp"
#include "app/context.hpp"

namespace trel::tui {

Cmd themeSaved(Context& c, const std::string& name, const OptErr& err) {
  if (err) {
    c.setToast(err->text(), ToastKind::Err);
    return {};
  }
  // SettingsSaved is asked first, so the theme is taken again before ColourOn toasts its name.
  Cmd applied = c.ask(intent::SettingsSaved{});
  return Cmd::Batch(
      {std::move(applied), c.ask(intent::ColourOn{"theme " + name + " · " + std::string(ui::themeDescription(name))})});
}

Cmd saveTheme(Context& c, std::function<std::string(config::Settings&)> edit) {
  return saveSettings(c, std::move(edit), &themeSaved);
}

Cmd toggleMetricsLog(Context& c) {
  auto edit = [](config::Settings& s) {
    // The edit flips the flag and returns "on" or "off", the word the follow-up compares below.
    s.MetricsLog = !s.MetricsLog;
    return std::string(s.MetricsLog ? "on" : "off");
  };
  auto then = [](Context& at, const std::string& state, const OptErr& err) -> Cmd {
    if (err) {
      at.setToast(err->text(), ToastKind::Err);
      return {};
    }
    Cmd applied = at.ask(intent::SettingsSaved{});
    if (state == "on") {
      at.setToast("recording metrics to " + metricsPath(at), ToastKind::OK);
    } else {
      at.setToast("metrics recording off", ToastKind::Warn);
    }
    return applied;
  };
  return saveSettings(c, std::move(edit), std::move(then));
}

}  // namespace trel::tui
