#include "screens/session/session.hpp"

#include <errno.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "config/defaults.hpp"
#include "sshx/prompt.hpp"
#include "sshx/shell_exec.hpp"
#include "style/glyphs.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "app/context.hpp"
#include "app/key_table.hpp"
#include "app/logfile.hpp"
#include "app/streams.hpp"
#include "ui/textview.hpp"
#include "ui/theme.hpp"

namespace trel::screens::session {

using tui::MsgPtr;
using tui::ToastKind;
using tui::ToastMsg;
using tui::fileStamp;
using tui::logDir;
using tui::makeMsg;
using tui::newPicker;
using tui::paneHeight;
using tui::placeholderBox;
using tui::sanitize;
using tui::settingsOf;
using tui::writeNewLog;
namespace intent = tui::intent;

namespace {

constexpr size_t kMaxRecall = 200;
constexpr auto kTemplatePause = std::chrono::milliseconds(400);
// How long a device session stays quiet before it is woken, and how long
// what is sent meanwhile waits for the wake's answer: a device that stays
// as quiet after its wake answers none.
constexpr auto kWakeQuiet = std::chrono::seconds(1);
constexpr std::string_view kWelcomeKeys =
    " ctrl+t runs a template · ctrl+f searches · ctrl+s saves the log · ? lists the keys";

std::string devicePlaceholder(const config::Device& dev) { return "command — ↵ sends it to " + dev.Name; }

// Once anything is sent the device is not woken: the answer shows its
// prompt, and a second prompt would be taken for the end of a command.
void noWake(SessionScreen& s) {
  if (s.wake == Wake::kWaiting) s.wake = Wake::kNone;
}

int64_t millisSince(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
double secondsSince(SteadyTime from, SteadyTime to) { return std::chrono::duration<double>(to - from).count(); }

sshx::Session* sessionOf(const Context& ctx, const SessionScreen& s) {
  if (s.attached == 0) return nullptr;
  std::shared_ptr<Stream> st = ctx.findStream(s.attached);
  if (!st || !st->sess) return nullptr;
  return st->sess.get();
}

std::shared_ptr<sshx::Session> sharedSessionOf(const Context& ctx, const SessionScreen& s) {
  if (s.attached == 0) return nullptr;
  std::shared_ptr<Stream> st = ctx.findStream(s.attached);
  return st ? st->sess : nullptr;
}

// What the user sends goes at once, or waits while the wake's answer is
// awaited.
base::Status sendOrHold(SessionScreen& s, sshx::Session& sess, const std::string& text) {
  if (s.wake != Wake::kSent) return sess.Send(text);
  s.held.push_back(HeldLine{text, true});
  return base::Status::Ok();
}

std::string sendFailed(const base::Error& err) { return "send failed: " + err.text(); }

// Lines sent in turn off the loop, each of a template's with the pause
// after it; the first that fails stops the rest, and a typed one says so.
Cmd sendInTurn(std::shared_ptr<sshx::Session> sess, std::vector<HeldLine> lines) {
  return Cmd::Run([sess = std::move(sess), lines = std::move(lines)](std::stop_token stop) -> MsgPtr {
    for (const HeldLine& l : lines) {
      if (stop.stop_requested()) break;
      if (base::Status st = sess->Send(l.text); !st.ok()) {
        return l.typed ? makeMsg(ToastMsg{sendFailed(st.error()), ToastKind::Err}) : nullptr;
      }
      if (!l.typed) std::this_thread::sleep_for(kTemplatePause);
    }
    return nullptr;
  });
}

// The wake is answered, or waited for long enough: what waited for it goes
// in order, typed lines at once and, from a template's line on, the rest
// off the loop.
Cmd sendHeld(Context& ctx, SessionScreen& s) {
  std::vector<HeldLine> held = std::exchange(s.held, {});
  std::shared_ptr<sshx::Session> sess = sharedSessionOf(ctx, s);
  if (!sess) return {};
  auto rest = held.begin();
  for (; rest != held.end() && rest->typed; ++rest) {
    if (base::Status st = sess->Send(rest->text); !st.ok()) {
      ctx.setToast(sendFailed(st.error()), ToastKind::Err);
      return {};
    }
  }
  if (rest == held.end()) return {};
  held.erase(held.begin(), rest);
  return sendInTurn(std::move(sess), std::move(held));
}

int pageOf(const Context& ctx) { return paneHeight(ctx) - 8; }
int visibleRows(const Context& ctx) { return std::max(paneHeight(ctx) - 6, 1); }
int maxScroll(const Context& ctx, const SessionScreen& s) { return std::max(sessionLines(s) - visibleRows(ctx), 0); }

void clampScrollAny(SessionScreen& s) { s.scroll = std::clamp(s.scroll, 0, sessionLines(s)); }

void clampScroll(const Context& ctx, SessionScreen& s) {
  clampScrollAny(s);
  s.scroll = std::min(s.scroll, maxScroll(ctx, s));
}

void scrollLines(SessionScreen& s, int step) {
  if (sessionLines(s) == 0) return;
  s.scroll += step;
  clampScrollAny(s);
}

void runSearch(SessionScreen& s) {
  s.searchHits.clear();
  if (s.searchQ.size() < ui::kMinQueryBytes || !s.output) return;
  const std::string q = ui::foldLower(s.searchQ);
  for (int i = 0; i < s.output->len(); ++i) {
    if (ui::findFold(s.output->at(i).Raw, q).found) s.searchHits.push_back(i);
  }
  if (!s.searchHits.empty()) s.searchIdx = 0;
}

void jumpHit(SessionScreen& s, int step) {
  if (s.searchHits.empty()) return;
  const int n = static_cast<int>(s.searchHits.size());
  s.searchIdx = ui::wrapIndex(s.searchIdx + step, n);
  s.scroll = sessionLines(s) - s.searchHits[static_cast<size_t>(s.searchIdx)] - 1;
  clampScrollAny(s);
}

void recallHistory(SessionScreen& s, int dir) {  // dir < 0: older
  if (s.cmdHistory.empty()) return;
  const int n = static_cast<int>(s.cmdHistory.size());
  if (s.histIdx == -1) {
    if (dir > 0) return;
    s.histIdx = n - 1;
  } else if (dir < 0) {
    s.histIdx = std::max(s.histIdx - 1, 0);
  } else if (s.histIdx >= n - 1) {
    s.histIdx = -1;
    s.in.Clear();
    return;
  } else {
    ++s.histIdx;
  }
  s.in.Set(s.cmdHistory[static_cast<size_t>(s.histIdx)]);
}

// The history entry goes through the store, whose save syncs the file: it
// runs on the saving worker and only a failure comes back.
Cmd recordHistory(Context& ctx, config::HistoryEntry e) {
  return ctx.saveCmd([e = std::move(e)](config::Store& store) {
    return tui::failureToast(store.AddHistory(e), "history write failed: ");
  });
}

Cmd submit(Context& ctx, SessionScreen& s) {
  sshx::Session* sess = sessionOf(ctx, s);
  if (sess == nullptr) {
    ctx.setToast("not connected", ToastKind::Err);
    return {};
  }
  noWake(s);
  const std::string text = s.in.Value();
  if (base::TrimSpace(text).empty()) {
    (void)sendOrHold(s, *sess, "");
    s.in.Clear();
    return {};
  }
  if (base::Status st = sendOrHold(s, *sess, text); !st.ok()) {
    ctx.setToast(sendFailed(st.error()), ToastKind::Err);
    return {};
  }
  if (s.secretNext) {
    // An answer to a password question: sent, and kept out of the recall,
    // the running hint, the history and the logs.
    s.secretNext = false;
    s.in.mask = false;
    s.in.Clear();
    s.histIdx = -1;
    s.scroll = 0;
    return {};
  }
  s.cmdHistory.push_back(text);
  if (s.cmdHistory.size() > kMaxRecall) s.cmdHistory.erase(s.cmdHistory.begin());
  s.histIdx = -1;
  s.running = text;
  s.source = "manual";
  s.busy = true;
  s.busySince = ctx.steadyNow();
  s.capture.clear();
  s.captured = 0;
  s.echoPending = true;
  s.scroll = 0;
  s.in.Clear();
  return {};
}

Cmd disconnect(Context& ctx, SessionScreen& s) {
  if (sshx::Session* sess = sessionOf(ctx, s)) (void)sess->Close();
  s.state = SessionState::kClosed;
  // An open still in flight finds no owner when it lands and is closed then.
  s.pendingID = 0;
  return ctx.ask(intent::SwitchScreen{s.local ? ScreenID::System : ScreenID::Devices});
}

Cmd openTemplatePicker(Context& ctx, SessionScreen& s) {
  const std::vector<config::Template> all = ctx.document().Templates;
  if (all.empty()) {
    ctx.setToast("no templates yet — add one on the Templates screen", ToastKind::Warn);
    return {};
  }
  std::vector<ui::PickerItem> items;
  items.reserve(all.size());
  for (const auto& t : all) items.push_back(ui::PickerItem{t.Name, t.Name, t.Commands.empty() ? "" : t.Commands[0]});
  // The screen is looked up when the pick runs: the dialog keeps no pointer into the model.
  auto insert = [screen = s.local ? ScreenID::Shell : ScreenID::Terminal, all](Context& at,
                                                                               const std::string& key) -> Cmd {
    auto it = std::find_if(all.begin(), all.end(), [&](const config::Template& t) { return t.Name == key; });
    if (it == all.end()) return {};
    return at.ask(intent::InsertCommands{screen, it->Commands});
  };
  ctx.openDialog(newPicker("Insert a template", std::move(items), std::move(insert)));
  return {};
}

Cmd saveLog(Context& ctx, const SessionScreen& s) {
  const config::Settings& set = settingsOf(ctx);
  std::string dir = logDir(ctx);
  std::string content;
  if (s.output) {
    for (int i = 0; i < s.output->len(); ++i) {
      const sshx::Line& l = s.output->at(i);
      if (set.Timestamps) content += base::FormatLocal(l.Time, "%H:%M:%S") + " ";
      content += l.Raw;
      content += '\n';
    }
  }
  const std::string stem = sanitize(s.dev.Name) + "-" + fileStamp(ctx.now());
  // Creating, writing and syncing the file wait for the disk: off the loop.
  return Cmd::Run([dir, stem, content = std::move(content)](std::stop_token) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec) && ::mkdir(dir.c_str(), 0700) != 0) {
      // A name taken by something that is no directory is no log dir either.
      const int e = errno == EEXIST && !std::filesystem::is_directory(dir, ec) ? ENOTDIR : errno;
      if (e != EEXIST) {
        return makeMsg(
            ToastMsg{"cannot create log dir: " + base::Error::FromErrno("mkdir " + dir, e).text(), ToastKind::Err});
      }
    }
    auto path = writeNewLog(dir, stem, ".log", content);
    if (!path.ok()) return makeMsg(ToastMsg{"cannot write log: " + path.error().text(), ToastKind::Err});
    return makeMsg(ToastMsg{"saved " + *path, ToastKind::OK});
  });
}

