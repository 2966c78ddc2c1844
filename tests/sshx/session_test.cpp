// Sessions over an in-memory transport: line assembly, prompt flushes,
// queue bounds, login answering and the session's own operations.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <mutex>
#include <condition_variable>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sshx/defaults.hpp"
#include "sshx/lines.hpp"
#include "sshx/shell.hpp"
#include "sshx/transport.hpp"
#include "style/ansi.hpp"
#include "support/manual_clock.hpp"
#include "support/mem_transport.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using trel::testing::MemState;
using trel::testing::MemTransport;

struct Opened {
  std::shared_ptr<MemState> mem = std::make_shared<MemState>();
  std::unique_ptr<Shell> s;
};

// `whole`, when given, is the device's entire output, queued before the
// session starts so that no tick can fall between its chunks and its end.
// A test whose output is cut inside a line by the reads passes a clock
// moved by hand: on the steady clock a busy machine can hold the reader
// between two reads for two ticks, and the piece read so far then goes
// out as a line of its own.
Opened open(config::Device dev = {}, std::string eol = "\r\n",
            const std::vector<std::string>* whole = nullptr, std::shared_ptr<SessionClock> clock = nullptr) {
  Opened o;
  if (whole != nullptr) {
    for (const auto& ch : *whole) o.mem->Feed(ch);
    o.mem->End();
  }
  if (dev.Protocol.empty()) dev.Protocol = "telnet";
  o.s = openShell(dev, std::make_unique<MemTransport>(o.mem), std::move(eol), std::move(clock));
  return o;
}

// Every line until the queue closes (bounded by a deadline).
std::vector<std::string> drain(Session& s, std::chrono::milliseconds limit = 10s) {
  std::vector<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto l = s.Lines().RecvFor(20ms);
    if (l) {
      out.push_back(l->Raw);
    } else if (s.Lines().Drained()) {
      break;
    }
  }
  return out;
}

// The next line, or nullopt when none comes within the limit.
std::optional<Line> next(Session& s, std::chrono::milliseconds limit = 10s) {
  return s.Lines().RecvUntil(std::chrono::steady_clock::now() + limit);
}

TEST(SessionLines, SplitsCarriageReturnsBackspacesAndTabs) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"CR LF", {"abc\r\ndef\n"}, {"abc", "def"}},
      {"CR LF split over chunks", {"abc\r", "\ndef\n"}, {"abc", "def"}},
      {"CR CR LF", {"abc\r\r\n"}, {"abc"}},
      {"counter rewritten in place", {"10%\r20%\r"}, {"20%"}},
      {"rewrites in separate chunks are kept", {"10%\r", "20%\r"}, {"10%", "20%"}},
      {"backspace", {"ab\bc\n"}, {"ac"}},
      {"backspace on an empty line", {"\b\bx\n"}, {"x"}},
      {"empty lines", {"\n\n"}, {"", ""}},
      {"tab to the next multiple of 8", {"a\tb\n", "abcdefgh\tc\n"}, {"a       b", "abcdefgh        c"}},
      {"tab counts code points and escape bytes", {"\xc3\xa9\t|\n", "\x1b[1mab\x1b[0m\tc\n"},
       {"\xc3\xa9       |", "ab      c"}},
      {"a partial line at the end keeps its tab", {"end\tx"}, {"end\tx"}},
      {"escapes stripped, styles parsed", {"\x1b[31mred\x1b[0m plain\n"}, {"red plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open({}, "\r\n", &c.chunks);
    EXPECT_EQ(drain(*o.s), c.want);
    EXPECT_FALSE(o.s->Err().has_value());
  }
}

TEST(SessionLines, StyledRunsComeWithTheLine) {
  Opened o = open();
  o.mem->Feed("\x1b[1mbold\x1b[0m rest\n");
  auto l = next(*o.s);
  ASSERT_TRUE(l.has_value());
  ASSERT_EQ(l->Segs.size(), 2u);
  EXPECT_EQ(l->Segs[0].Text, "bold");
  EXPECT_TRUE(l->Segs[0].SGR.Bold);
  EXPECT_EQ(l->Segs[1].Text, " rest");
  EXPECT_FALSE(l->Time.IsZero());
}

