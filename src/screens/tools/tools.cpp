#include "screens/tools/tools.hpp"


#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/units.hpp"
#include "app/context.hpp"
#include "ui/draw.hpp"
#include "app/logfile.hpp"
#include "app/streams.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

namespace {

constexpr int kSplitFrom = 98;
constexpr int kToolsBox = 46;
// The fewest rows an Output box below the Tools box is drawn with.
constexpr int kMinOutputRows = 6;

std::chrono::nanoseconds since(SteadyTime from, SteadyTime to) { return to - from; }

// The number formed by the leading decimal digits of a part, 0 without any.
long long leadingNumber(std::string_view part) {
  long long n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1'000'000'000'000LL) break;  // no address part is this long
  }
  return n;
}

std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = s.find('.', from);
    parts.push_back(s.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

// A stream nobody reads is ended and let go on a worker: its end waits for
// its command's worker.
Cmd letGo(std::shared_ptr<sysinfo::Stream> st) {
  if (!st) return {};
  st->Stop();
  return Cmd::Run([st = std::move(st)](std::stop_token) mutable -> MsgPtr {
    st.reset();
    return nullptr;
  });
}

void stopStream(ToolsScreen& s) {
  if (s.stream) s.stream->Stop();
  s.stream.reset();
}

Cmd listKey(Context& c, ToolsScreen& s, const KeyMsg& key) {
  const std::string& k = key.name;
  const int n = static_cast<int>(filtered(s).size());
  if (k == "up" || k == "k") {
    if (s.cursor > 0) --s.cursor;
    syncArg(c, s);
  } else if (k == "down" || k == "j") {
    if (s.cursor < n - 1) ++s.cursor;
    syncArg(c, s);
  } else if (k == "enter") {
    return start(c, s);
  } else if (k == "r") {
    if (!s.command.empty()) return start(c, s);
  } else if (k == "esc") {
    if (s.stream) {
      stopStream(s);
      s.running = false;
      ++s.run;  // the stopped run's last line or end is not this screen's any more
      c.setToast("stopped", ToastKind::Warn);
    }
  } else if (k == "tab") {
    s.focus = 1;
  } else if (k == "/") {
    s.searching = true;
  } else if (k == "c") {
    s.out.clear();
  } else if (k == "ctrl+f") {
    s.out.setQuery(s.query);
  } else if (k == "n" || k == "N") {
    if (!s.out.hits.empty()) s.out.jumpToHit(k == "n" ? 1 : -1, paneHeight(c) - 8);
  } else if (k == "home") {
    s.out.follow = false;
    s.out.scroll = s.out.maxScroll(boxRows(c));
  } else if (k == "end") {
    s.out.scroll = 0;
    s.out.follow = true;
  } else if (k == "pgup" || k == "pgdown") {
    const int page = paneHeight(c) - 8;
    s.out.scrollBy(k == "pgup" ? -page : page, boxRows(c));
  } else if (k == "ctrl+s") {
    return save(c, s);
  } else if (k == "o") {
    return c.ask(intent::CycleMonitor{});
  }
  return {};
}

}  // namespace

std::vector<sysinfo::Tool> filtered(const ToolsScreen& s) {
  const std::vector<sysinfo::Tool>& all = sysinfo::Tools();
  if (base::TrimSpace(s.query).empty()) return all;
  const std::string q = base::ToLower(s.query);
  std::vector<sysinfo::Tool> out;
  for (const auto& t : all) {
    if (base::ToLower(t.Label + " " + t.Help + " " + t.ID).find(q) != std::string::npos) out.push_back(t);
  }
  return out;
}

sysinfo::Tool selected(const ToolsScreen& s) {
  const std::vector<sysinfo::Tool> list = filtered(s);
  if (!list.empty()) return list[static_cast<size_t>(std::clamp(s.cursor, 0, static_cast<int>(list.size()) - 1))];
  if (auto t = sysinfo::ToolByID(s.toolID)) return *t;
  return sysinfo::Tools().front();
}

void syncArg(const Context& c, ToolsScreen& s) {
  const sysinfo::Tool tool = selected(s);
  const std::string def = tool.DefaultArg(c.monitored());
  if (def.empty()) return;
  const std::string cur = s.arg.Value();
  if (cur.empty() || cur == s.lastDefault) s.arg.Set(def);
  s.lastDefault = def;
  if (!tool.ArgLabel.empty()) s.arg.placeholder = tool.ArgLabel + " — " + tool.Placeholder;
}