std::string renderLine(const Context& ctx, const SessionScreen& s, const sshx::Line& line, int w) {
  const ui::Theme& th = ctx.theme();
  std::string out;
  if (settingsOf(ctx).Timestamps) {
    out = th.faint(base::FormatLocal(line.Time, "%H:%M:%S") + " ") + " ";
    w -= 10;
  }
  if (!s.searchHits.empty() && !s.searchQ.empty()) {
    const ui::FoldMatch m = ui::findFold(line.Raw, ui::foldLower(s.searchQ));
    if (m.found) {
      const std::string_view raw(line.Raw);
      std::string marked = ui::hostText(raw.substr(0, m.pos)) + th.inverse(ui::hostText(raw.substr(m.pos, m.len))) +
                           ui::hostText(raw.substr(m.pos + m.len));
      return out + ui::padStyled(marked, w);
    }
  }
  const std::string fg = th.monoTheme() ? std::string() : th.p().Text;
  return out + ui::padStyled(ui::renderLineRuns(line, w, fg), w);
}

// Adds a line to the running command's output, cut as its history entry
// cuts it: the store keeps the first kMaxHistoryOutput bytes of the joined
// lines (and notes the cut), so nothing past one byte more is ever kept.
void capturePush(SessionScreen& s, std::string_view raw) {
  constexpr size_t room = config::kMaxHistoryOutput + 1;
  if (s.captured++ > 0 && s.capture.size() < room) s.capture += '\n';
  if (s.capture.size() < room) s.capture.append(raw.substr(0, room - s.capture.size()));
}