// Lines with nothing to strip take a shortcut; every kind of line must come
// out as the full parse makes it.
TEST(SessionLines, MakeLineAgreesWithTheParse) {
  for (std::string text : {std::string(), std::string("1000000"), std::string("temp 42\xc2\xb0" "C\t ok"),
                           std::string("\x1b[1mbold\x1b[0m rest"), std::string("a\rb\x07"),
                           std::string("a\xc2\x85" "b"), std::string("\x1b[31m")}) {
    const Line l = makeLine(text);
    EXPECT_EQ(l.Raw, style::StripANSI(text)) << text;
    EXPECT_EQ(style::RunsOf(l), style::ParseANSI(text)) << text;
  }
}

TEST(SessionLines, BoundsOnPendingAndLineLength) {
  LineSplitter sp;
  std::vector<std::string> out;
  sp.splitLines("head", out);
  sp.splitLines(std::string(20000, 'x') + "tail", out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(sp.pending().size(), kMaxPending);
  EXPECT_EQ(sp.pending(), std::string(kMaxPending - 4, 'x') + "tail");

  // 5000 two-byte characters are cut to 4096 characters, not bytes.
  std::string wide;
  for (int i = 0; i < 5000; ++i) wide += "\xc3\xa9";
  Line l = makeLine(wide);
  EXPECT_EQ(l.Raw.size(), 2u * kMaxLineRunes);

  Opened o = open();
  o.mem->Feed(std::string(5000, 'y') + "\n");
  o.mem->End();
  auto lines = drain(*o.s);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string(4096, 'y'));
}

// The assembler's timing, with the time given by hand.
// Plain lines skip the escape parse and the tab expansion on what the cut
// saw of them: wherever a chunk ends, in an escape, a tab or a line rewritten
// in place, each line is the full parse of its text.
TEST(LineAssembler, LinesCutAnywhereAreParsedWhole) {
  struct Case {
    std::string in;
    std::vector<std::string> texts;  // each line's text as it came
  };
  const Case cases[] = {
      {"\x1b[31mred\x1b[0m plain\r\nnext\n", {"\x1b[31mred\x1b[0m plain", "next"}},
      {"a\tb\x1b[1m\tc\x1b[0m\n", {"a\tb\x1b[1m\tc\x1b[0m"}},
      {"a\xc2\x85" "b\n42\xc2\xb0" "C\n", {"a\xc2\x85" "b", "42\xc2\xb0" "C"}},
      {"bell\x07\x7f\n", {"bell\x07\x7f"}},
      {"x\x1b[1\bmy\n", {"x\x1b[my"}},
      {"\x1b[32m10%\r\x1b[32m20%\r\n", {"\x1b[32m20%"}},
      {"1\r\n2\r\n", {"1", "2"}},
  };
  const base::Time at = base::Now();
  auto run = [&](const std::vector<std::string_view>& chunks) {
    LineAssembler a(LineAssembler::TimePoint{});
    std::vector<Line> out;
    for (auto ch : chunks) a.Chunk(ch, at, out);
    a.End(out);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const std::vector<Line> whole = run({c.in});
    ASSERT_EQ(whole.size(), c.texts.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(whole[i].Raw, style::StripANSI(expandTabs(c.texts[i])));
      EXPECT_EQ(style::RunsOf(whole[i]), style::ParseANSI(expandTabs(c.texts[i])));
    }
    for (size_t cut = 1; cut < c.in.size(); ++cut) {
      SCOPED_TRACE(cut);
      const std::string_view in(c.in);
      // Chunks cut apart stay apart for a rewrite in place, as before.
      if (c.in.find('%') != std::string::npos) continue;
      const std::vector<Line> split = run({in.substr(0, cut), in.substr(cut)});
      ASSERT_EQ(split.size(), whole.size());
      for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(split[i].Raw, whole[i].Raw);
        EXPECT_EQ(style::RunsOf(split[i]), style::RunsOf(whole[i]));
      }
    }
  }
}