Cmd start(const Context& c, ToolsScreen& s) {
  const sysinfo::Tool tool = selected(s);
  const std::string arg(base::TrimSpace(s.arg.Value()));
  stopStream(s);
  s.toolID = tool.ID;
  s.running = true;
  s.lastErr.clear();
  s.command.clear();
  s.started = c.steadyNow();
  const int run = ++s.run;
  return Cmd::Run([target = c.monitored(), id = tool.ID, arg, run](std::stop_token stop) {
    sysinfo::ToolRun r = sysinfo::ExecuteTool(target, id, arg, std::chrono::nanoseconds(0), stop);
    return makeMsg(ToolStartedMsg{run, std::move(r.Stream), std::move(r.Command), std::move(r.Err)});
  });
}

Cmd waitToolLine(std::shared_ptr<sysinfo::Stream> st, int run) {
  Cmd::Pump p;
  // The final error comes after the last line, so both queues wake the loop.
  p.arm = [st](std::function<void()> wake) {
    st->Lines().SetWake(wake);
    st->Done().SetWake(std::move(wake));
  };
  p.take = [st, run]() -> MsgPtr {
    std::vector<std::string> lines;
    while (lines.size() < kPumpBatch) {
      std::optional<std::string> l = st->Lines().TryRecv();
      if (!l) break;
      lines.push_back(std::move(*l));
    }
    if (!lines.empty()) return makeMsg(ToolLineMsg{run, std::move(lines)});
    if (!st->Lines().Drained()) return nullptr;
    if (auto v = st->Done().TryRecv()) return makeMsg(ToolDoneMsg{run, std::move(*v)});
    if (st->Done().Drained()) return makeMsg(ToolDoneMsg{run, std::nullopt});
    return nullptr;
  };
  return Cmd::Read(std::move(p));
}

Cmd acceptStarted(Context& c, ToolsScreen& s, const ToolStartedMsg& m) {
  std::shared_ptr<sysinfo::Stream> st = std::move(m.st);
  if (m.run != s.run) return letGo(std::move(st));  // a run stopped or replaced meanwhile
  if (m.err) {
    s.running = false;
    s.lastErr = m.err->text();
    if (!m.command.empty()) s.command = m.command;
    c.setToast(s.lastErr, ToastKind::Err);
    return letGo(std::move(st));
  }
  s.stream = std::move(st);
  s.command = m.command;
  s.out.append("$ " + m.command);
  return waitToolLine(s.stream, s.run);
}

Cmd acceptLine(ToolsScreen& s, const ToolLineMsg& m) {
  if (m.run != s.run) return {};  // a stopped or replaced run: no reader for it
  for (const auto& line : m.lines) s.out.append(line);
  if (s.stream) return waitToolLine(s.stream, s.run);
  return {};
}

Cmd acceptDone(const Context& c, ToolsScreen& s, const ToolDoneMsg& m) {
  if (m.run != s.run) return {};
  s.running = false;
  s.stream.reset();
  if (s.toolID == "sweep") sortSweep(s);
  if (m.err) {
    s.lastErr = m.err->text();
  } else {
    s.out.append("— finished in " + sysinfo::HumanDuration(since(s.started, c.steadyNow())));
  }
  return {};
}

bool ipLess(std::string_view a, std::string_view b) {
  const auto pa = splitDots(a), pb = splitDots(b);
  const size_t n = std::min({pa.size(), pb.size(), size_t{4}});
  for (size_t i = 0; i < n; ++i) {
    const long long x = leadingNumber(pa[i]), y = leadingNumber(pb[i]);
    if (x != y) return x < y;
  }
  return a < b;
}

void sortSweep(ToolsScreen& s) {
  std::vector<std::string> up, rest;
  for (auto& line : s.out.lines) (base::HasPrefix(line, "up ") ? up : rest).push_back(line);
  if (up.empty()) return;
  std::stable_sort(up.begin(), up.end(), [](const std::string& a, const std::string& b) {
    return ipLess(std::string_view(a).substr(3), std::string_view(b).substr(3));
  });
  s.out.lines.assign(rest.begin(), rest.end());
  s.out.lines.insert(s.out.lines.end(), up.begin(), up.end());
  s.out.recompute();
  s.out.scroll = 0;
  s.out.follow = true;
}

Cmd save(const Context& c, const ToolsScreen& s) {
  const std::string dir = logDir(c);
  const std::string stem = sanitize(s.toolID) + "-" + fileStamp(c.now());
  std::string content;
  for (const auto& line : s.out.lines) {
    content += line;
    content += '\n';
  }
  if (s.out.lines.empty()) content = "\n";
  // Written on a worker: the write ends in an fsync. A second save in the
  // same second gets a name of its own; no earlier log is overwritten.
  return Cmd::Run([dir, stem, content = std::move(content)](std::stop_token) {
    base::Result<std::string> path = writeNewLog(dir, stem, ".log", content);
    if (!path.ok()) return makeMsg(ToastMsg{path.error().text(), ToastKind::Err});
    return makeMsg(ToastMsg{"saved " + *path, ToastKind::OK});
  });
}

