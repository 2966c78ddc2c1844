// Session streams and the session screens through the model: ids and
// owners, the pump's batches, commands recorded when the prompt returns,
// pagers, password questions, recall, search and logs. Sessions run over the
// in-memory transport.

#include "screens/session/session.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "config/defaults.hpp"
#include "sshx/transport.hpp"
#include "support/mem_transport.hpp"
#include "support/sshd.hpp"
#include "support/frames.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"
#include "style/profile.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "headless/frame.hpp"
#include "root/layout.hpp"
#include "app/logfile.hpp"
#include "app/pool.hpp"
#include "app/streams.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

config::Device switchDev() {
  config::Device d;
  d.Name = "sw1";
  d.Host = "10.9.9.9";
  d.Protocol = "ssh";
  d.Type = "network";
  d.User = "admin";
  return d;
}

class Sessions : public testkit::ModelTest {
 protected:
  void SetUp() override {
    now_ = base::Now();
    ASSERT_NO_FATAL_FAILURE(openStore());
    // durations follow the hand-moved wall clock here
    build({.steady = steadyFollowsWall()});
  }
  void TearDown() override {
    closeStreams(*app_);
    jobs_.clear();
  }

  // Saves run here at once; other jobs (opens, pumps) wait for a step.
  void take(Cmd c) { jobs_.take(std::move(c)); }

  // A device session over memory, opened for the id the screen waits for.
  std::shared_ptr<testing::MemState> openMem(StreamID id, bool prompt = true) {
    auto mem = std::make_shared<testing::MemState>();
    std::shared_ptr<sshx::Session> s = sshx::openShell(switchDev(), std::make_unique<testing::MemTransport>(mem), "\n");
    if (prompt) mem->Feed("sw1#");
    take(app_->Update(Msg{StreamOpenedMsg{id, switchDev(), s, std::nullopt}}));
    return mem;
  }
  // Waits until a pump message for the stream has arrived and been handled.
  void pumpUntil(const std::function<bool()>& done) { ASSERT_TRUE(jobs_.stepUntil(done)); }
  // Closes run off the loop: true once the transport saw exactly n.
  static bool closedTimes(testing::MemState& mem, int n) {
    (void)testing::waitUntil([&] { return mem.Closes() >= n; });
    return mem.Closes() == n;
  }
  bool lastLineIs(const std::string& raw) {
    const auto& s = *app_->session;
    return sessionLines(s) > 0 && s.output->at(sessionLines(s) - 1).Raw == raw;
  }
  // The wall and steady clocks moved on, and the second's tick.
  void later(std::chrono::milliseconds d) { now_.unix_nanos += std::chrono::nanoseconds(d).count(); }
  void tickAfter(std::chrono::milliseconds d) {
    later(d);
    take(send(TickMsg{now_}));
  }
  // The switch's answer when the lines sent to it, ending in `last`, all
  // reached it before its shell read the first: its terminal echoes them
  // at once, then the shell answers each in turn, an empty line with its
  // prompt, a command with `out` and its prompt, each prompt shown before
  // the next answer comes.
  void answerTypedAhead(testing::MemState& mem, const std::string& last, const std::string& out) {
    (void)testing::waitUntil([&] { return mem.Written().ends_with(last + "\n"); });
    std::vector<std::string> typed;
    std::istringstream in(mem.Written());
    for (std::string l; std::getline(in, l);) typed.push_back(l);
    ASSERT_EQ(typed.back(), last) << mem.Written();
    std::string echo;
    for (const auto& t : typed) echo += t + "\r\n";
    mem.Feed(echo);
    auto prompts = [&] {
      int n = 0;
      for (int i = 0; i < sessionLines(*app_->session); ++i) n += app_->session->output->at(i).Raw == "sw1#";
      return n;
    };
    for (const auto& t : typed) {
      const int before = prompts();
      mem.Feed((t.empty() ? "" : out) + "sw1#");
      ASSERT_NO_FATAL_FAILURE(pumpUntil([&] { return prompts() > before; }));
    }
  }

  testkit::SteppedJobs jobs_{[this](const Msg& m) { return app_->Update(m); }};
};

// The model with its commands run on threads, as the program runs them;
// its streams closed before what still runs is stopped and joined.
class LiveLoop : public testkit::LiveJobs {
 public:
  explicit LiveLoop(App& app) : LiveJobs([&app](const Msg& m) { return app.Update(m); }), app_(app) {}
  ~LiveLoop() { closeStreams(app_); }

 private:
  App& app_;
};

// How often `raw` is shown.
int shown(const SessionScreen& s, const std::string& raw) {
  int n = 0;
  for (int i = 0; i < sessionLines(s); ++i) {
    const std::string& line = s.output->at(i).Raw;
    for (size_t at = line.find(raw); at != std::string::npos; at = line.find(raw, at + raw.size())) ++n;
  }
  return n;
}

bool holds(const SessionScreen& s, const std::string& raw) { return shown(s, raw) > 0; }