sshx::Line lostMarker(const Context& ctx, const sshx::Line& next) {
  const std::string text = fmt::format("… {} lines dropped", next.LostBefore);
  style::RunStyle faint;
  faint.Fg = ctx.theme().p().Faint;
  faint.Faint = true;
  sshx::Line out;
  out.Time = next.Time;
  out.Raw = text;
  out.Segs = {{text, faint}};
  return out;
}

}  // namespace

std::unique_ptr<SessionScreen> newSessionScreen(const config::Device& dev, int lines) {
  auto s = std::make_unique<SessionScreen>();
  s->dev = dev;
  s->output = ui::newRing(std::max(1, lines));
  s->maxLines = lines;
  s->state = SessionState::kConnecting;
  s->histIdx = -1;
  s->placeholder = devicePlaceholder(dev);
  s->in.placeholder = s->placeholder;
  return s;
}

void reset(SessionScreen& s, const config::Device& dev) {
  s.dev = dev;
  s.state = SessionState::kConnecting;
  s.errMsg.clear();
  s.fingerprint.clear();
  s.attached = 0;
  s.scroll = 0;
  s.busy = false;
  s.running.clear();
  s.capture.clear();
  s.captured = 0;
  s.echoPending = false;
  s.secretNext = false;
  s.wake = Wake::kNone;
  s.held.clear();
  s.in.mask = false;
  s.searching = false;
  s.searchQ.clear();
  s.searchHits.clear();
  if (s.output) {
    s.output->clear();
  } else {
    s.output = ui::newRing(std::max(1, s.maxLines));
  }
  s.in.Clear();
  s.placeholder = devicePlaceholder(dev);
  s.in.placeholder = s.placeholder;
}