Cmd toolsKey(Context& c, ToolsScreen& s, const KeyMsg& key) {
  const std::string& k = key.name;
  if (s.searching) {
    const ui::SearchEdit e = ui::searchLineKey(s.query, key);
    if (e == ui::SearchEdit::done || e == ui::SearchEdit::cancelled) s.searching = false;
    s.cursor = 0;
    syncArg(c, s);
    return {};
  }
  if (s.focus == 1) {
    if (k == "esc") {
      s.focus = 0;
      return {};
    }
    if (k == "enter") {
      s.focus = 0;
      return start(c, s);
    }
    (void)s.arg.handleKey(key);
    return {};
  }
  const int n = static_cast<int>(filtered(s).size());
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);
  return listKey(c, s, key);
}

std::string toolsView(const Context& c, const ToolsScreen& s, int w, int h) {
  // syncArg belongs to the model; the view draws what the last key,
  // entry or host change left there.
  const ui::Theme& th = c.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  const std::vector<sysinfo::Tool> list = filtered(s);
  const int n = static_cast<int>(list.size());
  const int cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);
  const sysinfo::Tool tool = selected(s);

  const int inner = w - 2;
  const bool split = inner >= kSplitFrom;
  const int tw = split ? kToolsBox : inner;

  std::vector<std::string> lines;
  if (s.searching || !s.query.empty()) {
    lines.push_back("  " + th.strong("/") + " " + s.query + th.inverse(" "));
  }
  const int col = std::max(tw - 12, 14);
  for (int i = 0; i < n; ++i) {
    const sysinfo::Tool& t = list[static_cast<size_t>(i)];
    const std::string label = ui::pad(ui::trunc(t.Label, col), col);
    if (i == cursor) {
      lines.push_back(th.inverse(" " + label + " ") + " " + th.faint(t.ArgLabel));
    } else {
      lines.push_back(" " + th.text(label) + " " + th.faint(t.ArgLabel));
    }
  }
  lines.push_back("");
  std::string rule;
  for (int i = 0; i < std::max(tw - 4, 4); ++i) rule += g.H;
  lines.push_back(th.border(rule));
  lines.push_back("  " + th.muted(ui::trunc(tool.Help, std::max(tw - 6, 10))));
  if (!tool.ArgLabel.empty()) {
    std::string value;
    if (s.focus == 1) {
      value = s.arg.view(th, std::max(tw - 29, 8));
    } else {
      std::string a(base::TrimSpace(s.arg.Value()));
      value = th.text(ui::trunc(a.empty() ? std::string("—") : a, std::max(tw - 18, 8)));
    }
    lines.push_back("  " + th.muted(ui::pad(tool.ArgLabel, 12)) + value);
  } else {
    lines.push_back("  " + th.faint("no argument needed"));
  }
  lines.push_back("");
  lines.push_back("  " + th.faint("tab edit argument · ↵ run · esc stop"));
  // Narrow, the Tools box takes the rows its lines need and the Output box
  // goes below it; too low for both, the output shows while a tool runs or
  // has printed, the list otherwise.
  const int need = static_cast<int>(lines.size()) + 2;
  const bool stacked = !split && h - need >= kMinOutputRows;
  const bool outputOnly = !split && !stacked && (s.running || !s.out.lines.empty());
  const std::string toolsBox =
      outputOnly ? std::string()
                 : th.box("Tools", "target " + ui::oneLine(c.drawnMonitor().String()),
                          fmt::format("{}", fmt::join(lines, "\n")), tw, stacked ? need : h, ui::focusWhen(s.focus == 0));
  if (!split && !stacked && !outputOnly) return toolsBox;

  std::string badge;
  if (s.running) {
    badge = "running " + sysinfo::HumanDuration(since(s.started, c.drawnSteady()));
  } else if (!s.lastErr.empty()) {
    badge = "error";
  } else if (!s.out.lines.empty()) {
    badge = "done";
  } else {
    badge = "idle";
  }
  // Output shown without a run of this session (the demonstration) has no
  // start time to count from.
  if (!s.command.empty() && s.started != SteadyTime{}) {
    badge += " · " + sysinfo::HumanDuration(since(s.started, c.drawnSteady()));
  }
  const int ow = split ? w - kToolsBox - 4 : inner;
  const int oh = stacked ? h - need : h;
  const std::string outBox = th.box("Output", badge, s.out.render(th, ow, oh - 2), ow, oh, ui::focusWhen(s.focus == 1));
  if (outputOnly) return outBox;
  if (stacked) return toolsBox + "\n" + outBox;
  return ui::joinHorizontal({toolsBox, outBox});
}

}  // namespace trel::tui