// The real switch behind a real sshd: the session opens, shows the output
// of a command, pages through --More--, records the command when the prompt
// returns, and an enable password is sent but kept out of every record.
TEST_F(Sessions, TheRealSwitchThroughTheModel) {
  auto sshd = testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  config::Device d = (*sshd)->NetworkDevice();
  d.Name = "sw1";
  d.Prompt = "";
  LiveLoop loop(*app_);
  loop.exec(connectDevice(*app_, d));
  auto& s = *app_->session;
  // Typed as soon as the device's own prompt shows: nothing else is sent
  // to it, so no second prompt comes to end the command early.
  ASSERT_TRUE(loop.until([&] { return s.state != SessionState::kConnecting && holds(s, "sw1#"); })) << s.errMsg;
  EXPECT_EQ(s.state, SessionState::kConnected);
  EXPECT_EQ(app_->streams.size(), 1u);

  auto type = [&](const std::string& text) {
    s.in.Set(text);
    loop.exec(app_->Update(Msg{KeyMsg{"enter", "", false, false}}));
  };
  type("show version");
  ASSERT_TRUE(loop.until([&] { return !s.busy; })) << s.capture.size();
  EXPECT_TRUE(holds(s, "Fake IOS Software, Version 15.2(7)E"));
  type("show long");
  ASSERT_TRUE(loop.until([&] { return !s.busy; }));
  EXPECT_TRUE(holds(s, "interface line 30"));
  type("enable");
  ASSERT_TRUE(loop.until([&] { return s.in.mask; }));
  type(testing::kEnablePassword);
  ASSERT_TRUE(loop.until([&] { return !s.busy; }));
  EXPECT_TRUE(holds(s, "enabled"));
  ASSERT_TRUE(loop.until([&] { return store_->History().size() == 3; }));
  const auto hist = store_->History();
  EXPECT_EQ(hist[2].Command, "show version");
  EXPECT_EQ(hist[2].Status, "ok");
  EXPECT_NE(hist[2].Output.find("sw1 uptime is 3 weeks, 2 days"), std::string::npos) << hist[2].Output;
  EXPECT_EQ(hist[1].Command, "show long");
  EXPECT_NE(hist[1].Output.find("interface line 21"), std::string::npos);
  EXPECT_EQ(hist[1].Output.find("More"), std::string::npos);
  EXPECT_EQ(hist[0].Command, "enable");
  EXPECT_NE(hist[0].Output.find("enabled"), std::string::npos) << hist[0].Output;
  EXPECT_EQ(s.cmdHistory, (std::vector<std::string>{"show version", "show long", "enable"}));
  std::ifstream f(store_->DataFile());
  const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(data.find(testing::kEnablePassword), std::string::npos);
  for (int i = 0; i < sessionLines(s); ++i) EXPECT_EQ(s.output->at(i).Raw.find(testing::kEnablePassword), std::string::npos);

  // Disconnecting closes the session; its end leaves the table.
  loop.exec(app_->Update(Msg{KeyMsg{"esc", "", false, false}}));
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  ASSERT_TRUE(loop.until([&] { return app_->streams.empty(); }));
}

// A real device behind a real sshd that shows nothing until it reads a line
// and echoes each line itself after the prompt it showed for the one
// before: it is woken, and a command typed at once goes after the wake's
// answer, so its prompt ends it and it is recorded with its output.
TEST_F(Sessions, ARealSilentDeviceGetsACommandTypedAtTheWakeAfterItsAnswer) {
  auto sshd = testing::Sshd::Start(
      "stty -echo; while IFS= read -r l; do printf '%s\\n' \"$l\"; [ -z \"$l\" ] || echo \"$l done\"; "
      "printf 'sw1#'; done");
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  config::Device d = (*sshd)->PasswordDevice();
  d.Name = "sw1";
  d.Type = "network";
  LiveLoop loop(*app_);
  loop.exec(connectDevice(*app_, d));
  auto& s = *app_->session;
  ASSERT_TRUE(loop.until([&] { return s.state != SessionState::kConnecting; })) << s.errMsg;
  ASSERT_EQ(s.state, SessionState::kConnected) << s.errMsg;
  later(1100ms);
  loop.exec(send(TickMsg{now_}));
  ASSERT_EQ(s.wake, Wake::kSent);
  s.in.Set("show ver");
  loop.exec(key("enter"));
  ASSERT_TRUE(loop.until([&] { return !store_->History().empty(); })) << s.capture;
  const auto hist = store_->History();
  EXPECT_EQ(hist[0].Command, "show ver");
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Output, "show ver\nshow ver done");
}

TEST_F(Sessions, APumpTakesAtMost512LinesAndThenSeesTheEnd) {
  auto mem = std::make_shared<testing::MemState>();
  std::shared_ptr<sshx::Session> s = sshx::openShell(switchDev(), std::make_unique<testing::MemTransport>(mem), "\n");
  std::string chunk;
  for (int i = 0; i < 1000; ++i) chunk += "line " + std::to_string(i) + "\n";
  mem->Feed(chunk);
  (void)testing::waitUntil([&] { return s->Lines().Size() >= 1000; });
  ASSERT_EQ(s->Lines().Size(), 1000u);
  std::stop_source stop;
  std::vector<size_t> sizes;
  for (int i = 0; i < 2; ++i) {
    MsgPtr m = waitPump(linePump(s, 7).pumps().at(0), stop.get_token());
    const auto& got = std::get<StreamLinesMsg>(m->v);
    EXPECT_EQ(got.id, 7);
    sizes.push_back(got.lines.size());
    if (i == 1) {
      EXPECT_EQ(got.lines.back().Raw, "line 999");
    }
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{512, 488}));
  mem->End();
  MsgPtr m = waitPump(linePump(s, 7).pumps().at(0), stop.get_token());
  EXPECT_EQ(std::get<StreamClosedMsg>(m->v).id, 7);
}