void attach(SessionScreen& s, const Stream& st, base::Time now, SteadyTime steadyNow) {
  s.attached = st.id;
  s.pendingID = 0;
  s.state = SessionState::kConnected;
  s.startedAt = now;
  if (!s.output) s.output = ui::newRing(std::max(1, s.maxLines));
  for (auto& l : s.banner) s.output->push(std::move(l));
  s.banner.clear();
  if (st.sess) {
    s.fingerprint = st.sess->Fingerprint();
    // Not at once: a device that shows its prompt by itself would show a
    // second one, after the echo of a command typed quickly.
    s.wake = s.local ? Wake::kNone : Wake::kWaiting;
    s.quietSince = steadyNow;
  }
}

Cmd wakeIfQuiet(Context& ctx, SessionScreen& s) {
  const SteadyTime now = ctx.steadyNow();
  if (s.wake == Wake::kSent) {
    // No answer: what was sent meanwhile goes anyway, and the next prompt
    // is its own.
    if (s.held.empty() || now - s.wakeSentAt < kWakeQuiet) return {};
    s.wake = Wake::kNone;
    return sendHeld(ctx, s);
  }
  if (s.wake != Wake::kWaiting || now - s.quietSince < kWakeQuiet) return {};
  sshx::Session* sess = sessionOf(ctx, s);
  if (sess == nullptr) {
    s.wake = Wake::kNone;
    return {};
  }
  s.wake = Wake::kSent;
  s.wakeSentAt = now;
  (void)sess->Send("");
  return {};
}

Cmd detached(Context& ctx, SessionScreen& s, const OptErr& err) {
  if (err) {
    s.state = SessionState::kError;
    s.errMsg = err->text();
  } else {
    s.state = SessionState::kClosed;
  }
  s.attached = 0;
  s.pendingID = 0;
  s.secretNext = false;
  s.wake = Wake::kNone;
  s.held.clear();
  s.in.mask = false;
  return finish(ctx, s, "error");
}

bool asksSecret(std::string_view raw) {
  std::string low = base::ToLowerASCII(base::TrimSpace(raw));
  for (std::string_view end : {"password:", "passcode:", "passphrase", "passphrase:", "passwd:"}) {
    if (base::HasSuffix(low, end)) return true;
  }
  return false;
}