// The cut looks at sixteen bytes at a time: whatever lane of whichever
// block a line end, an edit or a byte to strip falls in, the lines are the
// same as the parse of their texts.
TEST(LineAssembler, EveryByteThatIsNotPlainIsSeenWhereverItFalls) {
  const base::Time at = base::Now();
  auto run = [&](std::string_view in) {
    LineAssembler a(LineAssembler::TimePoint{});
    std::vector<Line> out;
    a.Chunk(in, at, out);
    a.End(out);
    return out;
  };
  for (size_t i = 0; i < 48; ++i) {
    SCOPED_TRACE(i);
    const std::string before(i, 'a');
    for (std::string ins : {"\t", "\x1b[1m", "\x7f", "\xc2\x85", "\x07", "\xc2\xb0"}) {
      SCOPED_TRACE(ins);
      const std::string text = before + ins + std::string(20, 'b');
      const std::vector<Line> got = run(text + "\ntail\n");
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].Raw, style::StripANSI(expandTabs(text)));
      EXPECT_EQ(style::RunsOf(got[0]), style::ParseANSI(expandTabs(text)));
      EXPECT_EQ(got[1].Raw, "tail");
    }
    std::vector<Line> got = run(before + "\bc\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Raw, std::string(i > 0 ? i - 1 : 0, 'a') + "c");
    got = run(before + "\rzzz\n");
    ASSERT_EQ(got.size(), i > 0 ? 2u : 1u);
    EXPECT_EQ(got.back().Raw, "zzz");
    if (i > 0) {
      EXPECT_EQ(got[0].Raw, before);
    }
  }
}

TEST(LineAssembler, TicksFlushBatchesAndDuePartialLines) {
  using TP = LineAssembler::TimePoint;
  const TP t0{std::chrono::hours(1)};
  const base::Time at = base::Now();
  auto texts = [](const std::vector<Line>& ls) {
    std::vector<std::string> out;
    for (const auto& l : ls) out.push_back(l.Raw);
    return out;
  };
  LineAssembler a(t0);
  std::vector<Line> out;
  // Nothing waits: no tick to wake for.
  a.Advance(t0, out);
  EXPECT_EQ(a.NextTick(), TP::max());
  a.Chunk("abc\r\ndef\n", at, out);
  EXPECT_TRUE(out.empty());  // lines wait for the tick
  a.Advance(t0 + 39ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(a.NextTick(), t0 + 40ms);
  a.Advance(t0 + 40ms, out);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(a.NextTick(), TP::max()) << "all handed out: the ticker stops";

  // A prompt without a line end goes out at the next tick, in the phase the
  // ticker had before it stopped.
  out.clear();
  a.Chunk("sw1# ", at, out);
  a.Advance(t0 + 61ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(a.NextTick(), t0 + 80ms);
  a.Advance(t0 + 80ms, out);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"sw1# "}));

  // Any other partial line once it stayed the same from one tick to the next.
  out.clear();
  a.Chunk("Load", at, out);
  a.Advance(t0 + 120ms, out);
  a.Chunk("ing", at, out);
  a.Advance(t0 + 160ms, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(a.NextTick(), t0 + 200ms) << "a partial line keeps the ticker going";
  a.Advance(t0 + 200ms, out);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"Loading"}));
  EXPECT_EQ(a.NextTick(), TP::max());

  // The flushed text is not repeated when its line end follows; the line
  // end alone makes an empty line. The end hands out the rest at once.
  out.clear();
  a.Chunk("\r\nnext\nrest", at, out);
  a.End(out);
  EXPECT_EQ(texts(out), (std::vector<std::string>{"", "next", "rest"}));

  // 256 lines waiting go out without waiting for the tick.
  LineAssembler b(t0);
  std::string many;
  for (int i = 0; i < 300; ++i) many += "l\n";
  out.clear();
  b.Chunk(many, at, out);
  EXPECT_EQ(out.size(), 300u);

  // After a long idle spell the first tick is the next one of the old phase.
  LineAssembler c(t0);
  out.clear();
  c.Chunk("early\n", at, out);
  c.Advance(t0 + 40ms, out);
  ASSERT_EQ(out.size(), 1u);
  c.Chunk("late\n", at, out);
  c.Advance(t0 + 1h + 5ms, out);
  EXPECT_EQ(c.NextTick(), t0 + 1h + 40ms);
}