// A device that takes neither writes nor the goodbye: Send and Close wait
// until the test lets them go (or kWait passes).
class StuckSession final : public sshx::Session {
 public:
  base::Status Close() override {
    (void)hold("close");
    lines_.Close();
    return base::Status::Ok();
  }
  std::optional<base::Error> Err() override { return std::nullopt; }
  std::string Fingerprint() override { return "stuck"; }
  base::Chan<sshx::Line>& Lines() override { return lines_; }
  base::Status Resize(int, int) override { return hold("resize"); }
  base::Status Send(std::string_view) override { return hold("send"); }
  base::Status SendBytes(std::string_view) override { return hold("send"); }

  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool entered(const std::string& what) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, testing::kWait, [&] { return entered_.count(what) > 0; });
  }
  bool returned(const std::string& what) {
    std::lock_guard lk(mu_);
    return returned_.count(what) > 0;
  }

 private:
  base::Status hold(const std::string& what) {
    std::unique_lock lk(mu_);
    entered_.insert(what);
    cv_.notify_all();
    cv_.wait_for(lk, testing::kWait, [&] { return released_; });
    returned_.insert(what);
    return base::Status::Ok();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::set<std::string> entered_, returned_;
  base::Chan<sshx::Line> lines_{16};
};

// Sends, resizes and the close of a device that does not read all return at
// once: the interface goes on while they wait.
TEST_F(Sessions, ADeviceThatStopsReadingNeverHoldsUpTheLoop) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto stuck = std::make_shared<StuckSession>();
  take(app_->Update(Msg{StreamOpenedMsg{1, switchDev(), stuck, std::nullopt}}));
  app_->session->in.Set("show version");
  take(key("enter"));
  EXPECT_TRUE(app_->session->busy);
  ASSERT_TRUE(stuck->entered("send"));  // the command, never taken
  (void)app_->Update(Msg{WindowSizeMsg{100, 30}});
  take(key("esc"));
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  ASSERT_TRUE(stuck->entered("close"));
  EXPECT_FALSE(stuck->returned("close")) << "the close waited for the device on the loop";
  stuck->release();
  pumpUntil([&] { return app_->streams.empty(); });
  EXPECT_EQ(app_->session->state, SessionState::kClosed);
}

// A session whose end is watched: the thread its last reference went on.
class WatchedSession final : public sshx::Session {
 public:
  struct Seen {
    std::atomic<int> closes{0};
    std::optional<std::thread::id> endedOn;
  };
  explicit WatchedSession(std::shared_ptr<Seen> seen) : seen_(std::move(seen)) {}
  ~WatchedSession() override { seen_->endedOn = std::this_thread::get_id(); }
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

// The open's message goes on the loop once handled, even after the worker
// closing the session that could not be used has ended: the session's end,
// which joins threads, runs on the worker all the same.
TEST_F(Sessions, ASessionWhoseWriterCannotStartEndsOnAWorker) {
  struct Restore {
    WriterStart old;
    ~Restore() { (void)setWriterStart(old); }
  } restore{setWriterStart([](std::function<void()>) -> std::thread {
    throw std::system_error(EAGAIN, std::generic_category());
  })};
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto seen = std::make_shared<WatchedSession::Seen>();
  MsgPtr m = makeMsg(StreamOpenedMsg{1, switchDev(), std::make_shared<WatchedSession>(seen), std::nullopt});
  take(app_->Update(*m));
  const std::string why = "cannot start the session's writer: " + std::system_error(EAGAIN, std::generic_category()).code().message();
  EXPECT_EQ(app_->session->state, SessionState::kError);
  EXPECT_EQ(app_->session->errMsg, why);
  EXPECT_EQ(app_->toast.text, why);
  EXPECT_TRUE(app_->streams.empty());
  ASSERT_EQ(jobs_.size(), 1u);
  std::thread::id worker;
  std::thread([&worker, job = std::move(jobs_.waiting().front().job)]() mutable {
    worker = std::this_thread::get_id();
    std::stop_source stop;
    EXPECT_EQ(job(stop.get_token()), nullptr);
    job = nullptr;
  }).join();
  jobs_.clear();
  EXPECT_EQ(seen->closes, 1);
  m.reset();  // the loop lets the message go
  ASSERT_TRUE(seen->endedOn.has_value());
  EXPECT_EQ(*seen->endedOn, worker) << "the session ended on the loop";
}

// A pump waiting on a quiet session takes a line the moment it comes, and
// ends without a message when the interface stops it.
TEST_F(Sessions, APumpWakesOnALineAndOnStop) {
  auto stuck = std::make_shared<StuckSession>();
  std::stop_source stop;
  MsgPtr got;
  std::jthread t([&] { got = waitPump(linePump(stuck, 3).pumps().at(0), stop.get_token()); });
  (void)stuck->Lines().Send(sshx::Line{now_, "hello", {{"hello", {}}}});
  t.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(std::get<StreamLinesMsg>(got->v).lines.at(0).Raw, "hello");
  std::jthread u([&] { got = waitPump(linePump(stuck, 3).pumps().at(0), stop.get_token()); });
  stop.request_stop();
  u.join();
  EXPECT_FALSE(got);
  stuck->release();
}

TEST_F(Sessions, SizesOfOpensAndResizes) {
  struct Case {
    int w, h;
    std::pair<int, int> open, shell;
  };
  for (const Case& c : {Case{120, 40, {94, 33}, {90, 29}}, Case{60, 15, {58, 8}, {54, 6}},
                        Case{30, 12, {40, 6}, {36, 6}}}) {
    (void)app_->Update(Msg{WindowSizeMsg{c.w, c.h}});
    EXPECT_EQ(deviceOpenSize(*app_), c.open) << c.w;
    EXPECT_EQ(shellSize(*app_), c.shell) << c.w;
  }
}

TEST_F(Sessions, IdsCountFromOneAndALateOpenFindsNoOwnerAndIsClosed) {
  take(connectDevice(*app_, switchDev()));
  EXPECT_EQ(app_->session->pendingID, 1);
  take(connectDevice(*app_, switchDev()));
  EXPECT_EQ(app_->session->pendingID, 2);
  EXPECT_EQ(app_->nextID, 2);
  jobs_.clear();  // the real dials are not run here
  // The first open lands after the second began: no owner, closed at once.
  auto first = openMem(1);
  EXPECT_TRUE(closedTimes(*first, 1));
  EXPECT_EQ(app_->streams.at(1)->owner, nullptr);
  EXPECT_EQ(app_->session->state, SessionState::kConnecting);
  pumpUntil([&] { return app_->streams.count(1) == 0; });
  EXPECT_EQ(app_->session->state, SessionState::kConnecting);
  EXPECT_EQ(sessionLines(*app_->session), 0);

  auto second = openMem(2);
  EXPECT_EQ(app_->session->attached, 2);
  EXPECT_EQ(app_->session->state, SessionState::kConnected);
  pumpUntil([&] { return lastLineIs("sw1#"); });

  // Esc while connecting leaves; the open that lands afterwards is closed.
  take(connectDevice(*app_, switchDev()));
  jobs_.waiting().pop_back();
  EXPECT_EQ(app_->streams.at(2)->owner, nullptr);  // the old stream was let go
  EXPECT_TRUE(closedTimes(*second, 1));
  take(key("esc"));
  EXPECT_EQ(app_->screen, ScreenID::Devices);
  EXPECT_EQ(app_->session->state, SessionState::kClosed);
  auto late = openMem(3);
  EXPECT_TRUE(closedTimes(*late, 1));
  EXPECT_EQ(app_->session->attached, 0);
}

TEST_F(Sessions, OldStreamsNeverReachANewScreen) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  // A batch and the end of stream 1 arrive after the screen moved to 2.
  auto oldStream = app_->streams.at(1);
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  take(app_->Update(Msg{StreamLinesMsg{1, {sshx::Line{now_, "stale", {{"stale", {}}}}}}}));
  EXPECT_EQ(sessionLines(*app_->session), 0);
  take(app_->Update(Msg{StreamClosedMsg{1, std::nullopt}}));
  EXPECT_EQ(app_->session->state, SessionState::kConnecting);
  EXPECT_EQ(app_->session->pendingID, 2);
}

