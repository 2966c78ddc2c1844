#pragma once
// The command palette's entries and actions, and the help rows.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sysinfo/power.hpp"
#include "app/cmd.hpp"
#include "ui/dialog.hpp"

namespace trel::tui {

class App;

// The palette's entries as of now (the store's latest document taken
// first), in their fixed order.
[[nodiscard]] std::vector<ui::PickerItem> paletteItems(App& app);
// Carries out a picked entry's key.
[[nodiscard]] Cmd runPalette(App& app, const std::string& key);
// The power request a "power:" entry stands for; none for another word.
[[nodiscard]] std::optional<sysinfo::PowerRequest> paletteRequest(std::string_view arg);
// The help dialog's rows: keys, description.
[[nodiscard]] const std::vector<std::pair<std::string_view, std::string_view>>& helpRows();

}  // namespace trel::tui
