/*
 * Runs the Templates screen: a list of saved command sequences filtered by a case-insensitive
 * query, an edit form, and runs on a chosen device. Enter (or the palette's RunTemplate intent)
 * opens a device picker. The picked device goes to runTemplate, whose worker runs the commands,
 * builds a history entry and returns a SaveMsg. The SaveMsg's closure stores that entry and then
 * reports success or failure as a toast. Commands are joined with " ;; " for the form and history,
 * and splitCommands turns form text back into the list. The view and keys share templateMatches,
 * so the cursor moves over the filtered rows that are drawn.
 */
#include "screens/templates/templates.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sshx/sequence.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"
#include "app/forms.hpp"
#include "app/lists.hpp"

namespace trel::screens::templates {

using tui::KeyMsg;
using tui::ListRows;
using tui::MsgPtr;
using tui::ToastKind;
using tui::ToastMsg;

namespace {

// The commands as the form and the history write them.
std::string joinCommands(const std::vector<std::string>& commands) {
  // For example, {"uptime", "df -h"} becomes "uptime ;; df -h". splitCommands trims the spaces
  // again when reading the form back.
  return fmt::format("{}", fmt::join(commands, " ;; "));
}

}  // namespace

std::vector<size_t> templateMatches(const std::vector<config::Template>& all, const std::string& query) {
  std::vector<size_t> out;
  out.reserve(all.size());
  // A blank query keeps every position and skips building any search text.
  const bool every = base::TrimSpace(query).empty();
  const std::string low = every ? std::string() : base::ToLower(query);
  // Reused across templates so its buffer is not reallocated for each one.
  std::string hay;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!every) {
      const config::Template& t = all[i];
      // Name, category and commands are lowercased and joined by spaces. One query can therefore
      // span fields: "web deploy" matches name "web" with category "deploy".
      hay.clear();
      tui::appendLower(hay, t.Name);
      hay += ' ';
      tui::appendLower(hay, t.Category);
      hay += ' ';
      for (size_t c = 0; c < t.Commands.size(); ++c) {
        if (c) hay += ' ';
        tui::appendLower(hay, t.Commands[c]);
      }
      if (hay.find(low) == std::string::npos) continue;
    }
    out.push_back(i);
  }
  return out;
}

// Copies the matching templates in stored order.
std::vector<config::Template> filteredTemplates(const Context& c, const State& s) {
  std::vector<config::Template> out;
  const config::Data& data = c.document();
  for (size_t i : templateMatches(data.Templates, s.query)) out.push_back(data.Templates[i]);
  return out;
}

std::vector<std::string> splitCommands(std::string_view value) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    // Each piece runs from `from` to the next ";;" or to the end. For example, "a ;; ;; b" yields
    // "a" and "b", because the blank middle piece is dropped.
    const size_t at = value.find(";;", from);
    const std::string_view piece = value.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    const std::string_view trimmed = base::TrimSpace(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (at == std::string_view::npos) break;
    // Skips both separator characters.
    from = at + 2;
  }
  return out;
}

std::vector<tui::Bound<Form>> templateForm(const Form& v) {
  // Field order is Name, Category, Commands. templateFromForm reads its values back in this same
  // order.
  return {
      {&Form::Name, {"Name", v.Name, false, {}, "shown in the picker inside a session"}},
      {&Form::Category, {"Category", v.Category, false, {}, "optional grouping label"}},
      {&Form::Commands, {"Commands", v.Commands, false, {}, "separate several commands with ;;"}},
  };
}

base::Result<config::Template> templateFromForm(const std::vector<std::string>& vals) {
  // Binding an empty Form only supplies the field layout; the typed values come from vals.
  const Form f = tui::valuesOf(templateForm(Form{}), vals);
  config::Template out;
  out.Name = f.Name;
  // A name is required, and after splitting at least one non-blank command. A commands value of "
  // ;; " fails the second check.
  if (out.Name.empty()) return base::Error("a name is required");
  out.Category = f.Category;
  out.Commands = splitCommands(f.Commands);
  if (out.Commands.empty()) return base::Error("add at least one command");
  return out;
}

void openForm(Context& c, std::optional<config::Template> t) {
  // No template means an empty form titled "New template". Otherwise the title names the template
  // being edited.
  const config::Template v = t.value_or(config::Template{});
  tui::openSavingForm(c, t ? "Edit " + v.Name : std::string("New template"),
                      tui::fieldsOf(templateForm({v.Name, v.Category, joinCommands(v.Commands)})),
                      [](const std::vector<std::string>& vals) -> base::Result<tui::FormSave> {
                        TREL_ASSIGN_OR_RETURN(config::Template out, templateFromForm(vals));
                        // The save closure holds its own copy of the template and upserts it by
                        // name.
                        return tui::FormSave{out.Name, [out](config::Store& st) { return st.UpsertTemplate(out); }};
                      });
}

