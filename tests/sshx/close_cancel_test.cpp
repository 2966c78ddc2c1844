// Close never waits for the peer, and every blocking call can be stopped:
// peers that do not read, that flood Telnet option requests, that accept
// and never greet, and commands that run too long on a real sshd.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "sshx/exec.hpp"
#include "sshx/sequence.hpp"
#include "sshx/session.hpp"
#include "sshx/ssh.hpp"
#include "support/loopback.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"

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

// Starts a write far bigger than any socket buffer on its own task; the
// future tells when (and how) it ended.
std::future<base::Status> stuckWrite(Session& s) {
  return std::async(std::launch::async, [&s] { return s.SendBytes(std::string(64 << 20, 'x')); });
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
    EXPECT_LT(Clock::now() - t0, 1s);
    ASSERT_EQ(w.wait_for(2s), std::future_status::ready);
    EXPECT_FALSE(w.get().ok());
    const auto t1 = Clock::now();
    s->reset();  // the destructor joins the tasks
    EXPECT_LT(Clock::now() - t1, 1s);
  }
}

// A Telnet peer flooding option requests while reading nothing never blocks
// the reader: its data still arrives as lines.
TEST(SessionClose, TelnetFloodDoesNotStopTheReader) {
  StallingPeer peer(kFlood + "data\r\n");
  auto s = Open(peerDevice("telnet", peer.port()), DefaultOptions());
  ASSERT_TRUE(s.ok()) << s.error().text();
  int lines = 0;
  const auto deadline = Clock::now() + 5s;
  while (lines < 2000 && Clock::now() < deadline) {
    if (auto l = (*s)->Lines().RecvFor(100ms); l && l->Raw == "data") ++lines;
  }
  EXPECT_GE(lines, 2000);
  const auto t0 = Clock::now();
  EXPECT_TRUE((*s)->Close().ok());
  s->reset();
  EXPECT_LT(Clock::now() - t0, 1s);
}

class SSHCloseCancel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = trel::testing::Sshd::Shared();
    ASSERT_TRUE(s.ok()) << s.error().text();
    sshd_ = *s;
    char tmpl[] = "/tmp/trel-cancel-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetKnownHostsFile(dir_ + "/known_hosts");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  trel::testing::Sshd* sshd_ = nullptr;
  std::string dir_;
};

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
  EXPECT_LT(Clock::now() - t0, 1500ms);
  ASSERT_EQ(w.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(w.get().ok());
  s->reset();
  EXPECT_LT(Clock::now() - t0, 2500ms);
}

// Stops a dial to a peer that accepts and never greets, at `after`; the
// time from the stop to the return.
template <typename Call>
std::chrono::nanoseconds timeToStop(Call call, std::chrono::milliseconds after) {
  std::stop_source src;
  std::promise<Clock::time_point> stoppedAt;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(after);
    stoppedAt.set_value(Clock::now());
    src.request_stop();
  });
  call(src.get_token());
  const auto returned = Clock::now();
  return returned - stoppedAt.get_future().get();
}

TEST_F(SSHCloseCancel, DialsStopAtOnce) {
  StallingPeer silent;
  config::Device d = sshd_->PasswordDevice();
  d.Port = silent.port();

  base::Result<std::unique_ptr<SSHClient>> dialed = base::Error("not run");
  auto took = timeToStop([&](std::stop_token st) { dialed = DialSSH(d, 10s, st); }, 100ms);
  ASSERT_FALSE(dialed.ok());
  EXPECT_TRUE(dialed.error().Is(base::ErrorKind::kCanceled)) << dialed.error().text();
  EXPECT_EQ(dialed.error().text(), "ssh 127.0.0.1:" + std::to_string(d.Port) + ": canceled");
  EXPECT_LT(took, 150ms);
  RecordProperty("ssh_dial_stop_ms", std::to_string(took / 1ms));

  base::Result<std::unique_ptr<Session>> opened = base::Error("not run");
  took = timeToStop([&](std::stop_token st) { opened = Open(d, DefaultOptions(), st); }, 100ms);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().Is(base::ErrorKind::kCanceled)) << opened.error().text();
  EXPECT_LT(took, 150ms);

  // rlogin waits for the server's answer byte; the peer never sends it.
  took = timeToStop([&](std::stop_token st) { opened = Open(peerDevice("rlogin", silent.port()), DefaultOptions(), st); },
                    100ms);
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().Is(base::ErrorKind::kCanceled)) << opened.error().text();
  EXPECT_LT(took, 150ms);

  // A stop requested before the call refuses it at once.
  std::stop_source early;
  early.request_stop();
  auto pre = DialSSH(d, 10s, early.get_token());
  ASSERT_FALSE(pre.ok());
  EXPECT_TRUE(pre.error().Is(base::ErrorKind::kCanceled));
}

// A stopped command is interrupted on the server and reported as canceled.
TEST_F(SSHCloseCancel, ExecSequenceAndTestStop) {
  const std::string argv = std::string("sleep\0" "42.75\0", 12);
  const config::Device d = sshd_->KeyDevice(testing::ClientKey::kEd25519);
  ExecReturn r;
  auto took = timeToStop([&](std::stop_token st) { r = Exec(d, "sleep 42.75", 30s, st); }, 1500ms);
  ASSERT_TRUE(r.Err.has_value()) << r.Result.Status << " " << r.Result.Output << " " << took / 1ms;
  EXPECT_TRUE(r.Err->Is(base::ErrorKind::kCanceled)) << r.Err->text();
  EXPECT_EQ(r.Result.Status, "error");
  EXPECT_LT(took, 1s);
  const auto deadline = Clock::now() + 3s;
  while (trel::testing::ProcessRunning(argv) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(trel::testing::ProcessRunning(argv));

  SequenceReturn seq;
  took = timeToStop([&](std::stop_token st) { seq = RunSequence(d, {"sleep 42.75", "true", "true"}, 30s, st); },
                    1500ms);
  ASSERT_TRUE(seq.Err.has_value());
  EXPECT_TRUE(seq.Err->Is(base::ErrorKind::kCanceled)) << seq.Err->text();
  EXPECT_EQ(seq.Results.size(), 1u);
  EXPECT_LT(took, 1s);

  // Through a shell: the device shell keeps printing log lines.
  took = timeToStop([&](std::stop_token st) { r = Exec(sshd_->NetworkDevice(), "show log follow", 30s, st); }, 3000ms);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_TRUE(r.Err->Is(base::ErrorKind::kCanceled)) << r.Err->text();
  EXPECT_LT(took, 1s);

  // A Telnet peer that never shows a prompt: the test's prompt waits stop.
  StallingPeer mute;
  base::Result<std::string> t = std::string();
  took = timeToStop([&](std::stop_token st) { t = TestDevice(peerDevice("telnet", mute.port()), 20s, st); }, 300ms);
  ASSERT_FALSE(t.ok());
  EXPECT_TRUE(t.error().Is(base::ErrorKind::kCanceled)) << t.error().text();
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace trel::sshx
