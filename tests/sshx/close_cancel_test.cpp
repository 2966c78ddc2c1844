// Close never waits for the peer, and every blocking call can be stopped:
// peers that do not read, that flood Telnet option requests, that accept
// and never greet, and commands that run too long on a real sshd.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"
#include "sshx/session.hpp"
#include "sshx/ssh.hpp"
#include "support/loopback.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using trel::testing::StallingPeer;

const std::string kFlood = "\xff\xfd\x18";  // IAC DO 24, again and again

config::Device peerDevice(const std::string& proto, int port) {
  config::Device d;
  d.Name = "peer";
  d.Host = "127.0.0.1";
  d.Port = port;
  d.Protocol = proto;
  d.Type = "network";
  return d;
}

// Starts a write far bigger than the socket buffers and the SSH window on
// its own task; the future tells when (and how) it ended.
std::future<base::Status> stuckWrite(Session& s) {
  return std::async(std::launch::async, [&s] { return s.SendBytes(std::string(16 << 20, 'x')); });
}

// A write that Close failed to wake ends only at the write deadline, with
// the time-out error, and a Close that waited for it no sooner: the error
// tells those apart. This bound only ends a hang, far from both.
constexpr auto kWakeBound = 60s;

// The stuck write failed, woken by Close rather than by its deadline.
void expectWoken(std::future<base::Status>& w) {
  ASSERT_EQ(w.wait_for(kWakeBound), std::future_status::ready);
  const base::Status st = w.get();
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().kind(), base::ErrorKind::kTimeout) << st.error().text();
}

// Close returns at once while a write is stuck on a peer that reads
// nothing, and the stuck write ends with it.
TEST(SessionClose, NeverWaitsForAPeerThatDoesNotRead) {
  struct Case {
    const char* proto;
    std::string repeat;
  };
  const Case cases[] = {{"raw", ""}, {"telnet", kFlood}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proto);
    StallingPeer peer(c.repeat);
    auto s = Open(peerDevice(c.proto, peer.port()), DefaultOptions());
    ASSERT_TRUE(s.ok()) << s.error().text();
    std::future<base::Status> w = stuckWrite(**s);
    EXPECT_EQ(w.wait_for(300ms), std::future_status::timeout);  // the peer is not reading
    const auto t0 = Clock::now();
    EXPECT_TRUE((*s)->Close().ok());
    EXPECT_LT(Clock::now() - t0, kWakeBound);
    expectWoken(w);
    const auto t1 = Clock::now();
    s->reset();  // the destructor joins the tasks
    EXPECT_LT(Clock::now() - t1, kWakeBound);
  }
}

// A Telnet peer flooding option requests while reading nothing never blocks
// the reader: its data still arrives as lines.
TEST(SessionClose, TelnetFloodDoesNotStopTheReader) {
  StallingPeer peer(kFlood + "data\r\n");
  auto s = Open(peerDevice("telnet", peer.port()), DefaultOptions());
  ASSERT_TRUE(s.ok()) << s.error().text();
  int lines = 0;
  const auto deadline = Clock::now() + 2min;  // ends a reader that stopped, nothing else
  while (lines < 2000 && Clock::now() < deadline) {
    if (auto l = (*s)->Lines().RecvFor(100ms); l && l->Raw == "data") ++lines;
  }
  EXPECT_GE(lines, 2000);
  const auto t0 = Clock::now();
  EXPECT_TRUE((*s)->Close().ok());
  s->reset();
  EXPECT_LT(Clock::now() - t0, kWakeBound);
}

class SSHCloseCancel : public trel::testing::SshdTest {};

// The remote shell runs a command that reads nothing, so the channel's
// window shuts and the write waits; Close does not.
TEST_F(SSHCloseCancel, CloseWhileAWriteWaitsForTheWindow) {
  Options o = DefaultOptions();
  o.Pty = false;
  auto s = Open(sshd_->PasswordDevice(), o);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // It prints, so it dies of the closed pipe once the session is gone.
  ASSERT_TRUE((*s)->Send("exec sh -c 'while sleep 0.1; do echo .; done'  # the CR lands here").ok());
  std::future<base::Status> w = stuckWrite(**s);
  ASSERT_EQ(w.wait_for(500ms), std::future_status::timeout) << w.get().error().text();
  const auto t0 = Clock::now();
  (void)(*s)->Close();
  EXPECT_LT(Clock::now() - t0, kWakeBound);
  expectWoken(w);
  const auto t1 = Clock::now();
  s->reset();
  EXPECT_LT(Clock::now() - t1, kWakeBound);
}

