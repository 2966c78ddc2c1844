// The session screens on their own: the Terminal and Shell definitions'
// hooks against a context without root, what their keys ask of the rest of
// the interface read from the intents, and where a session ends.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/streams.hpp"
#include "screens/session/session.hpp"
#include "sshx/session.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace sess = screens::session;

class SessionStandalone : public ScreenTest {
 protected:
  SessionStandalone() : ScreenTest(sess::kTerminalDef) {}

  SessionScreen& terminal() {
    auto& slot = state<sess::State>().screen;
    if (!slot) slot = newSessionScreen(device("sw1"), 100);
    return *slot;
  }
  // A stream of the context's, as an open that landed leaves it.
  void addStream(StreamID id, std::optional<ScreenID> owner) {
    auto st = std::make_shared<Stream>();
    st->id = id;
    st->owner = owner;
    ctx_->addStream(id, st);
  }
  static StreamLinesMsg linesOf(StreamID id, std::vector<std::string> raw) {
    StreamLinesMsg m{id, {}};
    for (auto& r : raw) m.lines.push_back(sshx::Line{{}, r, {{r, {}}}});
    return m;
  }
};

// What a key does on each session screen: asked of the rest of the
// interface, typed into the command line, or handed on to the global keys.
TEST_F(SessionStandalone, KeysAskOtherScreensOrGoOnToTheGlobalKeys) {
  struct Case {
    const ScreenDef* def;
    bool withScreen;
    std::string key;
    std::string text;
    std::function<bool(const ScreenContext&)> asked;
    std::string typed;
    std::string label;
  };
  auto switchedTo = [](ScreenID id) {
    return [id](const ScreenContext& c) {
      auto s = c.askedFor<intent::SwitchScreen>();
      return s.size() == 1 && s[0].screen == id && c.asked.size() == 1;
    };
  };
  auto handedOn = [](std::string name) {
    return [name](const ScreenContext& c) {
      auto g = c.askedFor<intent::GlobalKey>();
      return g.size() == 1 && g[0].key.name == name && c.asked.size() == 1;
    };
  };
  auto nothing = [](const ScreenContext& c) { return c.asked.empty(); };
  auto help = [](const ScreenContext& c) { return c.askedFor<intent::OpenHelp>().size() == 1 && c.asked.size() == 1; };
  auto shell = [](const ScreenContext& c) { return c.askedFor<intent::OpenShell>().size() == 1 && c.asked.size() == 1; };
  const std::vector<Case> cases = {
      {&sess::kTerminalDef, true, "esc", "", switchedTo(ScreenID::Devices), "", "esc leaves for the devices"},
      {&sess::kShellDef, true, "esc", "", switchedTo(ScreenID::System), "", "esc leaves the shell for System"},
      {&sess::kTerminalDef, true, "ctrl+d", "", switchedTo(ScreenID::Devices), "", "ctrl+d disconnects a device"},
      {&sess::kTerminalDef, true, "?", "?", help, "", "? on an empty line: the keys"},
      {&sess::kShellDef, true, "enter", "", shell, "", "enter on a closed shell opens one"},
      {&sess::kTerminalDef, true, "q", "q", nothing, "q", "q is typed, not quit"},
      {&sess::kTerminalDef, true, "3", "3", nothing, "3", "a digit is typed, not a jump"},
      {&sess::kTerminalDef, true, "tab", "", handedOn("tab"), "", "tab goes on"},
      {&sess::kShellDef, true, "ctrl+p", "", handedOn("ctrl+p"), "", "the palette goes on"},
      {&sess::kTerminalDef, false, "q", "q", handedOn("q"), "", "no session: every key goes on"},
      {&sess::kShellDef, false, "ctrl+x", "", handedOn("ctrl+x"), "", "no shell: no hand-over"},
  };
  for (const Case& c : cases) {
    ScreenContext ctx(store_, *c.def, &now_, &steady_);
    auto& slot = ctx.stateOf<sess::State>(c.def->id).screen;
    if (c.withScreen) {
      slot = newSessionScreen(c.def->id == ScreenID::Shell ? localDevice() : device("sw1"), 100);
      slot->local = c.def->id == ScreenID::Shell;
    }
    ctx.refresh();
    (void)c.def->key(ctx, KeyMsg{c.key, c.text, false, false});
    EXPECT_TRUE(c.asked(ctx)) << c.label << " (" << ctx.asked.size() << " asked)";
    if (slot) {
      EXPECT_EQ(slot->in.Value(), c.typed) << c.label;
    }
  }
}