// A clock moved by hand, noting every deadline the assembler sleeps until.
// Its time stands still unless the test moves it, so the reader and the
// ticker take their steps in whatever order the machine gives them and the
// deadlines they sleep until are still the same.
class CountingClock final : public SessionClock {
 public:
  TimePoint Now() override { return hand_.Now(); }
  std::optional<char> RecvUntil(base::Chan<char>& wake, TimePoint deadline) override {
    {
      std::lock_guard lk(mu_);
      sleeps_.push_back(deadline);
    }
    cv_.notify_all();
    return hand_.RecvUntil(wake, deadline);
  }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override { return hand_.SleepUntil(deadline, stop); }
  void Advance(std::chrono::nanoseconds d) { hand_.Advance(d); }
  // The deadlines of the sleeps begun so far, once there are at least `n`.
  std::vector<TimePoint> Sleeps(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 60s, [&] { return sleeps_.size() >= n; });
    return sleeps_;
  }

 private:
  trel::testing::ManualClock hand_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<TimePoint> sleeps_;
};

// An idle session never wakes its assembler: it sleeps without a deadline
// until a chunk comes, ticks only while lines wait, and sleeps without a
// deadline again once they have gone out.
TEST(SessionLines, IdleAssemblerSleepsWithoutADeadline) {
  using TP = SessionClock::TimePoint;
  auto clock = std::make_shared<CountingClock>();
  auto mem = std::make_shared<MemState>();
  config::Device dev;
  dev.Protocol = "ssh";
  auto s = openShell(dev, std::make_unique<MemTransport>(mem), "\n", clock);
  auto sleeps = clock->Sleeps(1);
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_EQ(sleeps[0], TP::max());

  // Off the tick's phase, so the line has to wait for the next tick.
  clock->Advance(1ms);
  const TP fed = clock->Now();
  mem->Feed("hello\n");
  sleeps = clock->Sleeps(2);
  ASSERT_EQ(sleeps.size(), 2u) << "the chunk did not wake the sleeping ticker";
  EXPECT_EQ(sleeps[1], fed - 1ms + kAssembleTick) << "the line waits for the next tick of the phase";
  EXPECT_FALSE(s->Lines().TryRecv().has_value()) << "handed out before its tick";

  clock->Advance(kAssembleTick);
  auto l = next(*s);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->Raw, "hello");
  sleeps = clock->Sleeps(3);
  ASSERT_EQ(sleeps.size(), 3u);
  EXPECT_EQ(sleeps[2], TP::max()) << "nothing waits: no tick armed";
  mem->End();
  drain(*s);
}

TEST(SessionLines, OverflowKeepsTheNewestLinesAndCountsTheLostOnes) {
  Opened o = open({}, "\r\n", nullptr, std::make_shared<trel::testing::ManualClock>());
  std::string chunk;
  for (int i = 1; i <= 2000; ++i) chunk += "line " + std::to_string(i) + "\n";
  o.mem->Feed(chunk);
  o.mem->End();
  ASSERT_TRUE([&] {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!o.s->Lines().Closed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    return o.s->Lines().Closed();
  }());
  // The loss is noted on the oldest line kept, where it happened.
  std::optional<Line> first = next(*o.s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Raw, "line 977");
  EXPECT_EQ(first->LostBefore, 976u);
  EXPECT_EQ(o.s->Lines().Dropped(), 976u);
  uint64_t laterLost = 0;
  std::vector<std::string> lines{first->Raw};
  while (auto l = o.s->Lines().TryRecv()) {
    lines.push_back(l->Raw);
    laterLost += l->LostBefore;
  }
  ASSERT_EQ(lines.size(), 1024u);
  EXPECT_EQ(lines.back(), "line 2000");
  EXPECT_EQ(laterLost, 0u);
}