// Runs `call` and stops it once `ready` holds (or at once when `ready` is
// empty); the time from the stop to the return.
template <typename Call, typename Ready>
std::chrono::nanoseconds timeToStop(Call call, Ready ready) {
  std::stop_source src;
  std::promise<Clock::time_point> stoppedAt;
  std::jthread stopper([&](std::stop_token own) {
    const auto giveUp = Clock::now() + 2min;
    while (!ready() && !own.stop_requested() && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    stoppedAt.set_value(Clock::now());
    src.request_stop();
  });
  call(src.get_token());
  const auto returned = Clock::now();
  stopper.request_stop();
  return returned - stoppedAt.get_future().get();
}

// Stops the call after a wall-clock moment (for work with no observable
// point to wait for).
template <typename Call>
std::chrono::nanoseconds timeToStop(Call call, std::chrono::milliseconds after) {
  const auto at = Clock::now() + after;
  return timeToStop(call, [at] { return Clock::now() >= at; });
}

// Every dial a stop ends is of kind canceled itself, not only by a cause it
// wraps: a stop before the call, and one while the peer has accepted and
// never answers (the SSH greeting and the rlogin answer byte). The dials
// have 5 min; a stop is told from their time-out by its error, and the
// bound, far from both, ends a hang.
TEST_F(SSHCloseCancel, DialsStopAsCanceled) {
  StallingPeer silent;
  config::Device sshDev = sshd_->PasswordDevice();
  sshDev.Port = silent.port();
  const std::string at = "127.0.0.1:" + std::to_string(silent.port());
  struct Case {
    const char* name;
    std::function<base::Status(std::stop_token)> call;
    bool handshake;   // also stopped while the peer holds the connection
    std::string text;  // the error of a stop before the call
  };
  const auto opts = [] {
    Options o = DefaultOptions();
    o.DialTimout = 5min;
    return o;
  }();
  auto open = [&](config::Device d) {
    return [d, opts](std::stop_token st) -> base::Status {
      auto s = Open(d, opts, st);
      if (s.ok()) return base::Status::Ok();
      return s.error();
    };
  };
  const std::vector<Case> cases = {
      {"DialSSH",
       [&](std::stop_token st) -> base::Status {
         auto c = DialSSH(sshDev, 5min, st);
         if (c.ok()) return base::Status::Ok();
         return c.error();
       },
       true, "ssh " + at + ": dial tcp " + at + ": canceled"},
      {"ssh", open(sshDev), true, "ssh " + at + ": dial tcp " + at + ": canceled"},
      {"rlogin", open(peerDevice("rlogin", silent.port())), true, "rlogin " + at + ": dial tcp " + at + ": canceled"},
      {"telnet", open(peerDevice("telnet", silent.port())), false, "telnet " + at + ": dial tcp " + at + ": canceled"},
      {"raw", open(peerDevice("raw", silent.port())), false, "raw tcp " + at + ": dial tcp " + at + ": canceled"},
      {"Exec",
       [&](std::stop_token st) -> base::Status {
         ExecReturn r = Exec(sshDev, "true", 5min, st);
         if (r.Err) return *r.Err;
         return base::Status::Ok();
       },
       true, "ssh " + at + ": dial tcp " + at + ": canceled"},
      {"RunSequence",
       [&](std::stop_token st) -> base::Status {
         SequenceReturn r = RunSequence(sshDev, {"true", "true"}, 5min, st);
         if (r.Err) return *r.Err;
         return base::Status::Ok();
       },
       true, "canceled"},
      {"TestDevice",
       [&](std::stop_token st) -> base::Status {
         auto r = TestDevice(sshDev, 5min, st);
         if (r.ok()) return base::Status::Ok();
         return r.error();
       },
       true, "ssh " + at + ": dial tcp " + at + ": canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source early;
    early.request_stop();
    base::Status st = c.call(early.get_token());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), base::ErrorKind::kCanceled) << st.error().text();
    EXPECT_EQ(st.error().text(), c.text);
    if (!c.handshake) continue;

    const int before = silent.accepted();
    auto took = timeToStop([&](std::stop_token tok) { st = c.call(tok); },
                           [&] { return silent.accepted() > before; });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), base::ErrorKind::kCanceled) << st.error().text();
    EXPECT_TRUE(st.error().text().ends_with(": canceled")) << st.error().text();
    EXPECT_LT(took, 1min);
    RecordProperty(std::string(c.name) + "_stop_ms", std::to_string(took / 1ms));
  }
}

// A stopped command is interrupted on the server and reported as canceled.
TEST_F(SSHCloseCancel, ExecSequenceAndTestStop) {
  const auto sleep = trel::testing::UniqueSleep(427);
  const std::string& argv = sleep.argv;
  const config::Device d = sshd_->KeyDevice(testing::ClientKey::kEd25519);
  ExecReturn r;
  // Stopped once the command runs on the server; the time-outs are far
  // past the bound, which only ends a hang (a time-out is no stop).
  const auto sleeping = [&] { return trel::testing::ProcessRunning(argv); };
  auto took = timeToStop([&](std::stop_token st) { r = Exec(d, sleep.command, 5min, st); }, sleeping);
  ASSERT_TRUE(r.Err.has_value()) << r.Result.Status << " " << r.Result.Output << " " << took / 1ms;
  EXPECT_EQ(r.Err->kind(), base::ErrorKind::kCanceled) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "error");
  EXPECT_LT(took, 1min);
  const auto deadline = Clock::now() + 1min;
  while (trel::testing::ProcessRunning(argv) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(trel::testing::ProcessRunning(argv));

  SequenceReturn seq;
  took = timeToStop([&](std::stop_token st) { seq = RunSequence(d, {sleep.command, "true", "true"}, 5min, st); },
                    sleeping);
  ASSERT_TRUE(seq.Err.has_value());
  EXPECT_EQ(seq.Err->kind(), base::ErrorKind::kCanceled) << seq.Err->text();
  EXPECT_EQ(seq.Results.size(), 1u);
  EXPECT_LT(took, 1min);

  // Through a shell: the device shell keeps printing log lines.
  took = timeToStop([&](std::stop_token st) { r = Exec(sshd_->NetworkDevice(), "show log follow", 5min, st); }, 3000ms);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->kind(), base::ErrorKind::kCanceled) << r.Err->text();
  EXPECT_LT(took, 1min);

  // A Telnet peer that never shows a prompt: the test's prompt waits stop.
  StallingPeer mute;
  base::Result<std::string> t = std::string();
  took = timeToStop([&](std::stop_token st) { t = TestDevice(peerDevice("telnet", mute.port()), 5min, st); }, 300ms);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), base::ErrorKind::kCanceled) << t.error().text();
  EXPECT_LT(took, 1min);
}

}  // namespace
}  // namespace trel::sshx