// While it connects, searches or runs a command, the Terminal screen's hint
// names the keys that act in that state, and each does what it says.
TEST_F(SessionStandalone, EachStateHintsTheKeysThatActInIt) {
  struct Case {
    std::function<void(SessionScreen&)> put;
    std::string hint;
    std::string key;
    std::function<bool(const SessionScreen&, const ScreenContext&)> did;
    std::string label;
  };
  auto leftForDevices = [](const SessionScreen& s, const ScreenContext& c) {
    auto sw = c.askedFor<intent::SwitchScreen>();
    return s.state == SessionState::kClosed && sw.size() == 1 && sw[0].screen == ScreenID::Devices;
  };
  const std::vector<Case> cases = {
      {[](SessionScreen& s) { s.state = SessionState::kConnecting; }, "connecting… esc cancel", "esc", leftForDevices,
       "esc cancels the connect"},
      {[](SessionScreen& s) {
         s.searching = true;
         s.searchQ = "up";
       },
       "/up · ↵ jump · esc cancel", "esc",
       [](const SessionScreen& s, const ScreenContext& c) { return !s.searching && c.asked.empty(); },
       "esc closes the search line"},
      {[this](SessionScreen& s) {
         s.busy = true;
         s.running = "show hang";
         s.busySince = ctx_->drawnSteady() - std::chrono::milliseconds(1500);
       },
       "running \"show hang\" for 1.5s · ctrl+c interrupt · esc disconnect", "ctrl+c",
       [](const SessionScreen& s, const ScreenContext& c) {
         return !s.busy && c.shownToast().text == "command interrupted" && c.asked.empty();
       },
       "ctrl+c interrupts the command"},
      {[this](SessionScreen& s) {
         s.busy = true;
         s.running = "ping";
         s.busySince = ctx_->drawnSteady();
       },
       "running \"ping\" for 0.0s · ctrl+c interrupt · esc disconnect", "esc", leftForDevices,
       "esc disconnects while it runs"},
  };
  for (const Case& c : cases) {
    build();
    SessionScreen& s = terminal();
    s.state = SessionState::kConnected;
    c.put(s);
    EXPECT_EQ(def_.liveHint(*ctx_), c.hint) << c.label;
    (void)key(c.key);
    EXPECT_TRUE(c.did(s, *ctx_)) << c.label;
  }
}

// The template picker's pick asks for the commands on the screen it was
// opened on.
TEST_F(SessionStandalone, APickedTemplateIsAskedForTheScreenItWasPickedOn) {
  config::Template t;
  t.Name = "uptime";
  t.Commands = {"show clock", "show uptime"};
  ASSERT_TRUE(store_->UpsertTemplate(t).ok());
  terminal();
  (void)key("ctrl+t");
  ASSERT_TRUE(ctx_->dialog()) << "ctrl+t opens the picker";
  DialogPtr picker = ctx_->dialog();
  (void)picker->key(*ctx_, KeyMsg{"enter", "", false, false});
  auto asked = ctx_->askedFor<intent::InsertCommands>();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].screen, ScreenID::Terminal);
  EXPECT_EQ(asked[0].commands, t.Commands);
}

// Lines go to the screen that owns the stream and has it attached: a
// stream of the other screen's, or one let go, is not taken.
TEST_F(SessionStandalone, LinesForAStreamOwnedByTheOtherScreenAreNotTaken) {
  struct Case {
    std::optional<ScreenID> owner;
    StreamID attached;
    int held;
    std::string label;
  };
  const std::vector<Case> cases = {
      {ScreenID::Shell, 7, 0, "the shell's stream"},
      {std::nullopt, 7, 0, "a stream let go"},
      {ScreenID::Terminal, 8, 0, "the screen shows another stream"},
      {ScreenID::Terminal, 7, 2, "its own"},
  };
  for (const Case& c : cases) {
    ctx_->dropStream(7);
    SessionScreen& s = terminal();
    s.output->clear();
    s.attached = c.attached;
    addStream(7, c.owner);
    (void)streamLines(*ctx_, linesOf(7, {"sw1#", "show ver"}));
    EXPECT_EQ(sessionLines(s), c.held) << c.label;
    (void)sess::takeLines(*ctx_, ScreenID::Terminal, linesOf(7, {"x"}));
    EXPECT_EQ(sessionLines(s), c.held == 0 ? 0 : 3) << c.label;
  }
}