config::HistoryEntry templateEntry(const config::Device& dev, const config::Template& t,
                                   const std::vector<sshx::ExecResult>& results, base::Time finished) {
  // Status stays "ok" unless a result says otherwise; the last non-ok status wins. Durations are
  // summed in milliseconds, each output is followed by a newline, and ExitCode is always 0.
  config::HistoryEntry e;
  e.Time = finished;
  e.Device = dev.Name;
  e.Host = dev.Addr();
  e.Command = joinCommands(t.Commands);
  e.Source = "template:" + t.Name;
  e.Status = "ok";
  int64_t ms = 0;
  for (const auto& r : results) {
    if (r.Status != "ok") e.Status = r.Status;
    ms += std::chrono::duration_cast<std::chrono::milliseconds>(r.Duration).count();
    e.Output += r.Output;
    e.Output += '\n';
  }
  e.DurationMS = ms;
  e.ExitCode = 0;
  return e;
}

Cmd runTemplate(Context& c, const config::Device& dev, const config::Template& t) {
  // The toast is set before the worker starts, so it shows while the commands run.
  c.setToast(fmt::format("running {} on {}…", t.Name, dev.Name), ToastKind::Warn);
  const auto timeout = std::chrono::seconds(c.settings().TimeoutSec);
  // The device, template and clock are captured by value, so the worker never reads the live
  // document.
  return Cmd::Run([dev, t, timeout, clock = c.clockFn()](std::stop_token stop) -> MsgPtr {
    sshx::SequenceReturn ret = sshx::RunSequence(dev, t.Commands, timeout, stop);
    if (stop.stop_requested()) return nullptr;  // the interface is ending
    // A sequence error becomes an error toast, and no history entry is written.
    if (ret.Err) return tui::makeMsg(ToastMsg{dev.Name + ": " + ret.Err->text(), ToastKind::Err});
    config::HistoryEntry e = templateEntry(dev, t, ret.Results, clock());
    std::string done =
        fmt::format("{} finished on {} ({} commands, {})", t.Name, dev.Name, ret.Results.size(), e.Status);
    // The run is told once its entry is kept.
    auto keep = [e = std::move(e), done = std::move(done), name = dev.Name](config::Store& store) {
      // The worker never touches the store. This closure runs with it later, and a failed
      // AddHistory replaces the success toast.
      if (MsgPtr failed = tui::failureToast(store.AddHistory(e), name + ": ")) return failed;
      return tui::makeMsg(ToastMsg{done, ToastKind::OK});
    };
    return tui::makeMsg(tui::SaveMsg{std::move(keep)});
  });
}

void pickDevice(Context& c, const config::Template& t) {
  const std::vector<config::Device>& devs = c.document().Devices;
  // With no devices there is nothing to pick, so a warning toast is shown instead of an empty
  // picker.
  if (devs.empty()) {
    c.setToast("no devices yet", ToastKind::Warn);
    return;
  }
  std::vector<ui::PickerItem> items;
  // Each item's key is the device name, which the picker hands back.
  for (const auto& d : devs) items.push_back(ui::PickerItem{d.Name, d.Name, d.Addr()});
  c.openDialog(tui::newPicker("Run " + t.Name + " on…", std::move(items), [t](Context& at, const std::string& key) -> Cmd {
    // Looked up again: the device may have changed or gone since the picker opened.
    for (const config::Device& d : at.document().Devices) {
      // Matched case-insensitively; the first match runs. No match returns an empty command.
      if (base::EqualFold(d.Name, key)) return runTemplate(at, d, t);
    }
    return {};
  }));
}

namespace {

using Turn = tui::ListTurn<config::Template>;

// The keys in the order their hints are shown.
constexpr std::array<tui::KeyRow<Turn>, 7> kKeys{{
    {"enter", "",
     [](Context& c, Turn& t) {
       // Every key that needs a template does nothing when the list has no row under the cursor.
       if (t.under) pickDevice(c, *t.under);
       return Cmd{};
     },
     "↵ run"},
    {"a", "",
     [](Context& c, Turn&) {
       openForm(c, std::optional<config::Template>{});
       return Cmd{};
     },
     "a add"},
    {"e", "",
     [](Context& c, Turn& t) {
       if (t.under) openForm(c, *t.under);
       return Cmd{};
     },
     "e edit"},
    {"d", "",
     [](Context& c, Turn& t) {
       if (t.under) {
         // Deletion happens only after confirmation, by the template's name.
         tui::confirmRemove(c, "Delete template", "Remove " + base::Quote(t.under->Name) + "?", t.under->Name,
                            [](config::Store& st, const std::string& name) { return st.DeleteTemplate(name); });
       }
       return Cmd{};
     },
     "d delete"},
    tui::searchRow<Turn>("/ search"),
    tui::upRow<Turn>(),
    tui::downRow<Turn>(),
}};

}  // namespace