Cmd appendLines(Context& ctx, SessionScreen& s, std::vector<sshx::Line> lines) {
  if (!s.output) s.output = ui::newRing(std::max(1, s.maxLines));
  sshx::Session* sess = sessionOf(ctx, s);
  const sshx::PromptWatch prompt(s.dev.Prompt);
  // Until what waits for the wake's answer goes, no line is the echo or the
  // output of the command among it.
  const bool holding = !s.held.empty();
  std::vector<Cmd> cmds;
  for (auto& in : lines) {
    if (in.LostBefore > 0) {
      // Where lines were lost on the way, the scroll-back and the running
      // command's output say so.
      sshx::Line marker = lostMarker(ctx, in);
      if (s.busy) capturePush(s, marker.Raw);
      s.output->push(std::move(marker));
    }
    // The scroll-back is the one copy of the line.
    const sshx::Line& l = s.output->push(std::move(in));
    // The echo of what the user just typed is neither a question to answer
    // nor the prompt coming back, whatever it contains ("sw1#show ver").
    if (!holding && s.echoPending && s.busy && sshx::isEchoLine(l.Raw, s.running)) {
      s.echoPending = false;
      capturePush(s, l.Raw);
      continue;
    }
    // Only the last line, left waiting without its line break, asks for
    // anything or is the prompt. A device session's answers begin with the
    // pager's; the local shell gets the pager's alone.
    if (sess != nullptr && !l.Complete &&
        (s.local ? sshx::HandlePager(*sess, l.Raw) : sshx::AutoAnswer(*sess, l.Raw))) {
      s.wake = Wake::kNone;
      continue;
    }
    // Any host's prompt: the user may go on from the device to another.
    const bool isPrompt = (s.busy || s.wake != Wake::kNone) && prompt.Is(l);
    if (s.wake != Wake::kNone && (isPrompt || !l.Complete)) {
      // The first line the device leaves waiting, its prompt or a question:
      // a device showing it by itself needs no wake, and after a wake it is
      // the answer, which ends no command, even after the echo of one typed
      // meanwhile.
      const bool answer = s.wake == Wake::kSent;
      s.wake = Wake::kNone;
      if (answer && isPrompt) continue;
    }
    if (s.busy && !holding) {
      if (isPrompt) {
        // A prompt before the command's echo or output answers something
        // sent earlier (an empty line), not this command.
        if (s.echoPending) continue;
        cmds.push_back(finish(ctx, s, "ok"));
      } else {
        s.echoPending = false;
        capturePush(s, l.Raw);
      }
    }
  }
  if (holding && s.wake != Wake::kSent) cmds.push_back(sendHeld(ctx, s));
  if (!lines.empty()) {
    s.secretNext = asksSecret(s.output->at(s.output->len() - 1).Raw);
    s.in.mask = s.secretNext;
    s.quietSince = ctx.steadyNow();
  }
  clampScroll(ctx, s);
  if (s.searching || !s.searchHits.empty()) runSearch(s);
  return Cmd::Batch(std::move(cmds));
}

Cmd finish(Context& ctx, SessionScreen& s, const std::string& status) {
  if (!s.busy) return {};
  config::HistoryEntry e;
  e.Time = ctx.now();
  e.Device = s.dev.Name;
  e.Host = s.dev.Addr();
  e.Command = s.running;
  e.Source = s.source;
  e.Status = status;
  e.DurationMS = millisSince(s.busySince, ctx.steadyNow());
  e.Output = std::move(s.capture);
  s.busy = false;
  s.echoPending = false;
  s.capture.clear();
  s.captured = 0;
  s.running.clear();
  return recordHistory(ctx, std::move(e));
}

void scrollBy(SessionScreen& s, int step) { scrollLines(s, step); }