// A session whose end records the thread it ran on, and that thread's name.
class EndWatched final : public sshx::Session {
 public:
  struct Seen {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread::id on;
    std::string name;
    std::atomic<int> closes{0};
  };
  explicit EndWatched(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  ~EndWatched() override {
    char name[16] = {};
    (void)pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lk(seen_->mu);
    seen_->ended = true;
    seen_->on = std::this_thread::get_id();
    seen_->name = name;
    seen_->cv.notify_all();
  }
  base::Status Close() override {
    ++seen_->closes;
    lines_.Close();
    return base::Status::Ok();
  }
  std::optional<base::Error> Err() override { return std::nullopt; }
  std::string Fingerprint() override { return "watched"; }
  base::Chan<sshx::Line>& Lines() override { return lines_; }
  base::Status Resize(int, int) override { return base::Status::Ok(); }
  base::Status Send(std::string_view) override { return base::Status::Ok(); }
  base::Status SendBytes(std::string_view) override { return base::Status::Ok(); }

 private:
  std::shared_ptr<Seen> seen_;
  base::Chan<sshx::Line> lines_{16};
};

// The loop lets go of everything that holds an attached session (the
// stream record, the pump, the message): the session is closed and ends,
// its writer joined, on the ending thread, never on the loop.
TEST_F(SessionStandalone, TheLastReferenceDroppedOnTheLoopEndsTheSessionElsewhere) {
  terminal().pendingID = 1;
  auto seen = std::make_shared<EndWatched::Seen>();
  {
    StreamOpenedMsg opened{1, device("sw1"), std::make_shared<EndWatched>(seen), std::nullopt};
    Cmd pump = streamOpened(*ctx_, opened);
    ASSERT_EQ(terminal().attached, 1);
    ASSERT_EQ(pump.pumps().size(), 1u);
    ASSERT_EQ(ctx_->findStream(1)->owner, ScreenID::Terminal);
    Cmd none = streamClosed(*ctx_, StreamClosedMsg{1, std::nullopt});
    EXPECT_FALSE(none) << "no job is needed to let the session go";
    EXPECT_EQ(ctx_->sessionCount(), 0u);
  }  // the pump and the message go here, on this thread
  std::unique_lock lk(seen->mu);
  ASSERT_TRUE(seen->cv.wait_for(lk, std::chrono::seconds(60), [&] { return seen->ended; }));
  EXPECT_NE(seen->on, std::this_thread::get_id()) << "the session ended on the loop";
  EXPECT_EQ(seen->name, "trel-sess-end");
  EXPECT_GE(seen->closes, 1) << "ended without its close";
}

// The names of this process's threads.
std::multiset<std::string> threadNames() {
  std::multiset<std::string> out;
  std::error_code ec;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream f(t.path() / "comm");
    std::string name;
    std::getline(f, name);
    out.insert(name);
  }
  return out;
}

// A real shell opened through the Shell screen keeps threads named for
// what they are, and they end once the shell is closed and let go.
TEST_F(SessionStandalone, AnOpenShellsThreadsAreNamedForWhatTheyAre) {
  ScreenContext ctx(store_, sess::kShellDef, &now_, &steady_);
  ctx.refresh();
  Cmd open = sess::kShellDef.asked(ctx, intent::OpenShell{});
  ASSERT_EQ(open.jobs().size(), 1u);
  MsgPtr m = runJob(open.jobs().front());
  ASSERT_TRUE(m);
  const auto* opened = std::get_if<StreamOpenedMsg>(&m->v);
  ASSERT_NE(opened, nullptr);
  ASSERT_FALSE(opened->err) << opened->err->text();
  const StreamID id = opened->id;
  {
    Cmd pump = streamOpened(ctx, *opened);
    m.reset();
    ASSERT_EQ(ctx.sessionCount(), 1u);
    // Each thread names itself once it runs: wait for all three.
    const auto named = [] {
      const std::multiset<std::string> names = threadNames();
      return names.count("trel-sess-rd") == 1 && names.count("trel-sess-tick") == 1 &&
             names.count("trel-sess-wr") == 1;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!named() && std::chrono::steady_clock::now() < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::multiset<std::string> names = threadNames();
    for (const char* want : {"trel-sess-rd", "trel-sess-tick", "trel-sess-wr"}) {
      EXPECT_EQ(names.count(want), 1u) << want;
    }
    closeStreams(ctx);
    (void)streamClosed(ctx, StreamClosedMsg{id, std::nullopt});
  }
  EXPECT_EQ(ctx.sessionCount(), 0u);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (threadNames().count("trel-sess-rd") > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(threadNames().count("trel-sess-rd"), 0u) << "the closed shell's reader still runs";
}

}  // namespace
}  // namespace trel::tui::testkit