TEST_F(Sessions, OpenShellNeverStartsASecondShellWhileOneIsPending) {
  Cmd first = openShell(*app_);
  EXPECT_EQ(first.jobs().size(), 1u);
  EXPECT_EQ(app_->shell->pendingID, 1);
  EXPECT_EQ(app_->shell->banner.size(), 9u);
  Cmd again = openShell(*app_);
  EXPECT_FALSE(again);
  take(key("enter"));  // enter on the shell screen without a session
  EXPECT_EQ(jobs_.size(), 0u);
  EXPECT_EQ(app_->nextID, 1);
  // A failed start shows its error and the next entry starts a new shell.
  take(app_->Update(Msg{StreamOpenedMsg{1, localDevice(), nullptr, base::Error("no shell found (set $SHELL)")}}));
  EXPECT_EQ(app_->shell->state, SessionState::kError);
  EXPECT_EQ(app_->shell->errMsg, "no shell found (set $SHELL)");
  EXPECT_EQ(openShell(*app_).jobs().size(), 1u);
  EXPECT_EQ(app_->shell->pendingID, 2);
}

TEST_F(Sessions, ACommandIsRecordedWhenItsPromptReturnsNotAtItsEcho) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  app_->session->in.Set("show ver");
  take(key("enter"));
  EXPECT_TRUE(app_->session->busy);
  EXPECT_TRUE(mem->WaitWritten("show ver\n"));
  // The echo holds the prompt pattern; it must not end the command.
  mem->Feed("sw1#show ver\r\nline one\r\n --More-- ");
  pumpUntil([&] { return lastLineIs(" --More-- "); });
  EXPECT_TRUE(mem->WaitWritten("show ver\n "));  // the pager got its space
  EXPECT_TRUE(app_->session->busy);
  mem->Feed("\r\nline two\r\nline three\r\nsw1#");
  pumpUntil([&] { return !app_->session->busy; });
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Command, "show ver");
  EXPECT_EQ(hist[0].Source, "manual");
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Device, "sw1");
  EXPECT_EQ(hist[0].Host, "10.9.9.9:22");
  EXPECT_EQ(hist[0].Output.find("--More--"), std::string::npos) << hist[0].Output;
  EXPECT_NE(hist[0].Output.find("line one"), std::string::npos);
  EXPECT_NE(hist[0].Output.find("line three"), std::string::npos);
  // The hint and the badge while a command runs, then ctrl+c.
  app_->session->in.Set("show hang");
  take(key("enter"));
  EXPECT_EQ(sessionHint(*app_->session, app_->drawnAt),
            "running \"show hang\" for 0.0s · ctrl+c interrupt · esc disconnect");
  take(key("ctrl+c"));
  EXPECT_EQ(app_->toast.text, "command interrupted");
  ASSERT_EQ(store_->History().size(), 2u);
  EXPECT_EQ(store_->History()[0].Status, "error");
}

// A device that shows its prompt by itself is sent nothing to wake it: a
// second prompt, coming after the echo of a command typed at once, would
// end that command before its output.
TEST_F(Sessions, ADeviceShowingItsPromptIsNotWokenSoACommandTypedAtOnceEndsAtItsOwnPrompt) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  app_->session->in.Set("show ver");
  take(key("enter"));
  pumpUntil([&] { return lastLineIs("sw1#"); });
  tickAfter(3s);
  ASSERT_NO_FATAL_FAILURE(answerTypedAhead(*mem, "show ver", "line one\r\n"));
  EXPECT_EQ(mem->Written(), "show ver\n");
  EXPECT_FALSE(app_->session->busy);
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Output, "show ver\nline one");
}

