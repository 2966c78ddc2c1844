#pragma once
// The Templates screen: saved command sequences, their form and their runs
// on a device. Its state, its keys and its definition are all here.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"
#include "app/cmd.hpp"
#include "app/forms.hpp"
#include "app/lists.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"

namespace trel::tui {
class Context;
}  // namespace trel::tui

namespace trel::screens::templates {

using tui::Cmd;
using tui::Context;

inline constexpr tui::ScreenID kID = tui::ScreenID::Templates;

struct State : tui::ListState {};

// The template form's values, one member per field, as typed.
struct Form {
  std::string Name, Category, Commands;
};
// The form's fields bound to their members, filled from v.
[[nodiscard]] std::vector<tui::Bound<Form>> templateForm(const Form& v);
// The form's submit step on its values in the form's field order: the
// template to save, or the message the form shows.
[[nodiscard]] base::Result<config::Template> templateFromForm(const std::vector<std::string>& vals);

[[nodiscard]] std::string templatesView(const Context& c, const State& s, int w, int h);
[[nodiscard]] Cmd templatesKey(Context& c, State& s, const tui::KeyMsg& key);

// The templates the screen shows, in stored order.
[[nodiscard]] std::vector<config::Template> filteredTemplates(const Context& c, const State& s);
// The positions in all of the templates a query keeps (every one for a query
// of blanks): name, category and commands, ignoring case.
[[nodiscard]] std::vector<size_t> templateMatches(const std::vector<config::Template>& all, const std::string& query);
// Opens the template form; none means a new template.
void openForm(Context& c, std::optional<config::Template> t);
// The commands of the form's value: split at ";;", trimmed, empty ones dropped.
[[nodiscard]] std::vector<std::string> splitCommands(std::string_view value);
// The device picker of a run (also the command palette's).
void pickDevice(Context& c, const config::Template& t);
// Announces a run and starts it on a worker; its outcome comes back as a toast.
[[nodiscard]] Cmd runTemplate(Context& c, const config::Device& dev, const config::Template& t);
// The history entry of a finished run.
[[nodiscard]] config::HistoryEntry templateEntry(const config::Device& dev, const config::Template& t,
                                                 const std::vector<sshx::ExecResult>& results, base::Time finished);

// The definition's hooks.
// The hints of the list's keys.
[[nodiscard]] std::string keyHint();
// RunTemplate: the device picker of a run.
[[nodiscard]] Cmd defAsked(Context& c, const tui::Intent& what);

inline constexpr tui::ScreenDef kDef{
    .id = kID,
    .title = "Templates",
    .jump = "9",
    .name = "templates",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &tui::viewHook<State, kID, &templatesView>,
    .key = &tui::keyHook<State, kID, &templatesKey>,
    .typing = &tui::flagHook<State, kID, &State::search>,
    .liveHint = &tui::fixedHint<&keyHint>,
    .asked = &defAsked,
};

}  // namespace trel::screens::templates

// The names the interface's tests and the demonstration know the screen by.
namespace trel::tui {
using TemplatesScreen = screens::templates::State;
using screens::templates::filteredTemplates;
using screens::templates::runTemplate;
using screens::templates::splitCommands;
using screens::templates::templateEntry;
using screens::templates::templateMatches;
}  // namespace trel::tui