namespace {

// The screens a key row is a key of.
enum On : unsigned { kOnTerminal = 1, kOnShell = 2, kOnBoth = 3 };

struct KeyRow {
  std::string_view key;
  std::string_view alt{};  // a second name for the same action
  unsigned on = kOnBoth;
  // Whether the row takes the key now; null: always.
  bool (*when)(const SessionScreen&) = nullptr;
  Cmd (*act)(Context&, SessionScreen&) = nullptr;
  std::string_view terminalHint{};  // its part of the Terminal screen's hint
  std::string_view shellHint{};     // its part of the Shell screen's hint
  // Its part of the Terminal screen's hint while it connects, while the
  // search line is open (which answers the key itself), while a command runs.
  std::string_view connectingHint{};
  std::string_view searchingHint{};
  std::string_view runningHint{};
  // Taken while the search line is open too (and before it).
  bool evenSearching = false;
};

bool lineEmpty(const SessionScreen& s) { return s.in.value.empty(); }
bool hitsToJump(const SessionScreen& s) { return !s.searchHits.empty() && lineEmpty(s); }

Cmd recallOlder(Context&, SessionScreen& s) {
  if (!s.cmdHistory.empty() || s.histIdx != -1) {
    recallHistory(s, -1);
  } else if (sessionLines(s) > 0) {
    scrollLines(s, 1);
  }
  return {};
}

Cmd recallNewer(Context&, SessionScreen& s) {
  if (s.histIdx != -1) {
    recallHistory(s, 1);
  } else if (sessionLines(s) > 0) {
    scrollLines(s, -1);
  }
  return {};
}

Cmd pageUp(Context& ctx, SessionScreen& s) {
  if (sessionLines(s) > 0) scrollLines(s, pageOf(ctx));
  return {};
}

Cmd pageDown(Context& ctx, SessionScreen& s) {
  if (sessionLines(s) > 0) scrollLines(s, -pageOf(ctx));
  return {};
}

Cmd escKey(Context& ctx, SessionScreen& s) {
  if (sessionLines(s) > 0 && s.scroll > 0) {
    s.scroll = 0;
    return {};
  }
  return disconnect(ctx, s);
}

Cmd enterKey(Context& ctx, SessionScreen& s) {
  // A closed shell starts again on a cleared screen, as coming back to it
  // from another screen does: openShell resets it.
  if (s.local && sessionOf(ctx, s) == nullptr) return ctx.ask(intent::OpenShell{});
  return submit(ctx, s);
}

Cmd interruptKey(Context& ctx, SessionScreen& s) {
  Cmd c;
  noWake(s);
  // What waited for the wake's answer would run after the interrupt.
  s.held.clear();
  if (sshx::Session* sess = sessionOf(ctx, s)) (void)sess->SendBytes("\x03");
  if (s.busy) {
    c = finish(ctx, s, "error");
    ctx.setToast("command interrupted", ToastKind::Warn);
  }
  return c;
}

Cmd endKey(Context& ctx, SessionScreen& s) {
  if (!s.local) return disconnect(ctx, s);
  if (sshx::Session* sess = sessionOf(ctx, s)) (void)sess->SendBytes("\x04");
  return {};
}

// The keys, in the order their hints are shown.
constexpr std::array<KeyRow, 18> kKeys{{
    {.key = "enter", .act = &enterKey, .terminalHint = "↵ send", .searchingHint = "↵ jump"},
    {.key = "up", .act = &recallOlder, .terminalHint = "↑ history"},
    {.key = "ctrl+x",
     .on = kOnShell,
     .act = [](Context& ctx, SessionScreen&) { return handOverTerminal(ctx); },
     .shellHint = "ctrl+x full screen",
     .evenSearching = true},
    {.key = "ctrl+d", .act = &endKey, .shellHint = "ctrl+d exit"},
    {.key = "ctrl+t", .act = &openTemplatePicker, .terminalHint = "ctrl+t templates"},
    {.key = "ctrl+f",
     .act =
         [](Context&, SessionScreen& s) {
           s.searching = true;
           s.searchQ.clear();
           s.searchHits.clear();
           return Cmd{};
         },
     .terminalHint = "ctrl+f search",
     .shellHint = "ctrl+f search"},
    {.key = "ctrl+s",
     .act = [](Context& ctx, SessionScreen& s) { return saveLog(ctx, s); },
     .terminalHint = "ctrl+s log",
     .shellHint = "ctrl+s log"},
    {.key = "ctrl+c", .act = &interruptKey, .runningHint = "ctrl+c interrupt"},
    {.key = "esc",
     .act = &escKey,
     .terminalHint = "esc disconnect",
     .connectingHint = "esc cancel",
     .searchingHint = "esc cancel",
     .runningHint = "esc disconnect"},
    {.key = "n",
     .when = &hitsToJump,
     .act =
         [](Context&, SessionScreen& s) {
           jumpHit(s, 1);
           return Cmd{};
         }},
    {.key = "N",
     .when = &hitsToJump,
     .act =
         [](Context&, SessionScreen& s) {
           jumpHit(s, -1);
           return Cmd{};
         }},
    {.key = "down", .act = &recallNewer},
    {.key = "end",
     .act =
         [](Context&, SessionScreen& s) {
           s.scroll = 0;
           return Cmd{};
         }},
    {.key = "home",
     .act =
         [](Context& ctx, SessionScreen& s) {
           s.scroll = maxScroll(ctx, s);
           clampScrollAny(s);
           return Cmd{};
         }},
    {.key = "pgup", .act = &pageUp},
    {.key = "pgdown", .alt = "ctrl+v", .act = &pageDown},
    {.key = "ctrl+l",
     .act =
         [](Context&, SessionScreen& s) {
           if (s.output) s.output->clear();
           s.scroll = 0;
           s.searchHits.clear();
           return Cmd{};
         }},
    // The welcome row promises "?" for the key list: on an empty command
    // line it opens it; typed after anything it is text.
    {.key = "?", .when = &lineEmpty, .act = [](Context& ctx, SessionScreen&) { return ctx.ask(intent::OpenHelp{}); }},
}};

// The row for the key on this screen, or null.
const KeyRow* rowFor(const SessionScreen& s, const KeyMsg& key, bool searching) {
  const unsigned on = s.local ? kOnShell : kOnTerminal;
  return tui::keyRow(kKeys, key.name, [&](const KeyRow& r) {
    return (r.on & on) != 0 && r.evenSearching == searching && (r.when == nullptr || r.when(s));
  });
}

// The search line takes every key while it is open.
void searchKey(SessionScreen& s, const KeyMsg& key) {
  switch (ui::searchLineKey(s.searchQ, key)) {
    case ui::SearchEdit::cancelled:
      s.searching = false;
      s.searchHits.clear();
      break;
    case ui::SearchEdit::done:
      s.searching = false;
      if (!s.searchHits.empty()) {
        s.searchIdx = 0;
        jumpHit(s, 0);
      }
      break;
    case ui::SearchEdit::typed:
    case ui::SearchEdit::erased: runSearch(s); break;
    case ui::SearchEdit::none: break;
  }
}

// One screen's hints from the table, joined as the status line shows them.
std::string keyHints(std::string_view KeyRow::*hint) {
  return tui::joinHints(kKeys, [hint](const KeyRow& r) { return r.*hint; });
}

}  // namespace