// What a device shows in its first second decides whether it is woken:
// nothing, or only finished lines, and an empty line goes to it once it
// has been quiet for a second on the screen's clock; its prompt, or a
// question an empty line would answer wrongly, and nothing does; nor once
// the user sent anything.
TEST_F(Sessions, OnlyAQuietDeviceShowingNothingWaitingIsWoken) {
  struct Case {
    std::string shown;  // what the device sends on opening
    bool userFirst;     // the user sends an empty line before the tick
    bool woken;
  };
  const Case cases[] = {
      {"", false, true},           {"Welcome to sw1\r\n", false, true}, {"sw1#", false, false},
      {"<HUAWEI>", false, false}, {"Password: ", false, false},        {"", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shown) + (c.userFirst ? " user first" : ""));
    take(connectDevice(*app_, switchDev()));
    const StreamID id = app_->session->pendingID;
    jobs_.clear();
    auto mem = openMem(id, false);
    if (!c.shown.empty()) {
      // Lines start the quiet second again.
      later(600ms);
      mem->Feed(c.shown);
      pumpUntil([&] { return sessionLines(*app_->session) > 0; });
    }
    tickAfter(900ms);
    EXPECT_NE(app_->session->wake, Wake::kSent) << "woken before a quiet second";
    if (c.userFirst) take(key("enter"));
    tickAfter(300ms);
    // What is written goes in order: the probe shows whether a wake went first.
    // It waits for the wake's answer, which never comes, for a second.
    app_->session->in.Set("probe");
    take(key("enter"));
    tickAfter(1s);
    const std::string sent = c.userFirst ? "\nprobe\n" : "probe\n";
    EXPECT_TRUE(mem->WaitWritten(c.woken ? "\n" + sent : sent)) << mem->Written();
  }
}

// A quiet device is woken a second after the attach; a command typed before
// the wake's answer comes goes after it, and is not ended by it.
TEST_F(Sessions, TheWakesAnswerNeverEndsACommandTypedMeanwhile) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  tickAfter(500ms);
  tickAfter(600ms);
  ASSERT_TRUE(mem->WaitWritten("\n"));
  app_->session->in.Set("show ver");
  take(key("enter"));
  EXPECT_EQ(mem->Written(), "\n");
  mem->Feed("\r\nsw1#");
  ASSERT_NO_FATAL_FAILURE(pumpUntil([&] { return lastLineIs("sw1#"); }));
  ASSERT_TRUE(mem->WaitWritten("\nshow ver\n"));
  mem->Feed("show ver\r\nline one\r\nsw1#");
  ASSERT_NO_FATAL_FAILURE(pumpUntil([&] { return shown(*app_->session, "sw1#") == 2; }));
  EXPECT_FALSE(app_->session->busy);
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_NE(hist[0].Output.find("line one"), std::string::npos) << hist[0].Output;
  // The next command ends at its own prompt.
  app_->session->in.Set("show clock");
  take(key("enter"));
  mem->Feed("show clock\r\n10:00:00\r\nsw1#");
  pumpUntil([&] { return !app_->session->busy; });
  ASSERT_EQ(store_->History().size(), 2u);
  EXPECT_EQ(store_->History()[0].Output, "show clock\n10:00:00");
}

// A command typed as the wake goes out waits for the wake's answer. The
// device here reads what reaches it within half a second, echoes each line
// itself after the prompt it showed for the line before, and answers all it
// read in one write: had the command reached it with the wake, the wake's
// prompt would come glued to the command's echo, never left waiting
// ("\r\nsw1#show ver\r\nshow ver done\r\nsw1#"), and the command's own
// prompt would pass for the wake's answer, its entry lost.
TEST_F(Sessions, ACommandTypedAsTheWakeGoesOutWaitsForTheWakesAnswer) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  tickAfter(1100ms);
  ASSERT_TRUE(mem->WaitWritten("\n"));
  size_t read = 0;  // what the device has answered of what was written
  auto answerRead = [&] {
    const std::string w = mem->Written();
    std::string reply;
    for (size_t nl; (nl = w.find('\n', read)) != std::string::npos; read = nl + 1) {
      const std::string line = w.substr(read, nl - read);
      reply += line + "\r\n" + (line.empty() ? "" : line + " done\r\n") + "sw1#";
    }
    const int before = shown(*app_->session, "sw1#");
    mem->Feed(reply);
    // Each answer ends in a prompt: it is seen once that prompt is.
    pumpUntil([&] { return shown(*app_->session, "sw1#") > before && lastLineIs("sw1#"); });
  };
  app_->session->in.Set("show ver");
  take(key("enter"));
  const std::string typed = "\nshow ver\n";
  (void)mem->WaitWritten(typed, 500ms);
  do {
    ASSERT_NO_FATAL_FAILURE(answerRead());
  } while (read < typed.size() && mem->WaitWritten(typed));
  EXPECT_FALSE(app_->session->busy);
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u) << "the command's entry";
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Output, "show ver\nshow ver done");
}

// A device that answers no wake still gets what was sent meanwhile, in the
// order it was sent, once the wake has gone a second unanswered on the
// screen's clock: the command typed, then a template's lines; the command's
// own prompt then ends it.
TEST_F(Sessions, WhatWaitsForAnUnansweredWakeGoesASecondAfterIt) {
  ASSERT_TRUE(store_->UpsertTemplate(config::Template{"uptime", "", {"show clock", "show uptime"}}).ok());
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  tickAfter(1100ms);
  ASSERT_TRUE(mem->WaitWritten("\n"));
  app_->session->in.Set("show ver");
  take(key("enter"));
  take(key("ctrl+t"));
  take(key("enter"));
  tickAfter(900ms);
  EXPECT_EQ(mem->Written(), "\n") << "sent before the wait was over";
  tickAfter(100ms);
  // The template's lines go off the loop, with their pause.
  for (auto& w : jobs_.waiting()) {
    if (!w.pump) (void)w.job(std::stop_source().get_token());
  }
  std::erase_if(jobs_.waiting(), [](const testkit::WaitingJob& w) { return !w.pump; });
  EXPECT_TRUE(mem->WaitWritten("\nshow ver\nshow clock\nshow uptime\n")) << mem->Written();
  mem->Feed("show ver\r\nline one\r\nsw1#");
  ASSERT_NO_FATAL_FAILURE(pumpUntil([&] { return lastLineIs("sw1#"); }));
  EXPECT_FALSE(app_->session->busy);
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Command, "show ver");
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Output, "show ver\nline one");
}

