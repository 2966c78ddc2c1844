/*
 * Holds the table of screen definitions in rail order and checks at compile time that each row
 * sits at its own screen's index, so rowOf can index the array directly. It also joins the
 * screens' names for the frame command.
 */
#include "root/screens.hpp"

#include "root/app.hpp"

namespace trel::tui {

constexpr std::array<ScreenDef, kScreenCount> kScreens = {
    screens::dashboard::kDef,        screens::devices::kDef,   screens::session::kTerminalDef,
    screens::session::kShellDef,     screens::system::kDef,    screens::network::kDef,
    screens::services::kDef,         screens::tools::kDef,     screens::templates::kDef,
    screens::batch::kDef,            screens::history::kDef,   screens::settings::kDef,
};

// The rows stand at their ids.
static_assert([] {
  // Evaluated at compile time: a row placed out of order, with index(id) not equal to its
  // position, stops the build.
  for (int i = 0; i < kScreenCount; ++i) {
    if (index(kScreens[static_cast<size_t>(i)].id) != i) return false;
  }
  return true;
}());

// The ", " goes before every name but the first, so the list has no leading or trailing separator.
std::string screenNameList() {
  std::string out;
  for (const ScreenDef& r : kScreens) {
    if (!out.empty()) out += ", ";
    out += r.name;
  }
  return out;
}

}  // namespace trel::tui