// Output far larger than the line queue, read by a consumer that keeps
// taking, arrives whole: the reader waits for room instead of dropping.
TEST(SessionLines, AConsumerThatKeepsUpLosesNothing) {
  std::vector<std::string> whole;
  std::string chunk;
  for (int i = 1; i <= 30000; ++i) {
    chunk += std::to_string(i) + "\n";
    if (chunk.size() >= 8192) whole.push_back(std::exchange(chunk, {}));
  }
  whole.push_back(chunk);
  Opened o = open({}, "\r\n", &whole, std::make_shared<trel::testing::ManualClock>());
  uint64_t lost = 0;
  std::vector<std::string> lines;
  // As the interface's pump takes them: a line waited for, then what else
  // is there, up to 512.
  while (std::optional<Line> first = o.s->Lines().Recv()) {
    std::vector<Line> got;
    got.push_back(std::move(*first));
    o.s->Lines().TryRecvSome(got, 511);
    for (auto& l : got) {
      lost += l.LostBefore;
      lines.push_back(std::move(l.Raw));
    }
  }
  EXPECT_EQ(lost, 0u);
  EXPECT_EQ(o.s->Lines().Dropped(), 0u);
  ASSERT_EQ(lines.size(), 30000u);
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], std::to_string(i + 1));
}

TEST(SessionLogin, AnswersUserThenPasswordOnce) {
  config::Device dev;
  dev.Protocol = "telnet";
  dev.User = "admin";
  dev.Secret = "s3cret";
  Opened o = open(dev);
  o.mem->Feed("\x1b[1mUser Name:\x1b[0m  ");
  ASSERT_TRUE(o.mem->WaitWritten("admin\r\n")) << o.mem->Written();
  o.mem->Feed("\r\nPASSWORD: \t");
  ASSERT_TRUE(o.mem->WaitWritten("admin\r\ns3cret\r\n")) << o.mem->Written();
  // Asked again: no second answer.
  o.mem->Feed("\r\nlogin:\r\npassword:\r\nsync\n");
  o.mem->End();
  drain(*o.s);
  EXPECT_EQ(o.mem->Written(), "admin\r\ns3cret\r\n");
}