// ctrl+c while a command waits for the wake's answer: the command is never
// sent, neither at the answer (the interrupt's prompt) nor after the wait.
TEST_F(Sessions, ACommandInterruptedWhileWaitingForTheWakeIsNeverSent) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  tickAfter(1100ms);
  app_->session->in.Set("reload");
  take(key("enter"));
  take(key("ctrl+c"));
  tickAfter(1s);
  mem->Feed("^C\r\nsw1#");
  ASSERT_NO_FATAL_FAILURE(pumpUntil([&] { return lastLineIs("sw1#"); }));
  // What is written goes in order: the probe comes right after the interrupt.
  app_->session->in.Set("probe");
  take(key("enter"));
  EXPECT_TRUE(mem->WaitWritten("\n\x03probe\n")) << ::testing::PrintToString(mem->Written());
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Command, "reload");
  EXPECT_EQ(hist[0].Status, "error");
}

// Questions and pager marks in the echo of what the user typed get no
// answer; the same question from the device does.
// Lines lost on the way (a full queue) are marked in the scroll-back where
// they were lost and noted in the command's output; a long output is kept
// only as far as its history entry keeps it, and that entry is the same
// bytes the whole output would have made.
TEST_F(Sessions, LostLinesAreMarkedAndTheCaptureKeepsWhatTheHistoryKeeps) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  app_->session->in.Set("show log");
  take(key("enter"));
  ASSERT_TRUE(app_->session->busy);
  auto line = [&](const std::string& raw, uint64_t lost = 0) {
    sshx::Line l;
    l.Time = now_;
    l.Raw = raw;
    l.Segs = {{raw, {}}};
    l.LostBefore = lost;
    return l;
  };
  std::vector<sshx::Line> batch{line("sw1#show log")};
  std::string whole = "sw1#show log";
  for (int i = 0; i < 3000; ++i) {
    const std::string raw = fmt::format("entry {:05}", i);
    if (i == 100) whole += "\n… 7 lines dropped";
    whole += "\n" + raw;
    batch.push_back(line(raw, i == 100 ? 7 : 0));
  }
  take(app_->Update(Msg{StreamLinesMsg{1, batch}}));
  EXPECT_LE(app_->session->capture.size(), config::kMaxHistoryOutput + 1) << "no more kept than the entry holds";
  const SessionScreen& s = *app_->session;
  int at = -1;
  for (int i = 0; i < sessionLines(s); ++i) {
    if (s.output->at(i).Raw == "… 7 lines dropped") at = i;
  }
  ASSERT_GE(at, 0);
  EXPECT_EQ(s.output->at(at + 1).Raw, "entry 00100") << "the marker stands where the lines were lost";
  ASSERT_EQ(s.output->at(at).Segs.size(), 1u);
  EXPECT_TRUE(s.output->at(at).Segs[0].SGR.Faint);
  take(app_->Update(Msg{StreamLinesMsg{1, {line("sw1#")}}}));
  ASSERT_FALSE(app_->session->busy);
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Output,
            whole.substr(0, config::kMaxHistoryOutput) + std::string(config::kHistoryTruncatedNote));
  EXPECT_TRUE(app_->session->capture.empty());
}

TEST_F(Sessions, OnlyTheDevicesOwnQuestionsAreAnswered) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  const std::string cmd = "show run | include (y/n)|--More--";
  app_->session->in.Set(cmd);
  take(key("enter"));
  ASSERT_TRUE(mem->WaitWritten(cmd + "\n"));
  mem->Feed("sw1#" + cmd + "\r\n");
  pumpUntil([&] { return lastLineIs("sw1#" + cmd); });
  mem->Feed("Proceed? (y/n)");
  pumpUntil([&] { return lastLineIs("Proceed? (y/n)"); });
  EXPECT_TRUE(mem->WaitWritten(cmd + "\ny\n")) << mem->Written();
  EXPECT_TRUE(app_->session->busy);
}

// Complete output lines that look like a prompt or a question neither end
// the command nor get an answer; the system view's prompt, left waiting,
// ends and records it.
TEST_F(Sessions, OnlyTheLineLeftWaitingEndsACommandOrIsAnswered) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  mem->Feed("<HUAWEI>");
  pumpUntil([&] { return lastLineIs("<HUAWEI>"); });
  app_->session->in.Set("display cpu");
  take(key("enter"));
  ASSERT_TRUE(mem->WaitWritten("display cpu\n"));
  mem->Feed("display cpu\r\nCPU utilization for five seconds: 5%/0%; one minute: 4%\r\nPFS (Y/N): N\r\n"
            "--More-- lines are not pagers here\r\n[~HUAWEI]");
  pumpUntil([&] { return !app_->session->busy; });
  EXPECT_EQ(mem->Written(), "display cpu\n") << "nothing answered";
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Status, "ok");
  EXPECT_EQ(hist[0].Output,
            "display cpu\nCPU utilization for five seconds: 5%/0%; one minute: 4%\nPFS (Y/N): N\n"
            "--More-- lines are not pagers here");
}

