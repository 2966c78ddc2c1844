/*
 * Runs the selected diagnostic tool on the monitored host and streams its output into the screen's
 * text view. start launches the tool on a worker, which answers with a StartedMsg. acceptStarted
 * keeps the stream and arms the waitToolLine pump, which yields LineMsg batches and then one
 * DoneMsg; each handler re-arms the pump while its run is current. Every message carries the
 * number from State::run, and a new start or the stop key bumps it, so messages from earlier runs
 * are dropped. Keys go through one table for the list and another while the argument is edited,
 * and toolsView places the Tools and Output boxes by width and height.
 */
#include "screens/tools/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/units.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "app/context.hpp"
#include "app/key_table.hpp"
#include "app/lists.hpp"
#include "app/logfile.hpp"
#include "app/streams.hpp"

namespace trel::screens::tools {

using base::Overloaded;
using tui::KeyMsg;
using tui::MsgPtr;
using tui::SteadyTime;
using tui::ToastKind;
using tui::ToastMsg;

namespace {

// Inner width (w - 2) from which the Tools and Output boxes are drawn side by side; below it the
// Tools box takes the whole inner width.
constexpr int kSplitFrom = 98;
// Width of the Tools box when split; the Output box then gets w - kToolsBox - 4.
constexpr int kToolsBox = 46;
// The fewest rows an Output box below the Tools box is drawn with.
constexpr int kMinOutputRows = 6;

std::chrono::nanoseconds since(SteadyTime from, SteadyTime to) { return to - from; }

// The number formed by the leading decimal digits of a part, 0 without any.
long long leadingNumber(std::string_view part) {
  long long n = 0;
  for (char c : part) {
    // The first non-digit ends the number: "12ab" gives 12, "ab" gives 0.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Stopping once past 10^12 keeps n * 10 far from overflowing long long, however long the digit
    // run.
    if (n > 1'000'000'000'000LL) break;  // no address part is this long
  }
  return n;
}

// A stream nobody reads is ended and let go on a worker: its end waits for
// its command's worker.
Cmd letGo(std::shared_ptr<sysinfo::Stream> st) {
  if (!st) return {};
  st->Stop();
  // The lambda takes the last reference, so the stream's release, which waits for its worker,
  // happens off the interface thread; the command returns no message.
  return Cmd::Run([st = std::move(st)](std::stop_token) mutable -> MsgPtr {
    st.reset();
    return nullptr;
  });
}

// Only drops the stream; callers decide whether running and run change.
void stopStream(State& s) {
  if (s.stream) s.stream->Stop();
  s.stream.reset();
}

}  // namespace

// A blank or whitespace-only query keeps every tool. Otherwise the match is case-insensitive
// against label, help and ID joined by spaces, and the order of Tools() is kept.
std::vector<sysinfo::Tool> filtered(const State& s) {
  const std::vector<sysinfo::Tool>& all = sysinfo::Tools();
  if (base::TrimSpace(s.query).empty()) return all;
  const std::string q = base::ToLower(s.query);
  std::vector<sysinfo::Tool> out;
  for (const auto& t : all) {
    if (base::ToLower(t.Label + " " + t.Help + " " + t.ID).find(q) != std::string::npos) out.push_back(t);
  }
  return out;
}

sysinfo::Tool selected(const State& s) {
  const std::vector<sysinfo::Tool> list = filtered(s);
  // A cursor left past the end by a narrower filter still selects the last match. With no match,
  // the tool named by toolID is used, then the first tool.
  if (!list.empty()) return list[static_cast<size_t>(std::clamp(s.cursor, 0, static_cast<int>(list.size()) - 1))];
  if (auto t = sysinfo::ToolByID(s.toolID)) return *t;
  return sysinfo::Tools().front();
}

void syncArg(const Context& c, State& s) {
  const sysinfo::Tool tool = selected(s);
  const std::string def = tool.DefaultArg(c.monitored());
  // A tool without a default leaves the argument and its placeholder as they were.
  if (def.empty()) return;
  const std::string cur = s.arg.Value();
  if (cur.empty() || cur == s.lastDefault) s.arg.Set(def);
  s.lastDefault = def;
  if (!tool.ArgLabel.empty()) s.arg.placeholder = tool.ArgLabel + " — " + tool.Placeholder;
}

Cmd start(const Context& c, State& s) {
  const sysinfo::Tool tool = selected(s);
  const std::string arg(base::TrimSpace(s.arg.Value()));
  // Any earlier stream is stopped before the new run takes a number, so only one stream is held at
  // a time.
  stopStream(s);
  s.toolID = tool.ID;
  s.running = true;
  s.lastErr.clear();
  s.command.clear();
  s.started = c.steadyNow();
  const int run = ++s.run;
  // The worker gets copies of the target, ID and argument, not State. The command's stop token
  // reaches ExecuteTool.
  return Cmd::Run([target = c.monitored(), id = tool.ID, arg, run](std::stop_token stop) {
    sysinfo::ToolRun r = sysinfo::ExecuteTool(target, id, arg, std::chrono::nanoseconds(0), stop);
    // The run number travels back even on error, so acceptStarted can tell a stale start.
    return tui::makeMsg(StartedMsg{run, std::move(r.Stream), std::move(r.Command), std::move(r.Err)});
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
    // At most kPumpBatch lines per message; the rest wait for the next take.
    while (lines.size() < tui::kPumpBatch) {
      std::optional<std::string> l = st->Lines().TryRecv();
      if (!l) break;
      lines.push_back(std::move(*l));
    }
    if (!lines.empty()) return tui::makeMsg(LineMsg{run, std::move(lines)});
    // The line queue is empty but not finished: nothing to report until the next wake.
    if (!st->Lines().Drained()) return nullptr;
    // Done is read only once Lines is drained, so the DoneMsg always follows the last LineMsg.
    if (auto v = st->Done().TryRecv()) return tui::makeMsg(DoneMsg{run, std::move(*v)});
    // A Done queue drained without a value ends the run with no error.
    if (st->Done().Drained()) return tui::makeMsg(DoneMsg{run, std::nullopt});
    return nullptr;
  };
  return Cmd::Read(std::move(p));
}

Cmd acceptStarted(Context& c, State& s, const StartedMsg& m) {
  // Moving out of the mutable member makes this handler the owner of the stream's last reference.
  std::shared_ptr<sysinfo::Stream> st = std::move(m.st);
  if (m.run != s.run) return letGo(std::move(st));  // a run stopped or replaced meanwhile
  // On error the stream is still let go on a worker. The command shown is kept only if the tool
  // reported one.
  if (m.err) {
    s.running = false;
    s.lastErr = m.err->text();
    if (!m.command.empty()) s.command = m.command;
    c.setToast(s.lastErr, ToastKind::Err);
    return letGo(std::move(st));
  }
  s.stream = std::move(st);
  s.command = m.command;
  // Each run's output starts with a "$ command" line, and then the pump is armed.
  s.out.append("$ " + m.command);
  return waitToolLine(s.stream, s.run);
}

Cmd acceptLine(State& s, const LineMsg& m) {
  if (m.run != s.run) return {};  // a stopped or replaced run: no reader for it
  for (const auto& line : m.lines) s.out.append(line);
  // After a stop the screen holds no stream, so the pump is not re-armed.
  if (s.stream) return waitToolLine(s.stream, s.run);
  return {};
}

Cmd acceptDone(const Context& c, State& s, const DoneMsg& m) {
  if (m.run != s.run) return {};
  s.running = false;
  s.stream.reset();
  // A sweep's lines are reordered only after the run ends, whether or not it ended with an error.
  if (s.toolID == "sweep") sortSweep(s);
  // An error goes to lastErr and the "error" badge, with no "finished" line and no toast.
  if (m.err) {
    s.lastErr = m.err->text();
  } else {
    s.out.append("— finished in " + sysinfo::HumanDuration(since(s.started, c.steadyNow())));
  }
  return {};
}

bool ipLess(std::string_view a, std::string_view b) {
  const auto pa = base::Split(a, '.'), pb = base::Split(b, '.');
  const size_t n = std::min({pa.size(), pb.size(), size_t{4}});
  for (size_t i = 0; i < n; ++i) {
    const long long x = leadingNumber(pa[i]), y = leadingNumber(pb[i]);
    if (x != y) return x < y;
  }
  return a < b;
}

void sortSweep(State& s) {
  std::vector<std::string> up, rest;
  // Lines other than "up ..." keep their order and go first; the "up" lines follow.
  for (auto& line : s.out.lines) (base::HasPrefix(line, "up ") ? up : rest).push_back(line);
  if (up.empty()) return;
  std::stable_sort(up.begin(), up.end(), [](const std::string& a, const std::string& b) {
    // The three-character "up " prefix is skipped before the addresses are compared.
    return ipLess(std::string_view(a).substr(3), std::string_view(b).substr(3));
  });
  s.out.lines.assign(rest.begin(), rest.end());
  s.out.lines.insert(s.out.lines.end(), up.begin(), up.end());
  // The lines were replaced wholesale, so the view's derived data is rebuilt before it jumps to
  // the newest line.
  s.out.recompute();
  s.out.scroll = 0;
  s.out.follow = true;
}

Cmd save(const Context& c, const State& s) {
  const std::string dir = tui::logDir(c);
  const std::string stem = tui::sanitize(s.toolID) + "-" + tui::fileStamp(c.now());
  std::string content;
  for (const auto& line : s.out.lines) {
    content += line;
    content += '\n';
  }
  // Empty output is written as a single newline, so the log file is never empty.
  if (s.out.lines.empty()) content = "\n";
  // Written on a worker: the write ends in an fsync. A second save in the
  // same second gets a name of its own; no earlier log is overwritten.
  return Cmd::Run([dir, stem, content = std::move(content)](std::stop_token) {
    base::Result<std::string> path = tui::writeNewLog(dir, stem, ".log", content);
    if (!path.ok()) return tui::makeMsg(ToastMsg{path.error().text(), ToastKind::Err});
    return tui::makeMsg(ToastMsg{"saved " + *path, ToastKind::OK});
  });
}

namespace {

Cmd moveKey(Context& c, State& s, int step) {
  const int n = static_cast<int>(filtered(s).size());
  // With no match the cursor sits at 0; otherwise a step past either end stays on the first or
  // last tool.
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor + step, 0, n - 1);
  syncArg(c, s);
  return {};
}

Cmd stopKey(Context& c, State& s) {
  // Before a run's StartedMsg arrives there is no stream yet, so esc does nothing then.
  if (!s.stream) return {};
  stopStream(s);
  s.running = false;
  ++s.run;  // the stopped run's last line or end is not this screen's any more
  c.setToast("stopped", ToastKind::Warn);
  return {};
}

Cmd hitKey(Context& c, State& s, int step) {
  if (!s.out.hits.empty()) s.out.jumpToHit(step, tui::paneHeight(c) - 8);
  return {};
}

Cmd pageKey(Context& c, State& s, int pages) {
  s.out.scrollBy(pages * (tui::paneHeight(c) - 8), tui::boxRows(c));
  return {};
}

struct KeyRow {
  std::string_view key{};
  std::string_view alt{};  // a second name for the same action
  Cmd (*act)(Context&, State&) = nullptr;
  std::string_view hint{};  // on the status line; empty: none
  // On the Tools box's last line, at place boxAt (from 1); 0: not there.
  std::string_view box{};
  int boxAt = 0;
};

// The list's keys in the order of the status line's hints.
constexpr std::array<KeyRow, 17> kKeys{{
    {.key = "enter", .act = [](Context& c, State& s) { return start(c, s); }, .hint = "↵ run", .box = "↵ run", .boxAt = 2},
    {.key = "tab",
     .act = [](Context&, State& s) {
       s.focus = 1;
       return Cmd{};
     },
     .hint = "tab argument",
     .box = "tab edit argument",
     .boxAt = 1},
    {.key = "esc", .act = &stopKey, .hint = "esc stop", .box = "esc stop", .boxAt = 3},
    {.key = "ctrl+s", .act = [](Context& c, State& s) { return save(c, s); }, .hint = "ctrl+s save"},
    {.key = "pgup", .act = [](Context& c, State& s) { return pageKey(c, s, -1); }, .hint = "pgup/pgdn scroll"},
    {.key = "o", .act = [](Context& c, State&) { return c.ask(tui::intent::CycleMonitor{}); }, .hint = "o host"},
    {.key = "pgdown", .act = [](Context& c, State& s) { return pageKey(c, s, 1); }},
    {.key = "up", .alt = "k", .act = [](Context& c, State& s) { return moveKey(c, s, -1); }},
    {.key = "down", .alt = "j", .act = [](Context& c, State& s) { return moveKey(c, s, 1); }},
    {.key = "r", .act = [](Context& c, State& s) { return s.command.empty() ? Cmd{} : start(c, s); }},
    {.key = "/",
     .act = [](Context&, State& s) {
       s.searching = true;
       return Cmd{};
     }},
    {.key = "c",
     .act = [](Context&, State& s) {
       s.out.clear();
       return Cmd{};
     }},
    {.key = "ctrl+f",
     .act = [](Context&, State& s) {
       // Applies the list's filter text as a search over the output, for n and N to step through.
       s.out.setQuery(s.query);
       return Cmd{};
     }},
    {.key = "n", .act = [](Context& c, State& s) { return hitKey(c, s, 1); }},
    {.key = "N", .act = [](Context& c, State& s) { return hitKey(c, s, -1); }},
    {.key = "home",
     .act = [](Context& c, State& s) {
       s.out.follow = false;
       // end pairs scroll 0 with following the newest line, so home's largest scroll shows the
       // other end and stops following.
       s.out.scroll = s.out.maxScroll(tui::boxRows(c));
       return Cmd{};
     }},
    {.key = "end",
     .act = [](Context&, State& s) {
       s.out.scroll = 0;
       s.out.follow = true;
       return Cmd{};
     }},
}};

// The keys while the argument is being edited; any other is typed.
constexpr std::array<KeyRow, 2> kArgKeys{{
    {.key = "esc",
     .act = [](Context&, State& s) {
       s.focus = 0;
       return Cmd{};
     }},
    {.key = "enter",
     .act = [](Context& c, State& s) {
       // Leaving the field with enter runs the tool with the edited argument.
       s.focus = 0;
       return start(c, s);
     }},
}};

// The Tools box's line of hints, in the places its rows name.
std::string boxHints() {
  std::vector<const KeyRow*> rows;
  for (const KeyRow& k : kKeys) {
    if (k.boxAt > 0) rows.push_back(&k);
  }
  std::sort(rows.begin(), rows.end(), [](const KeyRow* a, const KeyRow* b) { return a->boxAt < b->boxAt; });
  return tui::joinHints(rows, [](const KeyRow* k) { return k->box; });
}

}  // namespace

Cmd toolsKey(Context& c, State& s, const KeyMsg& key) {
  if (s.searching) {
    // While the filter is typed, every key goes to the search line. The cursor returns to the top
    // match, and the argument follows it.
    tui::searchKey(s.query, s.searching, key);
    s.cursor = 0;
    syncArg(c, s);
    return {};
  }
  if (s.focus == 1) {
    if (const KeyRow* k = tui::keyRow(kArgKeys, key.name)) return k->act(c, s);
    (void)s.arg.handleKey(key);
    return {};
  }
  const int n = static_cast<int>(filtered(s).size());
  // The cursor is clamped before the action, since the filter may have shrunk the list.
  s.cursor = n == 0 ? 0 : std::clamp(s.cursor, 0, n - 1);
  const KeyRow* k = tui::keyRow(kKeys, key.name);
  return k != nullptr ? k->act(c, s) : Cmd{};
}

std::string toolsView(const Context& c, const State& s, int w, int h) {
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
  // The label column never drops below 14, however narrow the box.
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
  lines.push_back("  " + th.faint(boxHints()));
  // Narrow, the Tools box takes the rows its lines need and the Output box
  // goes below it; too low for both, the output shows while a tool runs or
  // has printed, the list otherwise.
  const int need = static_cast<int>(lines.size()) + 2;
  // For example, with 10 tools and no query there are 16 lines, so need is 18. At h = 40 that
  // leaves 22 rows, enough to stack an Output box of 22 rows.
  const bool stacked = !split && h - need >= kMinOutputRows;
  const bool outputOnly = !split && !stacked && (s.running || !s.out.lines.empty());
  const std::string toolsBox =
      outputOnly ? std::string()
                 : th.box("Tools", "target " + ui::oneLine(c.drawnMonitor().String()),
                          fmt::format("{}", fmt::join(lines, "\n")), tw, stacked ? need : h, ui::focusWhen(s.focus == 0));
  // Narrow and short with nothing to show in Output: only the Tools box, at full height.
  if (!split && !stacked && !outputOnly) return toolsBox;

  // Running takes precedence over error, then done, then idle.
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
  // The output body is drawn two rows shorter than its box, leaving room for the box's border.
  const int ow = split ? w - kToolsBox - 4 : inner;
  const int oh = stacked ? h - need : h;
  const std::string outBox = th.box("Output", badge, s.out.render(th, ow, oh - 2), ow, oh, ui::focusWhen(s.focus == 1));
  if (outputOnly) return outBox;
  if (stacked) return toolsBox + "\n" + outBox;
  return ui::joinHorizontal({toolsBox, outBox});
}

Cmd update(Context& c, State& s, const Msg& m) {
  // Each of the screen's three messages has its own handler.
  return std::visit(Overloaded{
                        [&](const StartedMsg& r) { return acceptStarted(c, s, r); },
                        [&](const LineMsg& r) { return acceptLine(s, r); },
                        [&](const DoneMsg& r) { return acceptDone(c, s, r); },
                    },
                    m);
}

Cmd toolsEnter(Context& c, State& s) {
  // Showing the screen lets a host change made elsewhere reach the argument field.
  syncArg(c, s);
  return {};
}

void toolsWheel(Context& c, State& s, int step) { s.out.scrollBy(step, tui::boxRows(c)); }

// While the filter or the argument takes the keys, they are typed rather than acted on.
bool typing(const State& s) { return s.searching || s.focus == 1; }

std::string keyHint() { return tui::hintsOf(kKeys); }

Cmd toolsAsked(Context& c, State& s, const tui::Intent& what) {
  if (const auto* i = std::get_if<tui::intent::ToolArgument>(&what)) {
    s.arg.Set(i->arg);
    syncArg(c, s);
    return {};
  }
  if (const auto* i = std::get_if<tui::intent::ChooseTool>(&what)) {
    const std::vector<sysinfo::Tool>& tools = sysinfo::Tools();
    const auto it = std::find_if(tools.begin(), tools.end(), [&](const sysinfo::Tool& t) { return t.ID == i->id; });
    if (it == tools.end()) return {};
    s.toolID = i->id;
    // The cursor is set to the tool's place among all tools.
    s.cursor = static_cast<int>(it - tools.begin());
    syncArg(c, s);
    // The argument field takes the keys, ready for a value for the chosen tool.
    s.focus = 1;
  }
  return {};
}

}  // namespace trel::screens::tools