TEST(SessionLogin, QuestionsThatGetNoAnswer) {
  struct Case {
    const char* name;
    std::string protocol;
    std::string feed;
    std::string want;
  };
  const Case cases[] = {
      {"password before user", "telnet", "Password:\nsync\n", ""},
      {"ssh answers nothing", "ssh", "Username:\nPassword:\nsync\n", ""},
      // An empty protocol is SSH too.
      {"empty protocol answers nothing", "", "Username:\nPassword:\nsync\n", ""},
      // After the prompt the login is over: command output ending in
      // "password:" never gets the secret.
      {"after the prompt", "telnet", "Username:\nsw1>\nenter password:\nsync\n", "admin\r\n"},
      // A complete line that looks like a prompt before any question is a
      // banner: the questions after it are answered.
      {"banner line before the questions", "raw", "Authorized users only #\nUsername:\nPassword:\nsync\n",
       "admin\r\ns3cret\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Device dev;
    dev.Protocol = c.protocol;
    dev.User = "admin";
    dev.Secret = "s3cret";
    auto mem = std::make_shared<MemState>();
    mem->Feed(c.feed);
    mem->End();
    auto s = openShell(dev, std::make_unique<MemTransport>(mem), "\r\n");
    drain(*s);
    EXPECT_EQ(mem->Written(), c.want);
  }
}

TEST(SessionOps, SendCloseErrAndFingerprint) {
  config::Device dev;
  dev.Protocol = "raw";
  Opened o = open(dev, "\r\n");
  ASSERT_TRUE(o.s->Send("show clock").ok());
  ASSERT_TRUE(o.s->SendBytes("\x03 ").ok());
  EXPECT_EQ(o.mem->Written(), "show clock\r\n\x03 ");
  EXPECT_TRUE(o.s->Resize(120, 40).ok());
  EXPECT_EQ(o.mem->sizes, (std::vector<std::pair<int, int>>{{120, 40}}));
  EXPECT_EQ(o.s->Fingerprint(), "mem");
  {
    std::lock_guard lk(o.mem->mu);
    o.mem->fp.clear();
  }
  EXPECT_EQ(o.s->Fingerprint(), "raw");

  EXPECT_TRUE(o.s->Close().ok());
  EXPECT_TRUE(o.s->Close().ok());
  EXPECT_EQ(o.mem->Closes(), 1);
  auto st = o.s->Send("more");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "session is closed");
  EXPECT_EQ(o.mem->Written(), "show clock\r\n\x03 ");
  drain(*o.s);
  EXPECT_TRUE(o.s->Lines().Drained());
  EXPECT_FALSE(o.s->Err().has_value());
}

TEST(SessionOps, ReadErrorsAndCleanEnds) {
  struct Case {
    const char* name;
    base::Error err;
    bool kept;
  };
  const Case cases[] = {
      {"reset", base::Error("read tcp: connection reset by peer"), true},
      {"closed connection", base::Error("read tcp 1.2.3.4:23: use of closed network connection"), false},
      {"closed file", base::Error("read /dev/ptmx: file already closed"), false},
      {"end of stream", EndOfStream(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opened o = open();
    o.mem->Feed("last words\n");
    o.mem->Fail(c.err);
    EXPECT_EQ(drain(*o.s), std::vector<std::string>{"last words"});
    ASSERT_EQ(o.s->Err().has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(o.s->Err()->text(), c.err.text());
    }
  }
}

TEST(SessionOps, NudgeOnlyASilentDevice) {
  auto clock = std::make_shared<trel::testing::ManualClock>();
  auto silentMem = std::make_shared<MemState>();
  config::Device dev;
  dev.Protocol = "telnet";
  auto silent = openShell(dev, std::make_unique<MemTransport>(silentMem), "\r\n", clock);
  silent->nudgeAfter(700ms);
  clock->Advance(699ms);
  EXPECT_EQ(silentMem->Written(), "");  // the clock alone decides: not due yet
  clock->Advance(1ms);
  EXPECT_TRUE(silentMem->WaitWritten("\r\n")) << silentMem->Written();

  auto talkingMem = std::make_shared<MemState>();
  auto talking = openShell(dev, std::make_unique<MemTransport>(talkingMem), "\r\n", clock);
  talking->nudgeAfter(700ms);
  talkingMem->Feed("Welcome\n");
  // The line goes out at the first tick after its chunk has been read,
  // well before the nudge is due on the clock.
  std::optional<Line> first;
  for (int tick = 0; tick < 15 && !first; ++tick) {
    clock->Advance(40ms);
    first = talking->Lines().RecvFor(200ms);
  }
  ASSERT_TRUE(first.has_value());
  clock->Advance(1s);
  talkingMem->End();
  drain(*talking);
  EXPECT_EQ(talkingMem->Written(), "");

  // Closing before the nudge is due stops it: a nudge task that ignored the
  // stop would hold the destructor for its whole minute.
  Opened closed = open();
  closed.s->nudgeAfter(60s);
  auto gone = std::async(std::launch::async, [&] { closed.s.reset(); });
  EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace trel::sshx