TEST_F(Sessions, AnAnswerToAPasswordQuestionIsSentButNeverRecorded) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  app_->session->in.Set("enable");
  take(key("enter"));
  mem->Feed("sw1#enable\r\nPassword: ");
  pumpUntil([&] { return lastLineIs("Password: "); });
  EXPECT_TRUE(app_->session->in.mask);
  app_->session->in.Set("s3cret-Enable");
  take(key("enter"));
  EXPECT_TRUE(mem->WaitWritten("enable\ns3cret-Enable\n"));
  EXPECT_FALSE(app_->session->in.mask);
  EXPECT_EQ(app_->session->running, "enable");
  mem->Feed("\r\nsw1#");
  pumpUntil([&] { return !app_->session->busy; });
  EXPECT_EQ(app_->session->cmdHistory, std::vector<std::string>{"enable"});
  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].Command, "enable");
  std::ifstream f(store_->DataFile());
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(data.find("s3cret"), std::string::npos);
}

TEST(SessionText, PasswordQuestions) {
  for (const char* yes : {"Password:", "password: ", "Enable PASSCODE:", "Enter passphrase", "Enter passphrase:",
                          "sw1 passwd:"}) {
    EXPECT_TRUE(asksSecret(yes)) << yes;
  }
  for (const char* no : {"sw1#", "password reset done", "Username:", ""}) EXPECT_FALSE(asksSecret(no)) << no;
}

TEST_F(Sessions, RecallWalksTheSentCommandsAndUpScrollsBeforeAny) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  auto& s = *app_->session;
  (void)key("up");  // nothing sent yet: a line back
  EXPECT_EQ(s.scroll, 1);
  for (const char* c : {"A", "B"}) {
    s.in.Set(c);
    take(key("enter"));
  }
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"up", "B"}, {"up", "A"}, {"up", "A"}, {"down", "B"}, {"down", ""}};
  for (const auto& [k, want] : steps) {
    (void)key(k);
    EXPECT_EQ(s.in.Value(), want) << k;
  }
  EXPECT_EQ(s.histIdx, -1);
  // "?" on an empty line lists the keys; after text it is typed.
  (void)key("?", "?");
  EXPECT_TRUE(app_->modal);
  app_->modal.reset();
  s.in.Set("show");
  (void)key("?", "?");
  EXPECT_FALSE(app_->modal);
  EXPECT_EQ(s.in.Value(), "show?");
}

TEST_F(Sessions, SearchFindsLinesAndJumpsToThem) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1, false);
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += (i == 10 || i == 50 ? "Port Gi1/0/" + std::to_string(i) : "x") + "\n";
  mem->Feed(chunk);
  pumpUntil([&] { return sessionLines(*app_->session) == 100; });
  auto& s = *app_->session;
  (void)key("ctrl+f");
  EXPECT_TRUE(s.searching);
  for (const char* c : {"p", "O", "r"}) (void)key(c, c);
  EXPECT_EQ(s.searchHits, (std::vector<int>{10, 50}));
  (void)key("enter");
  EXPECT_FALSE(s.searching);
  EXPECT_EQ(s.scroll, 100 - 10 - 1);
  (void)key("n", "n");
  EXPECT_EQ(s.scroll, 100 - 50 - 1);
  (void)key("N", "N");
  EXPECT_EQ(s.scroll, 100 - 10 - 1);
  EXPECT_EQ(statusBadge(s, *app_), "scrolled 0%");
  (void)key("esc");
  EXPECT_EQ(s.scroll, 0);
  EXPECT_EQ(statusBadge(s, *app_), "live");
}

TEST(SessionText, SystemDescriptions) {
  struct Case {
    std::optional<std::string> osRelease, kernel;
    std::string want;
  };
  const Case cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n", "6.12.25+rpt\n",
       "Debian GNU/Linux 13 (trixie), kernel 6.12.25+rpt"},
      {"PRETTY_NAME=First\nPRETTY_NAME=\"Second\"", std::nullopt, "Second"},
      {"ID=debian\n", " 6.1.0 \n", "Linux 6.1.0"},
      {std::nullopt, std::nullopt, "linux"},
  };
  for (const Case& c : cases) EXPECT_EQ(osDescription(c.osRelease, c.kernel), c.want) << c.want;
}

// The banner's rule follows its width within 4 and 66 marks, and search
// and logs see its plain texts, not what is drawn.
TEST_F(Sessions, TheShellBannerIsSearchedByItsPlainText) {
  auto rule = [&](int w) { return bannerRows(*app_, w).at(2).Raw; };
  auto marks = [](int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += "─";
    return r;
  };
  EXPECT_EQ(rule(8), marks(4));
  EXPECT_EQ(rule(40), marks(34));
  EXPECT_EQ(rule(100), marks(66));
  take(openShell(*app_));
  jobs_.clear();
  ASSERT_EQ(app_->shell->banner.size(), 9u);
  attach(*app_->shell, Stream{}, now_, app_->context().steadyNow());
  EXPECT_EQ(sessionLines(*app_->shell), 9);
  auto hits = [&](const std::string& q) {
    (void)key("ctrl+f");
    for (char c : q) (void)key(std::string(1, c), std::string(1, c));
    std::vector<int> got = app_->shell->searchHits;
    (void)key("esc");
    return got;
  };
  EXPECT_EQ(hits("local shell"), std::vector<int>{3});
  EXPECT_EQ(hits("apt"), std::vector<int>{});
  EXPECT_EQ(hits("directly"), std::vector<int>{4});
}

TEST(SessionText, SanitizedLogNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"core/sw 1", "core-sw_1"}, {"  ", "session"}, {"a\\b:c", "a-b-c"}, {"local shell", "local_shell"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitize(in), want) << in;
}

