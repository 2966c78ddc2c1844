/*
 * Runs one command on several selected devices at once and shows each device's result. State has
 * three focus areas: 0 for the targets list, 1 for the command line, 2 for the results. batchKey
 * sends each key to the table for the current focus. runBatch makes a pending BatchRun per
 * selected device and launches gated jobs calling sshx::Exec. Each job returns a DoneMsg with its
 * run's index, and update passes it to acceptResult, which fills the run, may record history, and
 * toasts a summary once none are pending.
 */
#include "screens/batch/batch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/duration.hpp"
#include "base/text.hpp"
#include "sshx/exec.hpp"
#include "ui/draw.hpp"
#include "app/context.hpp"
#include "app/lists.hpp"
#include "base/overloaded.hpp"
#include "app/logfile.hpp"

namespace trel::screens::batch {

using tui::KeyMsg;
using tui::MsgPtr;
using tui::SteadyTime;
using tui::ToastKind;
using tui::ToastMsg;

namespace {

// Makes n box-drawing characters; n of zero or less gives an empty string.
std::string rule(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "─";
  return out;
}

// A row's status: the waiting ones faint, the rest as the history shows them.
std::string runStatusCell(const ui::Theme& th, RunStatus status) {
  const std::string text(runStatusText(status));
  if (status == RunStatus::kPending) return th.faint(ui::pad(text, 8));
  return tui::statusCell(th, text);
}

std::string rowDuration(std::chrono::nanoseconds d) {
  // A duration of zero or less shows as blank instead of "0ms"-style text.
  return d > std::chrono::nanoseconds::zero() ? batchDuration(d) : std::string();
}

double secondsBetween(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

std::string targetsView(const Context& c, const State& b, const std::vector<config::Device>& devs, int w) {
  const ui::Theme& th = c.theme();
  const int n = static_cast<int>(devs.size());
  // Box height is the device count plus three, clamped to 4..12: no devices gives 4, five give 8,
  // twenty give 12.
  const int t = std::max(std::min(n + 3, 12), 4);
  // Only names still in the document are counted, so selections left for removed devices don't
  // raise the count.
  int selected = 0;
  for (const auto& d : devs) {
    auto it = b.selected.find(d.Name);
    if (it != b.selected.end() && it->second) ++selected;
  }
  // Clamped so a list that shrank since the last key can't index past its end; with no devices it
  // is 0.
  const int cursor = std::clamp(b.cursor, 0, std::max(n - 1, 0));
  std::string body;
  if (n == 0) {
    body = "\n  " + th.muted("No devices yet — add some on the Devices screen.");
  } else {
    // A long inventory shows the rows around the cursor.
    const int room = t - 3;
    // Rows fit in t-3 lines: twenty devices give 9 rows, windowed around the cursor.
    auto [from, to] = n > room ? ui::listWindow(cursor, n, room) : std::pair<int, int>{0, n};
    for (int i = from; i < to; ++i) {
      const config::Device& d = devs[static_cast<size_t>(i)];
      auto it = b.selected.find(d.Name);
      const std::string tick = it != b.selected.end() && it->second ? "[x]" : "[ ]";
      const std::string name = ui::pad(ui::hostText(d.Name), 18);
      const std::string addr = ui::hostText(d.Addr());
      body += '\n';
      // The cursor row is highlighted only while the targets list has focus.
      if (i == cursor && b.focus == 0) {
        body += th.inverse(" ▸ " + ui::pad(tick + " " + name + "  " + addr, w - 8) + " ");
      } else {
        body += "   " + ui::safeTruncStyled(th.text(tick + " " + name + "  ") + th.faint(addr), w - 8);
      }
    }
  }
  return th.box("Targets", fmt::format("{} selected", selected), body, w - 2, t, ui::focusWhen(b.focus == 0));
}

std::string commandView(const Context& c, const State& b, int w) {
  const ui::Theme& th = c.theme();
  std::string body = "\n ";
  body += b.focus == 1 ? th.strong("❯") + " " : th.faint("❯ ") + " ";
  body += b.command.view(th, w - 8);
  body += "\n";
  return th.box("Command", "↵ to run", body, w - 2, 4, ui::focusWhen(b.focus == 1));
}

std::string resultsView(const Context& c, const State& b, int w, int rh) {
  const ui::Theme& th = c.theme();
  std::string body;
  if (b.runs.empty()) {
    body = "\n  " + th.faint("Select devices, type a command and press ↵.");
    return th.box("Results", "ctrl+s saves the run", body, w - 2, rh, ui::focusWhen(b.focus == 2));
  }
  const int count = static_cast<int>(b.runs.size());
  const int inner = std::max(rh - 2, 1);
  // Every row while the selected output keeps two lines under them; past
  // that, the rows around the cursor take half the box.
  auto [from, to] = count > inner - 4 ? ui::listWindow(b.runCursor, count, std::max((inner - 2) / 2, 1))
                                      : std::pair<int, int>{0, count};
  for (int i = from; i < to; ++i) {
    const BatchRun& r = *b.runs[static_cast<size_t>(i)];
    const std::string name = ui::pad(ui::hostText(r.dev.Name), 18);
    const std::string dur = rowDuration(r.duration);
    if (i > from) body += '\n';
    if (i == b.runCursor) {
      body += th.inverse(" ▸ " + ui::pad(fmt::format("{}  {}  {}", name, ui::pad(std::string(runStatusText(r.status)), 8), dur), w - 8) + " ");
    } else {
      body += "   " + ui::safeTruncStyled(th.text(name + "  ") + runStatusCell(th, r.status) + th.text("  ") + th.faint(dur),
                                     w - 8);
    }
  }
  // The output section is skipped when runCursor is out of range.
  if (b.runCursor >= 0 && b.runCursor < count) {
    const BatchRun& r = *b.runs[static_cast<size_t>(b.runCursor)];
    body += "\n\n  " + th.faint(rule(std::max(w - 8, 4)));
    // As many of its last lines as the box holds under the rows: a longer
    // tail would lose its newest lines off the bottom.
    const int below = inner - (to - from) - 2 - (r.err.empty() ? 0 : 1);
    // Continuing the example with 8 rows shown and no error, below is 18-8-2=8, so the tail is
    // min(14,8)=8 lines, and never fewer than one.
    for (std::string_view line : ui::outputTail(r.output, std::max(std::min(std::max(inner - 4, 2), below), 1), b.scroll)) {
      body += "\n   " + th.text(ui::trunc(ui::hostText(line), w - 8));
    }
    if (!r.err.empty()) body += "\n   " + th.danger(ui::trunc(ui::hostText(r.err), w - 8));
  }
  return th.box("Results", "ctrl+s saves the run", body, w - 2, rh, ui::focusWhen(b.focus == 2));
}

}  // namespace

// The final return covers a value outside the four enumerators.
std::string_view runStatusText(RunStatus status) {
  switch (status) {
    case RunStatus::kPending: return "pending";
    case RunStatus::kOk: return "ok";
    case RunStatus::kError: return "error";
    case RunStatus::kTimeout: return "timeout";
  }
  return "error";
}

// Empty text or "ok" reads as ok, "timeout" as timeout, and anything else, "pending" included, as
// error.
RunStatus runStatusOf(std::string_view text) {
  if (text.empty() || text == "ok") return RunStatus::kOk;
  if (text == "timeout") return RunStatus::kTimeout;
  return RunStatus::kError;
}

std::string batchDuration(std::chrono::nanoseconds d) { return base::FormatDurationMS(d); }

// The header has the local time and the command. Each run then follows in order with a "===" line
// of name, address, status and duration, its raw output and a blank line.
std::string batchReport(const base::Time& at, const std::string& command,
                        const std::vector<std::shared_ptr<BatchRun>>& runs) {
  std::string out =
      fmt::format("Tessarn Trel batch run {}\ncommand: {}\n\n", base::FormatLocal(at, "%a, %d %b %Y %H:%M:%S %Z"),
                  command);
  for (const auto& r : runs) {
    out += fmt::format("=== {} ({}) · {} · {}\n", r->dev.Name, r->dev.Addr(), runStatusText(r->status), batchDuration(r->duration));
    out += r->output;
    out += "\n\n";
  }
  return out;
}

Cmd runBatch(Context& c, State& b) {
  // A key pressed while a batch runs starts nothing.
  if (b.running) return {};
  std::vector<config::Device> targets;
  // Targets keep the document's device order and include only names whose selection flag is true.
  for (const auto& d : c.document().Devices) {
    auto it = b.selected.find(d.Name);
    if (it != b.selected.end() && it->second) targets.push_back(d);
  }
  if (targets.empty()) {
    c.setToast("select at least one device with space", ToastKind::Warn);
    return {};
  }
  // Surrounding spaces are trimmed; a blank command moves focus to the command line so the user
  // can type.
  const std::string command(base::TrimSpace(b.command.Value()));
  if (command.empty()) {
    b.focus = 1;
    c.setToast("type a command first", ToastKind::Warn);
    return {};
  }
  const SteadyTime now = c.steadyNow();
  // Earlier results are replaced. Run i belongs to targets[i], and each job sends that same i
  // back.
  b.runs.clear();
  for (const auto& d : targets) {
    auto r = std::make_shared<BatchRun>();
    r->dev = d;
    r->status = RunStatus::kPending;
    r->started = now;
    b.runs.push_back(std::move(r));
  }
  b.runCursor = 0;
  b.scroll = 0;
  b.running = true;
  b.startedAt = now;
  b.runCommand = command;
  const config::Settings& set = c.settings();
  // The devices wait for a place in the pool's queue, not on threads, and
  // run on the pool's lanes: Concurrency of them in flight at once.
  auto gate = std::make_shared<tui::JobGate>(std::max(set.Concurrency, 1));
  const std::chrono::nanoseconds timeout = std::chrono::seconds(set.TimeoutSec);
  std::vector<Cmd> jobs;
  for (size_t i = 0; i < targets.size(); ++i) {
    // Each job captures its own copy of the device, the command, the timeout and its index, and
    // wraps Exec's result and error in a DoneMsg.
    jobs.push_back(Cmd::Gated(gate, [dev = targets[i], command, timeout, index = static_cast<int>(i)](
                                        std::stop_token stop) -> MsgPtr {
      sshx::ExecReturn r = sshx::Exec(dev, command, timeout, stop);
      return tui::makeMsg(DoneMsg{index, std::move(r.Result), std::move(r.Err)});
    }));
  }
  c.setToast(fmt::format("running on {} device(s)…", targets.size()), ToastKind::Warn);
  return Cmd::Batch(std::move(jobs));
}

Cmd acceptResult(Context& c, State& b, const DoneMsg& m) {
  // An index outside the current runs is ignored.
  if (m.index < 0 || m.index >= static_cast<int>(b.runs.size())) return {};
  BatchRun& r = *b.runs[static_cast<size_t>(m.index)];
  // Each device answers once: a second answer would record it twice.
  if (r.status != RunStatus::kPending) return {};
  const sshx::ExecResult& res = m.res;
  const OptErr& err = m.err;
  r.output = res.Output;
  r.duration = res.Duration;
  // The status comes from the result's text. An error on an "ok" result turns it into error, while
  // a timeout keeps its status.
  r.status = runStatusOf(res.Status);
  if (err) {
    r.err = err->text();
    if (r.status == RunStatus::kOk) r.status = RunStatus::kError;
  }
  Cmd write;
  // History is written only when the settings record it, as a store command returned to the
  // caller.
  if (c.settings().RecordHistory()) {
    config::HistoryEntry e;
    e.Time = c.now();
    e.Device = r.dev.Name;
    e.Host = r.dev.Addr();
    e.Command = b.runCommand;
    e.Source = "batch";
    e.Status = std::string(runStatusText(r.status));
    e.DurationMS = std::chrono::duration_cast<std::chrono::milliseconds>(r.duration).count();
    e.Output = r.output;
    write = c.saveCmd([e = std::move(e)](config::Store& store) {
      return tui::failureToast(store.AddHistory(e), "history write failed: ");
    });
  }
  // The summary is shown once, when no run is still pending. Failed counts every run that isn't
  // ok: four ok and one timeout give "4 ok · 1 failed" with a warning toast.
  const bool pending =
      std::any_of(b.runs.begin(), b.runs.end(), [](const auto& x) { return x->status == RunStatus::kPending; });
  if (!pending) {
    b.running = false;
    const int ok = static_cast<int>(
        std::count_if(b.runs.begin(), b.runs.end(), [](const auto& x) { return x->status == RunStatus::kOk; }));
    const int failed = static_cast<int>(b.runs.size()) - ok;
    c.setToast(fmt::format("batch finished · {} ok · {} failed · {:.1f}s", ok, failed,
                           secondsBetween(b.startedAt, c.steadyNow())),
               failed == 0 ? ToastKind::OK : ToastKind::Warn);
  }
  return write;
}

Cmd saveResults(Context& c, const State& b) {
  if (b.runs.empty()) {
    c.setToast("nothing to save yet", ToastKind::Warn);
    return {};
  }
  const base::Time now = c.now();
  std::vector<std::shared_ptr<BatchRun>> copy;
  // Each run is copied into a new BatchRun so the worker writes the report from these copies, not
  // from b.runs.
  for (const auto& r : b.runs) copy.push_back(std::make_shared<BatchRun>(*r));
  const std::string dir = tui::logDir(c);
  const std::string stem = "batch-" + tui::fileStamp(now);
  return Cmd::Run([dir, stem, now, command = b.runCommand, runs = std::move(copy)](std::stop_token) -> MsgPtr {
    // The file name is "batch-" plus the time stamp with ".log"; a failed write comes back as an
    // error toast, success as the saved path.
    base::Result<std::string> path = tui::writeNewLog(dir, stem, ".log", batchReport(now, command, runs));
    if (!path.ok()) return tui::makeMsg(ToastMsg{path.error().text(), ToastKind::Err});
    return tui::makeMsg(ToastMsg{"saved " + *path, ToastKind::OK});
  });
}

namespace {

// What a key acts on: the screen and the devices the targets list draws
// (the rows drawn are the rows the keys act on).
struct Turn {
  // Both references live only for one batchKey call.
  State& b;
  const std::vector<config::Device>& devs;
};

int targetCount(const Turn& t) { return static_cast<int>(t.devs.size()); }

Cmd focusOn(Turn& t, int focus) {
  t.b.focus = focus;
  return {};
}

// Moves the results' cursor; the output shown is read from its end again.
Cmd moveRun(Turn& t, int step) {
  // The cursor stays within 0..last, and the output view returns to its newest lines.
  const int last = static_cast<int>(t.b.runs.size()) - 1;
  if (step < 0 && t.b.runCursor > 0) --t.b.runCursor;
  if (step > 0 && t.b.runCursor < last) ++t.b.runCursor;
  t.b.scroll = 0;
  return {};
}

Cmd run(Context& c, Turn& t) { return runBatch(c, t.b); }

// The target list's keys.
constexpr std::array<tui::KeyRow<Turn>, 8> kTargetKeys{{
    {"up", "k",
     [](Context&, Turn& t) {
       if (t.b.cursor > 0) --t.b.cursor;
       return Cmd{};
     }},
    {"down", "j",
     [](Context&, Turn& t) {
       if (t.b.cursor < targetCount(t) - 1) ++t.b.cursor;
       return Cmd{};
     }},
    {" ", "",
     [](Context&, Turn& t) {
       if (targetCount(t) > 0) {
         // operator[] creates a missing name as false, so the first toggle selects it.
         bool& on = t.b.selected[t.devs[static_cast<size_t>(t.b.cursor)].Name];
         on = !on;
       }
       return Cmd{};
     }},
    {"a", "",
     [](Context&, Turn& t) {
       // "a" selects every current device, "i" below inverts each one, and "n" clears all flags,
       // removed devices' flags included.
       for (const auto& d : t.devs) t.b.selected[d.Name] = true;
       return Cmd{};
     }},
    {"i", "",
     [](Context&, Turn& t) {
       for (const auto& d : t.devs) {
         bool& on = t.b.selected[d.Name];
         on = !on;
       }
       return Cmd{};
     }},
    {"n", "",
     [](Context&, Turn& t) {
       t.b.selected.clear();
       return Cmd{};
     }},
    {"tab", "", [](Context&, Turn& t) { return focusOn(t, 1); }},
    {"enter", "", &run},
}};

// The command line's keys; every other key edits the line.
constexpr std::array<tui::KeyRow<Turn>, 3> kCommandKeys{{
    {"esc", "", [](Context&, Turn& t) { return focusOn(t, 0); }},
    {"tab", "", [](Context&, Turn& t) { return focusOn(t, 2); }},
    {"enter", "", &run},
}};

// The results' keys.
constexpr std::array<tui::KeyRow<Turn>, 6> kResultKeys{{
    {"up", "k", [](Context&, Turn& t) { return moveRun(t, -1); }},
    {"down", "j", [](Context&, Turn& t) { return moveRun(t, 1); }},
    {"pgup", "",
     [](Context&, Turn& t) {
       // Scroll counts lines back from the end: pgup moves 10 lines further back with no upper
       // bound here, and pgdown moves forward but stops at 0.
       t.b.scroll += 10;
       return Cmd{};
     }},
    {"pgdown", "",
     [](Context&, Turn& t) {
       t.b.scroll = std::max(0, t.b.scroll - 10);
       return Cmd{};
     }},
    {"esc", "tab", [](Context&, Turn& t) { return focusOn(t, 0); }},
    {"ctrl+s", "", [](Context& c, Turn& t) { return saveResults(c, t.b); }},
}};

}  // namespace

Cmd batchKey(Context& c, State& b, const KeyMsg& key) {
  const std::vector<config::Device>& devs = c.document().Devices;
  Turn t{b, devs};
  if (b.focus == 0) {
    // The cursor is clamped before the target keys run, since the device list may have shrunk.
    b.cursor = std::clamp(b.cursor, 0, std::max(targetCount(t) - 1, 0));
    return tui::runKey(kTargetKeys, c, t, key.name);
  }
  if (b.focus == 1) {
    // On the command line, a key not in the table goes to the line editor, and its result is
    // dropped.
    if (tui::keyRow(kCommandKeys, key.name) == nullptr) {
      (void)b.command.handleKey(key);
      return {};
    }
    return tui::runKey(kCommandKeys, c, t, key.name);
  }
  return tui::runKey(kResultKeys, c, t, key.name);
}

std::string batchView(const Context& c, const State& b, int w, int h) {
  const std::vector<config::Device>& devs = c.document().Devices;
  const int n = static_cast<int>(devs.size());
  const int t = std::max(std::min(n + 3, 12), 4);
  // The results box gets the height left after the targets box and the 4-line command box, but
  // never fewer than 5 lines.
  const int rh = std::max(h - t - 4, 5);
  return ui::joinVertical({targetsView(c, b, devs, w), commandView(c, b, w), resultsView(c, b, w, rh)});
}

Cmd update(Context& c, State& b, const Msg& m) {
  return std::visit(base::Overloaded{
                        [&](const DoneMsg& r) { return acceptResult(c, b, r); },
                    },
                    m);
}

// A positive step scrolls toward the newest lines and stops at 0.
void batchWheel(Context&, State& b, int step) { b.scroll = std::max(0, b.scroll - step); }

// Only the command line counts as typing; the other two focus areas don't.
bool typing(const State& b) { return b.focus == 1; }

}  // namespace trel::screens::batch