std::optional<Cmd> sessionKey(Context& ctx, SessionScreen& s, const KeyMsg& key) {
  if (const KeyRow* r = rowFor(s, key, true)) return r->act(ctx, s);
  if (s.searching) {
    searchKey(s, key);
    return Cmd{};
  }
  if (const KeyRow* r = rowFor(s, key, false)) return r->act(ctx, s);
  if (s.in.handleKey(key)) return Cmd{};
  return std::nullopt;
}

std::string statusBadge(const SessionScreen& s, const Context& ctx) {
  switch (s.state) {
    case SessionState::kClosed: return "closed";
    case SessionState::kConnecting: return "connecting…";
    case SessionState::kError: return "error";
    case SessionState::kConnected: break;
  }
  if (s.scroll > 0) {
    const int ms = maxScroll(ctx, s);
    // A hit near the top can hold the window past the last full page; the
    // share then reads 0%, never below.
    const int pct = ms < 1 ? 100 : std::max(100 - s.scroll * 100 / ms, 0);
    return fmt::format("scrolled {}%", pct);
  }
  if (!s.busy) return "live";
  return fmt::format("running {:.1f}s", secondsSince(s.busySince, ctx.drawnSteady()));
}

std::string sessionHint(const SessionScreen& s, SteadyTime now) {
  static const std::string connecting = "connecting… " + keyHints(&KeyRow::connectingHint);
  static const std::string searching = keyHints(&KeyRow::searchingHint);
  static const std::string running = keyHints(&KeyRow::runningHint);
  if (s.state == SessionState::kConnecting) return connecting;
  if (s.searching) return "/" + s.searchQ + " · " + searching;
  if (s.busy) {
    return fmt::format("running {} for {:.1f}s · {}", base::Quote(ui::trunc(s.running, 40)),
                       secondsSince(s.busySince, now), running);
  }
  static const std::string idle = keyHints(&KeyRow::terminalHint);
  return idle;
}