// ctrl+s twice within one second: two files, the second under a new name,
// both private and holding the scroll-back; a log dir that cannot be made or
// written to is reported, never toasted as saved.
TEST_F(Sessions, SavedLogsAreNeverOverwrittenAndArePrivate) {
  take(connectDevice(*app_, switchDev()));
  jobs_.clear();
  auto mem = openMem(1);
  pumpUntil([&] { return lastLineIs("sw1#"); });
  auto save = [&]() -> ToastMsg {
    Cmd c = key("ctrl+s");
    EXPECT_EQ(c.jobs().size(), 1u);
    if (c.jobs().empty()) return {};
    std::stop_source stop;
    MsgPtr m = c.jobs()[0](stop.get_token());
    return std::get<ToastMsg>(m->v);
  };
  const std::string logs = store_->GetSettings().LogDir;
  const std::string stem = logs + "/sw1-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S");
  for (const std::string& want : {stem + ".log", stem + "-2.log"}) {
    const ToastMsg t = save();
    EXPECT_EQ(t.kind, ToastKind::OK);
    EXPECT_EQ(t.text, "saved " + want);
    struct stat st {};
    ASSERT_EQ(::stat(want.c_str(), &st), 0) << want;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream f(want);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()), "sw1#\n");
  }
  {
    std::ofstream(dir_.Path("a-file")) << "x";
  }
  const std::vector<std::pair<std::string, std::string>> bad = {
      {dir_.Path("a-file"), "cannot create log dir: mkdir " + dir_.Path("a-file") + ": "},
      {dir_.Path("no/such"), "cannot create log dir: mkdir " + dir_.Path("no/such") + ": "},
      {"/proc/self", "cannot write log: open /proc/self/sw1-"},
  };
  for (const auto& [logDir, want] : bad) {
    ASSERT_TRUE(store_->SetSettings([&](config::Settings& set) { set.LogDir = logDir; }).ok());
    const ToastMsg t = save();
    EXPECT_EQ(t.kind, ToastKind::Err) << logDir;
    EXPECT_EQ(t.text.rfind(want, 0), 0u) << t.text;
  }
}

// The demonstration frames of both session screens, byte for byte: the
// switch's last 31 port lines under its title and badge, and the local
// shell's banner above its twelve lines.
// Enter on a closed shell starts a new one on a cleared screen: the old
// scroll-back does not stay above the new banner.
TEST_F(Sessions, EnterOnAClosedShellStartsOnAClearedScreen) {
  take(openShell(*app_));
  jobs_.clear();
  attach(*app_->shell, Stream{}, now_, app_->context().steadyNow());
  take(appendLines(*app_, *app_->shell, {sshx::Line{now_, "old output", {{"old output", {}}}}}));
  ASSERT_EQ(sessionLines(*app_->shell), 10);
  take(detached(*app_, *app_->shell, std::nullopt));
  ASSERT_EQ(app_->shell->state, SessionState::kClosed);
  ASSERT_EQ(app_->screen, ScreenID::Shell);
  take(key("enter"));
  EXPECT_EQ(app_->shell->state, SessionState::kConnecting);
  EXPECT_EQ(sessionLines(*app_->shell), 0);
  EXPECT_EQ(jobs_.size(), 1u) << "a new shell is opened";
  attach(*app_->shell, Stream{}, now_, app_->context().steadyNow());
  EXPECT_EQ(sessionLines(*app_->shell), 9) << "the banner alone";
}

// A session that failed shows its error below the box, and the box gives
// up that row: the frame keeps the window's height and its status line.
TEST_F(Sessions, TheErrorRowKeepsTheFrameInTheWindow) {
  style::SetColorProfile(style::Profile::kAscii);
  app_->th = ui::newTheme("dark");
  app_->env = demoEnvironment();  // the header's system words, the same on every machine
  for (auto [w, h] : {std::pair{80, 24}, std::pair{120, 40}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    (void)app_->Update(Msg{WindowSizeMsg{w, h}});
    take(connectDevice(*app_, switchDev()));
    jobs_.clear();
    take(app_->Update(Msg{StreamOpenedMsg{app_->session->pendingID, switchDev(), nullptr,
                                          base::Error("dial tcp 10.9.9.9:22: connection refused")}}));
    ASSERT_EQ(app_->session->state, SessionState::kError);
    app_->toast.text.clear();
    const std::string frame = app_->View();
    const auto rows = testing::frameRows(frame);
    ASSERT_EQ(static_cast<int>(rows.size()), w < kCompactBelow ? h : h - 1);
    EXPECT_EQ(rows.back().rfind(" ↵ send · ", 0), 0u) << rows.back();
    EXPECT_NE(rows[rows.size() - 2].find("✗ dial tcp 10.9.9.9:22: connection refused"), std::string::npos);
    EXPECT_TRUE(testing::MatchesFrameFile(frame + "\n", "terminal-error-" + std::to_string(w) + "x" +
                                                             std::to_string(h) + ".txt"));
  }
}

TEST(SessionFrames, TerminalAndShellAt120x40) {
  style::SetColorProfile(style::Profile::kAscii);
  for (const char* screen : {"terminal", "shell"}) {
    SCOPED_TRACE(screen);
    testing::TempDir dir{"trel-session-frames"};
    auto opened = config::Store::Open(dir.Path("conf"));
    ASSERT_TRUE(opened.ok());
    auto r = Frame(**opened, FrameRequest{screen, 120, 40, "", "unicode", true});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(testing::MatchesFrameFile(*r + "\n", screen + std::string("-120x40.txt")));
  }
}

}  // namespace
}  // namespace trel::tui
