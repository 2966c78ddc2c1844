#pragma once
// The session screens: the Terminal screen for device sessions and the Shell
// screen for the local shell, two definitions over one SessionScreen type
// with one key table. Their states, keys and definitions are all here.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.hpp"
#include "config/types.hpp"
#include "sshx/types.hpp"
#include "app/cmd.hpp"
#include "ui/editor.hpp"
#include "app/msg.hpp"
#include "app/screen_def.hpp"
#include "ui/ring.hpp"

namespace trel::tui {
class Context;
struct Stream;
}  // namespace trel::tui

namespace trel::screens::session {

using tui::Cmd;
using tui::Context;
using tui::KeyMsg;
using tui::OptErr;
using tui::ScreenID;
using tui::SteadyTime;
using tui::Stream;
using tui::StreamClosedMsg;
using tui::StreamID;
using tui::StreamLinesMsg;
using tui::StreamOpenedMsg;

// Where a session screen's connection stands; the badge and the hint say it.
enum class SessionState { kConnecting, kConnected, kClosed, kError };

// The empty line that wakes a device showing no prompt by itself: awaited
// while the device is quiet, sent, and then its answer awaited.
enum class Wake { kNone, kWaiting, kSent };

// A line for the device that waits for the wake's answer: typed, or one of
// a template's lines, which keep their pause after each.
struct HeldLine {
  std::string text;
  bool typed = false;
};

struct SessionScreen {
  config::Device dev;
  StreamID attached = 0;   // the attached stream, 0 when none
  StreamID pendingID = 0;  // the stream being opened for this screen, 0 when none
  bool local = false;      // the Shell screen
  std::vector<sshx::Line> banner;  // pushed into the ring when a stream attaches
  std::string placeholder;
  SessionState state = SessionState::kConnecting;
  std::string errMsg;
  std::string fingerprint;
  base::Time startedAt;
  std::shared_ptr<ui::Ring> output;  // the scroll-back
  int maxLines = 0;     // the scroll-back setting the ring was sized with
  int scroll = 0;       // lines scrolled back from the newest, 0 = live
  ui::Input in;        // the command line
  std::vector<std::string> cmdHistory;  // commands sent, oldest first, at most 200
  int histIdx = -1;     // the command shown while browsing, -1 when not
  bool busy = false;    // a command was sent and its prompt has not come back
  base::Clock::time_point busySince;
  std::string running;
  std::string source;
  // The running command's output as its history entry keeps it: the lines
  // joined, no longer than the entry holds (one byte more tells it was cut);
  // the scroll-back is the one copy of the lines themselves.
  std::string capture;
  size_t captured = 0;  // lines in capture
  bool echoPending = false;  // the next line may be the echo of `running`
  bool secretNext = false;   // the device asked for a password: the next line typed is one
  // Not woken while it leaves a line waiting (its prompt, or a question an
  // empty line would answer wrongly) or once anything was sent.
  Wake wake = Wake::kNone;
  SteadyTime quietSince;  // the attach or the newest lines
  SteadyTime wakeSentAt;
  // What was sent while the wake's answer was awaited, in the order sent:
  // it goes once the answer comes, so the answer cannot come glued to a
  // command's echo and pass for nothing, nor the command's own prompt for
  // the answer.
  std::vector<HeldLine> held;
  bool searching = false;    // the scroll-back search line is open
  std::string searchQ;
  std::vector<int> searchHits;
  int searchIdx = 0;
};

// A new screen for the device with a ring of max(1, lines).
[[nodiscard]] std::unique_ptr<SessionScreen> newSessionScreen(const config::Device& dev, int lines);
// Reuses the screen for a new connection to dev; command recall stays.
void reset(SessionScreen& s, const config::Device& dev);
// The stream has opened (or, for headless frames, a record without a session).
void attach(SessionScreen& s, const Stream& st, base::Time now, SteadyTime steadyNow);
// The second's tick: a device session quiet for a second since its attach
// or its last lines, with no line left waiting and nothing sent yet, is
// sent its wake, an empty line. What waits for a wake a second unanswered
// is sent then.
[[nodiscard]] Cmd wakeIfQuiet(Context& c, SessionScreen& s);
// The stream has ended; a running command is finished with "error".
[[nodiscard]] Cmd detached(Context& c, SessionScreen& s, const OptErr& err);
// A batch of received lines: ring, pager and confirmation answers, prompt.
[[nodiscard]] Cmd appendLines(Context& c, SessionScreen& s, std::vector<sshx::Line> lines);
// Ends the running command and records it (the save runs off the loop).
[[nodiscard]] Cmd finish(Context& c, SessionScreen& s, const std::string& status);
void scrollBy(SessionScreen& s, int step);

// What each session screen's definition makes: its screen, none until the
// first device (Terminal) or the first visit (Shell).
struct State {
  std::unique_ptr<SessionScreen> screen;
};

// The Terminal and Shell screens, or their placeholders while there is none.
[[nodiscard]] std::string terminalView(const Context& c, const SessionScreen* s, int w, int h);
[[nodiscard]] std::string shellView(const Context& c, const SessionScreen* s, int w, int h);
[[nodiscard]] std::string sessionView(const Context& c, const SessionScreen& s, int w, int h);
// The session screen's own keys, from its key table; none when it leaves
// the key to the global ones.
[[nodiscard]] std::optional<Cmd> sessionKey(Context& c, SessionScreen& s, const KeyMsg& key);
// The status-line hint of the Terminal screen.
[[nodiscard]] std::string sessionHint(const SessionScreen& s, base::Clock::time_point now);
[[nodiscard]] std::string statusBadge(const SessionScreen& s, const Context& c);
// Lines held in the scroll-back.
[[nodiscard]] int sessionLines(const SessionScreen& s);
// New scroll-back size after a settings change.
void resizeSession(SessionScreen& s, int lines);
// True when the text ends in a question for a password, pass code or pass
// phrase: what is typed next is a secret.
[[nodiscard]] bool asksSecret(std::string_view raw);

// Shell screen (shell.cpp): the banner, the host's name and description.
[[nodiscard]] std::vector<sshx::Line> bannerRows(const Context& c, int width);
[[nodiscard]] std::string hostName(const Context& c);
[[nodiscard]] std::string osLabel(const Context& c);
[[nodiscard]] std::string hostnameOf();
[[nodiscard]] std::string describeOS();
// The description from the texts of /etc/os-release and the kernel release,
// each absent when it could not be read.
[[nodiscard]] std::string osDescription(const std::optional<std::string>& osRelease,
                                        const std::optional<std::string>& kernel);
// A template's commands for the screen: one goes onto its command line,
// more are sent to its session in turn.
[[nodiscard]] Cmd insertCommands(const Context& c, SessionScreen* s, const std::vector<std::string>& commands);

// The streams of the session screens (session_streams.cpp). The Terminal
// screen is made on its first device; a stream still attached there is
// closed and let go first.
[[nodiscard]] Cmd connectSession(Context& c, std::unique_ptr<SessionScreen>& term, const config::Device& dev);
// The Shell screen is made on its first visit; one shell at a time.
[[nodiscard]] Cmd openShellSession(Context& c, std::unique_ptr<SessionScreen>& shell);
// An open landed: the screen waiting for it attaches it.
[[nodiscard]] Cmd streamOpened(Context& c, const StreamOpenedMsg& m);
// Lines go to the stream's owner; the end tells it and lets the stream go.
[[nodiscard]] Cmd streamLines(Context& c, const StreamLinesMsg& m);
[[nodiscard]] Cmd streamClosed(Context& c, const StreamClosedMsg& m);
// The lines of a stream, taken by the screen `id` only when the stream is
// its own and attached there.
[[nodiscard]] Cmd takeLines(Context& c, ScreenID id, const StreamLinesMsg& m);

// ctrl+x on the Shell screen: the terminal handed to a full shell.
[[nodiscard]] Cmd handOverTerminal(Context& c);

// The screen the definition `id` holds; null before its first session, or
// when the context made no state for it.
[[nodiscard]] SessionScreen* screenOf(Context& c, ScreenID id);
[[nodiscard]] const SessionScreen* screenOf(const Context& c, ScreenID id);

// The definitions' hooks, each for the screen `id` (Terminal or Shell).
template <ScreenID id>
[[nodiscard]] std::string defView(const Context& c, int w, int h);
template <ScreenID id>
[[nodiscard]] Cmd defAsked(Context& c, const tui::Intent& what);
// The hooks both take over the state each made: its screen's own keys,
// then the global ones; the wheel back in time going up; keys typed into
// the search line; the buffer's size.
[[nodiscard]] Cmd slotKey(Context& c, State& st, const KeyMsg& key);
void slotWheel(Context& c, State& st, int step);
[[nodiscard]] bool typing(const State& st);
void slotSettingsApplied(Context& c, State& st);
[[nodiscard]] std::string terminalHint(const Context& c);
[[nodiscard]] std::string shellHint(const Context& c);
[[nodiscard]] Cmd shellEnter(Context& c);
[[nodiscard]] Cmd terminalTick(Context& c);

// Both take their keys before the global ones: the command line types q,
// the digits and "?", and ctrl+c interrupts the command instead of
// quitting. A key the screen leaves goes on to the global keys.
inline constexpr tui::ScreenDef kTerminalDef{
    .id = ScreenID::Terminal,
    .title = "Terminal",
    .jump = "3",
    .name = "terminal",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &defView<ScreenID::Terminal>,
    .key = &tui::keyHook<State, ScreenID::Terminal, &slotKey>,
    .wheel = tui::stateHook<State, ScreenID::Terminal, &slotWheel>,
    .typing = &tui::flagHook<State, ScreenID::Terminal, &typing>,
    .liveHint = &terminalHint,
    .asked = &defAsked<ScreenID::Terminal>,
    .settingsApplied = tui::stateHook<State, ScreenID::Terminal, &slotSettingsApplied>,
    .tick = &terminalTick,
    .keysFirst = true,
};

inline constexpr tui::ScreenDef kShellDef{
    .id = ScreenID::Shell,
    .title = "Shell",
    .jump = "4",
    .name = "shell",
    .hint = "",
    .state = &tui::makeState<State>,
    .view = &defView<ScreenID::Shell>,
    .key = &tui::keyHook<State, ScreenID::Shell, &slotKey>,
    .enter = &shellEnter,
    .wheel = tui::stateHook<State, ScreenID::Shell, &slotWheel>,
    .typing = &tui::flagHook<State, ScreenID::Shell, &typing>,
    .liveHint = &shellHint,
    .asked = &defAsked<ScreenID::Shell>,
    .settingsApplied = tui::stateHook<State, ScreenID::Shell, &slotSettingsApplied>,
    .keysFirst = true,
};

}  // namespace trel::screens::session

// The names the interface's tests, the demonstration and root know the
// session screens by.
namespace trel::tui {
using SessionSlot = screens::session::State;
using screens::session::SessionScreen;
using screens::session::SessionState;
using screens::session::appendLines;
using screens::session::asksSecret;
using screens::session::attach;
using screens::session::Wake;
using screens::session::wakeIfQuiet;
using screens::session::bannerRows;
using screens::session::describeOS;
using screens::session::detached;
using screens::session::finish;
using screens::session::hostName;
using screens::session::hostnameOf;
using screens::session::newSessionScreen;
using screens::session::osDescription;
using screens::session::osLabel;
using screens::session::resizeSession;
using screens::session::sessionHint;
using screens::session::sessionLines;
using screens::session::sessionView;
using screens::session::shellView;
using screens::session::statusBadge;
using screens::session::streamClosed;
using screens::session::streamLines;
using screens::session::streamOpened;
using screens::session::terminalView;
}  // namespace trel::tui
