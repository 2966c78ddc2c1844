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

namespace trel::tui {

namespace {

std::string joinWith(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<size_t> templateMatches(const std::vector<config::Template>& all, const std::string& query) {
  std::vector<size_t> out;
  out.reserve(all.size());
  const bool every = base::TrimSpace(query).empty();
  const std::string low = every ? std::string() : base::ToLower(query);
  std::string hay;
  for (size_t i = 0; i < all.size(); ++i) {
    if (!every) {
      const config::Template& t = all[i];
      hay.clear();
      appendLower(hay, t.Name);
      hay += ' ';
      appendLower(hay, t.Category);
      hay += ' ';
      for (size_t c = 0; c < t.Commands.size(); ++c) {
        if (c) hay += ' ';
        appendLower(hay, t.Commands[c]);
      }
      if (hay.find(low) == std::string::npos) continue;
    }
    out.push_back(i);
  }
  return out;
}

std::vector<config::Template> filteredTemplates(const Context& c, const TemplatesScreen& s) {
  std::vector<config::Template> out;
  const config::Data& data = c.document();
  for (size_t i : templateMatches(data.Templates, s.query)) out.push_back(data.Templates[i]);
  return out;
}

std::vector<std::string> splitCommands(std::string_view value) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = value.find(";;", from);
    const std::string_view piece = value.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    const std::string_view trimmed = base::TrimSpace(piece);
    if (!trimmed.empty()) out.emplace_back(trimmed);
    if (at == std::string_view::npos) break;
    from = at + 2;
  }
  return out;
}

void openForm(Context& c, std::optional<config::Template> t) {
  const config::Template v = t.value_or(config::Template{});
  std::vector<ui::Field> fields = {
      {"Name", v.Name, false, {}, "shown in the picker inside a session"},
      {"Category", v.Category, false, {}, "optional grouping label"},
      {"Commands", joinWith(v.Commands, " ;; "), false, {}, "separate several commands with ;;"},
  };
  openSavingForm(c, t ? "Edit " + v.Name : std::string("New template"), std::move(fields),
                 [](const std::vector<std::string>& vals) -> base::Result<FormSave> {
                   config::Template out;
                   out.Name = vals.size() > 0 ? vals[0] : std::string();
                   if (out.Name.empty()) return base::Error("a name is required");
                   out.Category = vals.size() > 1 ? vals[1] : std::string();
                   out.Commands = splitCommands(vals.size() > 2 ? vals[2] : std::string());
                   if (out.Commands.empty()) return base::Error("add at least one command");
                   return FormSave{out.Name, [out](config::Store& st) { return st.UpsertTemplate(out); }};
                 });
}

config::HistoryEntry templateEntry(const config::Device& dev, const config::Template& t,
                                   const std::vector<sshx::ExecResult>& results, base::Time finished) {
  config::HistoryEntry e;
  e.Time = finished;
  e.Device = dev.Name;
  e.Host = dev.Addr();
  e.Command = joinWith(t.Commands, " ;; ");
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
  c.setToast(fmt::format("running {} on {}…", t.Name, dev.Name), ToastKind::Warn);
  std::shared_ptr<config::Store> store = c.jobStore();  // guards itself; the history write runs under its lock
  const auto timeout = std::chrono::seconds(store->GetSettings().TimeoutSec);
  return Cmd::Run([store, dev, t, timeout, clock = c.clockFn()](std::stop_token stop) -> MsgPtr {
    sshx::SequenceReturn ret = sshx::RunSequence(dev, t.Commands, timeout, stop);
    if (stop.stop_requested()) return nullptr;  // the interface is ending
    if (ret.Err) return makeMsg(TestResultMsg{dev.Name, {}, ret.Err});
    config::HistoryEntry e = templateEntry(dev, t, ret.Results, clock());
    const std::string status = e.Status;
    base::Status st = store->AddHistory(std::move(e));
    if (!st.ok()) return makeMsg(TestResultMsg{dev.Name, {}, st.error()});
    return makeMsg(TestResultMsg{
        dev.Name, fmt::format("{} finished on {} ({} commands, {})", t.Name, dev.Name, ret.Results.size(), status), {}});
  });
}

void pickDevice(Context& c, const config::Template& t) {
  const std::vector<config::Device> devs = c.jobStore()->Devices();
  if (devs.empty()) {
    c.setToast("no devices yet", ToastKind::Warn);
    return;
  }
  std::vector<ui::PickerItem> items;
  for (const auto& d : devs) items.push_back(ui::PickerItem{d.Name, d.Name, d.Addr()});
  c.openDialog(newPicker("Run " + t.Name + " on…", std::move(items), [t](Context& at, const std::string& key) -> Cmd {
    auto d = at.jobStore()->FindDevice(key);
    if (!d) return {};
    return runTemplate(at, *d, t);
  }));
}

Cmd templatesKey(Context& c, TemplatesScreen& s, const KeyMsg& key) {
  // The row drawn under the cursor is the row the keys act on.
  ListRows<config::Template> at;
  if (!s.search) {
    const config::Data& d = c.document();
    at = windowRows(d.Templates, templateMatches(d.Templates, s.query), s.cursor, 1);
    s.cursor = at.cursor;
  }
  const config::Template* under = at.under();
  if (listKey(s.cursor, s.query, s.search, at.n, key)) return {};
  const std::string& k = key.name;
  if (k == "a") {
    openForm(c, std::optional<config::Template>{});
  } else if (!under) {
    // Every other key needs a template.
  } else if (k == "enter") {
    pickDevice(c, *under);
  } else if (k == "e") {
    openForm(c, *under);
  } else if (k == "d") {
    confirmRemove(c, "Delete template", "Remove " + base::Quote(under->Name) + "?", under->Name,
                  [](config::Store& st, const std::string& name) { return st.DeleteTemplate(name); });
  }
  return {};
}

std::string templatesView(const Context& c, const TemplatesScreen& s, int W, int H) {
  const ui::Theme& th = c.theme();
  const bool side = W - 2 >= 96;
  const int L = side ? W - 46 : W - 2;

  std::vector<std::string> lines;
  if (s.search || !s.query.empty()) {
    lines.push_back(searchLine(th, s.query));
  }
  // Only the rows drawn are copied, kept around the cursor.
  const int rows = std::max(H - 2 - static_cast<int>(lines.size()), 1);
  const config::Data& d = c.document();
  const ListRows<config::Template> w = windowRows(d.Templates, templateMatches(d.Templates, s.query), s.cursor, rows);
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
      const std::string row = fmt::format("{}  {}", ui::pad(ui::trunc(ui::oneLine(t.Name), 22), 22), ui::trunc(ui::oneLine(first), std::max(L - 30, 10)));
      if (i == cursor) {
        lines.push_back(th.inverse(" ▸ " + ui::pad(ui::trunc(row, L - 4), L - 4) + " "));
      } else {
        lines.push_back("   " + th.text(ui::trunc(row, L - 4)));
      }
    }
  }
  const std::string list = th.box("Templates", fmt::format("{} saved", n), joinWith(lines, "\n"), L, H, ui::Focus::On);
  if (!side) return list;
  std::string body;
  if (n == 0) {
    body = "\n  " + th.muted("Select a template.");
  } else {
    const config::Template& t = shown[static_cast<size_t>(cursor - from)];
    body = "\n  " + th.strong(ui::oneLine(t.Name)) + "\n  " + th.faint(orDash(ui::oneLine(t.Category))) + "\n";
    for (size_t i = 0; i < t.Commands.size(); ++i) {
      body += "\n  " + th.muted(fmt::format("{}.", i + 1)) + " " + th.text(ui::trunc(ui::oneLine(t.Commands[i]), 36));
    }
    body += "\n\n  " + th.faint("↵ run on a device · e edit · d delete");
  }
  return ui::joinHorizontal({list, th.box("Commands", "", body, 44, H, ui::Focus::Off)});
}

}  // namespace trel::tui
