#pragma once
// The Templates screen: its state, its view, its keys, and template runs.

#include <optional>
#include <string>
#include <vector>

#include "config/types.hpp"
#include "sshx/types.hpp"
#include "app/cmd.hpp"
#include "app/msg.hpp"

namespace trel::tui {

class Context;

struct TemplatesScreen {
  int cursor = 0;
  std::string query;
  bool search = false;  // the query is being typed
};

// The screen drawn into w x h cells.
[[nodiscard]] std::string templatesView(const Context& c, const TemplatesScreen& s, int w, int h);
// A key that reached the screen's own handler.
[[nodiscard]] Cmd templatesKey(Context& c, TemplatesScreen& s, const KeyMsg& key);

// The templates the screen shows, in stored order.
[[nodiscard]] std::vector<config::Template> filteredTemplates(const Context& c, const TemplatesScreen& s);
// The positions in all of the templates a query keeps (every one for a query
// of blanks): name, category and commands, ignoring case.
[[nodiscard]] std::vector<size_t> templateMatches(const std::vector<config::Template>& all, const std::string& query);
// Opens the template form; none means a new template.
void openForm(Context& c, std::optional<config::Template> t);
// The commands of the form's value: split at ";;", trimmed, empty ones dropped.
[[nodiscard]] std::vector<std::string> splitCommands(std::string_view value);
// The device picker of a run (also the command palette's).
void pickDevice(Context& c, const config::Template& t);
// Announces a run and starts it on a worker.
[[nodiscard]] Cmd runTemplate(Context& c, const config::Device& dev, const config::Template& t);
// The history entry of a finished run.
[[nodiscard]] config::HistoryEntry templateEntry(const config::Device& dev, const config::Template& t,
                                                 const std::vector<sshx::ExecResult>& results, base::Time finished);

}  // namespace trel::tui