Cmd templatesKey(Context& c, State& s, const KeyMsg& key) {
  // The generic list handler gets the match function, so cursor moves and the row under it follow
  // the filtered list.
  return tui::listScreenKey(kKeys, c, s, c.document().Templates, &templateMatches, key);
}

std::string templatesView(const Context& c, const State& s, int W, int H) {
  const ui::Theme& th = c.theme();
  // The side panel appears when at least 96 columns fit inside. The list then gets W - 46, so W =
  // 120 gives 74 next to the 44-wide Commands box.
  const bool side = W - 2 >= 96;
  const int L = side ? W - 46 : W - 2;

  std::vector<std::string> lines;
  if (s.search || !s.query.empty()) {
    lines.push_back(tui::searchLine(th, s.query));
  }
  // Only the rows drawn are copied, kept around the cursor.
  const int rows = std::max(H - 2 - static_cast<int>(lines.size()), 1);
  const config::Data& d = c.document();
  // Returns the match count, the clamped cursor, the first drawn position, and copies of just the
  // drawn rows.
  const ListRows<config::Template> w = tui::windowRows(d.Templates, templateMatches(d.Templates, s.query), s.cursor, rows);
  const int n = w.n, cursor = w.cursor, from = w.from;
  const std::vector<config::Template>& shown = w.shown;
  if (n == 0) {
    lines.push_back("");
    lines.push_back("  " + th.muted("No templates yet."));
    lines.push_back("");
    lines.push_back("  " + th.strong("a") + th.muted(" add one, then run it from any session with ctrl+t."));
  } else {
    for (int i = from; i < from + static_cast<int>(shown.size()); ++i) {
      const config::Template& t = shown[static_cast<size_t>(i - from)];
      const std::string first = t.Commands.empty() ? std::string() : t.Commands.front();
      // The name takes a fixed 22 cells, then two spaces, then the first command in L - 30 cells
      // (at least 10).
      const std::string row = fmt::format("{}  {}", ui::pad(ui::trunc(ui::oneLine(t.Name), 22), 22), ui::trunc(ui::oneLine(first), std::max(L - 30, 10)));
      if (i == cursor) {
        // The cursor row is padded to the full width, so the inverse highlight spans it.
        lines.push_back(th.inverse(" ▸ " + ui::pad(ui::trunc(row, L - 4), L - 4) + " "));
      } else {
        lines.push_back("   " + th.text(ui::trunc(row, L - 4)));
      }
    }
  }
  const std::string list = th.box("Templates", fmt::format("{} saved", n), base::JoinLines(lines), L, H, ui::Focus::On);
  if (!side) return list;
  std::string body;
  if (n == 0) {
    body = "\n  " + th.muted("Select a template.");
  } else {
    // Indexes the copied window, since cursor and from are positions within the filtered list.
    const config::Template& t = shown[static_cast<size_t>(cursor - from)];
    body = "\n  " + th.strong(ui::oneLine(t.Name)) + "\n  " + th.faint(tui::orDash(ui::oneLine(t.Category))) + "\n";
    for (size_t i = 0; i < t.Commands.size(); ++i) {
      // Commands are numbered from 1 and each cut to 36 cells.
      body += "\n  " + th.muted(fmt::format("{}.", i + 1)) + " " + th.text(ui::trunc(ui::oneLine(t.Commands[i]), 36));
    }
    body += "\n\n  " + th.faint("↵ run on a device · e edit · d delete");
  }
  return ui::joinHorizontal({list, th.box("Commands", "", body, 44, H, ui::Focus::Off)});
}

// Hints follow the order of the key table.
std::string keyHint() { return tui::hintsOf(kKeys); }

Cmd defAsked(Context& c, const tui::Intent& what) {
  // Only the RunTemplate intent opens the picker. Any other intent is ignored.
  if (const auto* run = std::get_if<tui::intent::RunTemplate>(&what)) pickDevice(c, run->tpl);
  return {};
}

}  // namespace trel::screens::templates