std::string sessionView(const Context& ctx, const SessionScreen& s, int W, int H) {
  const ui::Theme& th = ctx.theme();
  const style::Glyphs& g = style::ActiveGlyphs();
  std::string title = ui::oneLine(s.local ? s.dev.Name + " · " + hostName(ctx)
                                      : s.dev.Name + fmt::format(" · {}@{}", s.dev.User, s.dev.Addr()));
  if (!s.fingerprint.empty()) title += " · " + ui::trunc(ui::oneLine(s.fingerprint), 26);
  // The error row below the box comes out of the box's rows, so the frame
  // keeps the window's height.
  const bool errRow = s.state == SessionState::kError && !s.errMsg.empty();
  const int BH = errRow ? std::max(H - 1, 3) : H;
  const int n = std::max(BH - 6, 1);
  const int cw = std::max(W - 4, 8);
  const int len = sessionLines(s);
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(n) + 2);
  const int start = len > n ? std::max(len - n - s.scroll, 0) : 0;
  for (int i = start; i < len && static_cast<int>(rows.size()) < n; ++i) {
    rows.push_back(" " + renderLine(ctx, s, s.output->at(i), cw));
  }
  if (len == 0 && s.state == SessionState::kConnected) {
    const std::string first = s.local ? " this is a real shell on " + hostName(ctx) + " — type a command below"
                                      : " connected to " + s.dev.Name + " — type a command below";
    rows.push_back(" " + th.muted(ui::trunc(ui::oneLine(first), cw)));
    if (n >= 2) rows.push_back(" " + th.faint(ui::trunc(kWelcomeKeys, cw)));
  }
  while (static_cast<int>(rows.size()) < n) rows.emplace_back();
  std::string rule;
  for (int i = 0; i < cw; ++i) rule += g.H;
  rows.push_back(" " + th.faint(rule));
  if (s.searching) {
    rows.push_back(" " + th.strong(g.SearchPrompt) + " " + th.text(ui::trunc(s.searchQ, cw - 2)) + th.inverse(" "));
  } else {
    rows.push_back(" " + th.strong(g.Prompt) + " " + s.in.view(th, cw - 2));
  }
  std::string body;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) body += '\n';
    body += rows[i];
  }
  std::string out = th.box(title, statusBadge(s, ctx), body, W, BH, ui::Focus::On);
  if (errRow) {
    out += "\n" + th.danger(" " + g.Err + " " + ui::trunc(ui::oneLine(s.errMsg), W - 4));
  }
  return out;
}

std::string terminalView(const Context& ctx, const SessionScreen* s, int w, int h) {
  if (s == nullptr) return placeholderBox(ctx, "Terminal", w, h, "No session yet — pick a device and press ↵.");
  return sessionView(ctx, *s, w, h);
}

std::string shellView(const Context& ctx, const SessionScreen* s, int w, int h) {
  if (s == nullptr) return placeholderBox(ctx, "Shell", w, h, "Starting the local shell…");
  return sessionView(ctx, *s, w, h);
}

Cmd insertCommands(const Context& ctx, SessionScreen* s, const std::vector<std::string>& commands) {
  if (s == nullptr) return {};
  if (commands.size() == 1) {
    s->in.Set(commands[0]);
    return {};
  }
  std::shared_ptr<sshx::Session> sess = sharedSessionOf(ctx, *s);
  if (!sess) return {};
  noWake(*s);
  std::vector<HeldLine> lines;
  lines.reserve(commands.size());
  for (const auto& c : commands) lines.push_back(HeldLine{c, false});
  if (s->wake == Wake::kSent) {
    s->held.insert(s->held.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    return {};
  }
  return sendInTurn(std::move(sess), std::move(lines));
}

int sessionLines(const SessionScreen& s) { return s.output ? s.output->len() : 0; }

std::string shellHint(const Context&) {
  static const std::string hint = "real shell on this machine · " + keyHints(&KeyRow::shellHint);
  return hint;
}

void resizeSession(SessionScreen& s, int lines) {
  s.maxLines = lines;
  if (s.output) s.output->resize(lines);
  clampScrollAny(s);
}

}  // namespace trel::screens::session
