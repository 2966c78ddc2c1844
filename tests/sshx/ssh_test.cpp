// SSH connections against a real OpenSSH server on 127.0.0.1.
#include "sshx/ssh.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "sshx/session.hpp"
#include "sshx/ssh_conn.hpp"
#include "support/proctable.hpp"
#include "support/sshd.hpp"
#include "support/sshd_fixture.hpp"
#include "support/wait.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;
using trel::testing::ClientKey;
using trel::testing::Sshd;

class SSHTest : public testing::SshdTest {
 protected:
  // Reads the whole known_hosts file in the fixture directory. If the file is absent, the unopened
  // stream inserts nothing, so the result is "" in the same way as for an empty file.
  std::string knownHosts() const {
    std::ifstream f(dir_.Path("known_hosts"));
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  // Runs a command on a fresh connection and returns its combined output.
  static std::string runOn(SSHClient& c, const std::string& cmd, ChannelOutcome* outcome = nullptr,
                           std::string_view input = {}) {
    std::string out;
    ChannelOutcome o = c.RunCommand(cmd, input, [&](std::string_view b) { out.append(b); });
    // The outcome is optional, so callers that only compare text can leave it out.
    if (outcome != nullptr) *outcome = o;
    return out;
  }
};

// Counts this process's open descriptors by listing /proc/self/fd. The listing's own descriptor is
// counted in every call alike, so before/after comparisons stay exact. Where /proc cannot be
// opened it returns -1 on both sides, and the comparison holds without proving anything.
int openDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Each case dials, checks the host key fingerprint against the fixture server's, then runs `id
// -un` so the remote output proves which account logged in.
TEST_F(SSHTest, EachAuthenticationMethodLogsIn) {
  struct Case {
    const char* name;
    config::Device dev;
    const char* user;
  };
  const Case cases[] = {
      {"password", sshd_->PasswordDevice(), testing::kServerUser},
      {"keyboard-interactive only", sshd_->KbdDevice(), testing::kKbdUser},
      {"openssh key", sshd_->KeyDevice(ClientKey::kEd25519), testing::kServerUser},
      {"openssh key with pass phrase", sshd_->KeyDevice(ClientKey::kEd25519Passphrase),
       testing::kServerUser},
      {"pem key", sshd_->KeyDevice(ClientKey::kRsaPem), testing::kServerUser},
      {"pem key with pass phrase", sshd_->KeyDevice(ClientKey::kRsaPemPassphrase),
       testing::kServerUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT inside the loop ends the whole test at the first case that fails to dial.
    // SCOPED_TRACE names that case in the failure.
    auto client = DialSSH(c.dev, 10s);
    ASSERT_TRUE(client.ok()) << client.error().text() << "\n" << sshd_->Log();
    EXPECT_EQ((*client)->Fingerprint(), sshd_->HostKeyFingerprint());
    ChannelOutcome o;
    EXPECT_EQ(runOn(**client, "id -un", &o), std::string(c.user) + "\n");
    EXPECT_EQ(o.ExitStatus, 0);
    EXPECT_FALSE(o.Err.has_value());
  }
}

TEST_F(SSHTest, RefusedCredentialsNameTheAddress) {
  config::Device wrong = sshd_->PasswordDevice();
  wrong.Secret = "not-the-password";
  // Descriptors are counted around the failed dial, so a refused login must not leave its socket
  // open.
  const int fds = openDescriptors();
  auto c = DialSSH(wrong, 10s);
  EXPECT_EQ(openDescriptors(), fds);
  ASSERT_FALSE(c.ok());
  // The exact text pins the order of attempts: the none probe, then password, then
  // keyboard-interactive, all with the one secret, before the client gives up.
  EXPECT_EQ(c.error().text(),
            "ssh " + sshd_->Addr() +
                ": unable to authenticate, attempted methods [none password keyboard-interactive], "
                "no supported methods remain");

  config::Device kbd = sshd_->KbdDevice();
  kbd.Secret = "wrong";
  auto k = DialSSH(kbd, 10s);
  ASSERT_FALSE(k.ok());
  // For the keyboard-interactive-only account the expected list has no password entry at all.
  EXPECT_NE(k.error().text().find("attempted methods [none keyboard-interactive]"),
            std::string::npos)
      << k.error().text();
}

TEST_F(SSHTest, KeyFileNeverFallsBackToThePassword) {
  // The secret is the account's real password, but with a key file it is
  // only ever a pass phrase.
  config::Device d = sshd_->KeyDevice(ClientKey::kUnauthorized);
  d.Secret = testing::kServerPassword;
  auto c = DialSSH(d, 10s);
  ASSERT_FALSE(c.ok());
  // Nothing may follow publickey in the list. A password or keyboard-interactive attempt with the
  // secret would make this find fail.
  EXPECT_NE(c.error().text().find("attempted methods [none publickey]"), std::string::npos)
      << c.error().text();
}

TEST_F(SSHTest, KeyFileErrors) {
  config::Device noPhrase = sshd_->KeyDevice(ClientKey::kEd25519Passphrase);
  noPhrase.Secret.clear();
  auto a = DialSSH(noPhrase, 10s);
  ASSERT_FALSE(a.ok());
  // A protected key with an empty secret fails before any network step. The "parse key <path>:"
  // prefix marks it as a local error, not an "ssh <addr>:" one.
  EXPECT_EQ(a.error().text(),
            "parse key " + noPhrase.KeyPath + ": this private key is passphrase protected");

  config::Device pemNoPhrase = sshd_->KeyDevice(ClientKey::kRsaPemPassphrase);
  pemNoPhrase.Secret.clear();
  auto a2 = DialSSH(pemNoPhrase, 10s);
  ASSERT_FALSE(a2.ok());
  EXPECT_EQ(a2.error().text(),
            "parse key " + pemNoPhrase.KeyPath + ": this private key is passphrase protected");

  config::Device wrongPhrase = sshd_->KeyDevice(ClientKey::kEd25519Passphrase);
  wrongPhrase.Secret = "wrong phrase";
  auto b = DialSSH(wrongPhrase, 10s);
  ASSERT_FALSE(b.ok());
  // rfind(x, 0) is a prefix test. Here npos means a wrong phrase is reported neither as a missing
  // phrase nor as a server-side failure.
  EXPECT_EQ(b.error().text().rfind("parse key", 0), std::string::npos) << b.error().text();
  EXPECT_EQ(b.error().text().rfind("ssh ", 0), std::string::npos) << b.error().text();

  config::Device missing = sshd_->PasswordDevice();
  // Giving a password device a KeyPath makes the dial read that file. A missing file comes back
  // wrapped twice: "read key <path>: open <path>: no such file or directory".
  missing.KeyPath = dir_.Path("no-such-key");
  auto c = DialSSH(missing, 10s);
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text(), "read key " + missing.KeyPath + ": open " + missing.KeyPath +
                                  ": no such file or directory");

  config::Device garbage = sshd_->PasswordDevice();
  garbage.KeyPath = dir_.Path("garbage");
  // The temporary ofstream is flushed and closed at the end of this statement, so the file is
  // complete before the dial reads it.
  std::ofstream(garbage.KeyPath) << "this is not a key\n";
  auto g = DialSSH(garbage, 10s);
  ASSERT_FALSE(g.ok());
  // Only the prefix is pinned. The parser's own wording after it may vary.
  EXPECT_EQ(g.error().text().rfind("parse key " + garbage.KeyPath + ": ", 0), 0u)
      << g.error().text();
}

TEST_F(SSHTest, UnknownHostKeyIsRecordedAndKeptTrusted) {
  // The first dial must find no record. After it, the host key is written in the bracketed
  // "[host]:port key" form, and a second dial must leave the file byte for byte unchanged, with no
  // duplicate line.
  ASSERT_EQ(knownHosts(), "");
  {
    auto c = DialSSH(sshd_->PasswordDevice(), 10s);
    ASSERT_TRUE(c.ok()) << c.error().text();
  }
  const std::string recorded = knownHosts();
  EXPECT_NE(recorded.find("[127.0.0.1]:" + std::to_string(sshd_->Port()) + " " +
                          sshd_->HostPublicKey()),
            std::string::npos)
      << recorded;
  auto again = DialSSH(sshd_->PasswordDevice(), 10s);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(knownHosts(), recorded);
  // Masking with others_all requires that the recorded file grants nothing at all to other users.
  EXPECT_EQ(std::filesystem::status(dir_.Path("known_hosts")).permissions() &
                std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

TEST_F(SSHTest, ChangedHostKeyIsRefused) {
  // Another server's key recorded for this address.
  std::ifstream pub(sshd_->KeyPath(ClientKey::kUnauthorized) + ".pub");
  std::string other;
  std::getline(pub, other);
  std::ofstream(dir_.Path("known_hosts"))
      << "[127.0.0.1]:" << sshd_->Port() << " " << other << "\n";
  const int fds = openDescriptors();
  auto c = DialSSH(sshd_->PasswordDevice(), 10s);
  EXPECT_EQ(openDescriptors(), fds);
  ASSERT_FALSE(c.ok());
  const std::string& t = c.error().text();
  // The message must start with the address twice, then carry the server's actual fingerprint and
  // the known_hosts path, so the user can find the stale line.
  EXPECT_EQ(t.rfind("ssh " + sshd_->Addr() + ": host key for " + sshd_->Addr() + " has changed", 0),
            0u)
      << t;
  EXPECT_NE(t.find(sshd_->HostKeyFingerprint()), std::string::npos) << t;
  EXPECT_NE(t.find(dir_.Path("known_hosts")), std::string::npos) << t;
}

// A symbolic link planted where the record lives is refused with its path,
// and nothing is read, created or appended through it.
TEST_F(SSHTest, AKnownHostsLinkIsRefusedAndNotWrittenThrough) {
  const std::string target = dir_.Path("elsewhere");
  // Runs two cases: a link to an existing file, whose contents must stay "kept\n", and a dangling
  // link, whose target must not be created.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "to a file" : "dangling");
    // filesystem::remove returns false without throwing when the path is absent, so the first pass
    // needs no check.
    std::filesystem::remove(target);
    if (exists) std::ofstream(target) << "kept\n";
    // create_symlink throws if the name already exists, so the previous iteration's link is
    // removed first.
    std::filesystem::remove(dir_.Path("known_hosts"));
    std::filesystem::create_symlink(target, dir_.Path("known_hosts"));
    auto c = DialSSH(sshd_->PasswordDevice(), 10s);
    ASSERT_FALSE(c.ok());
    EXPECT_NE(c.error().text().find("known hosts " + dir_.Path("known_hosts") + ": is a symbolic link"), std::string::npos)
        << c.error().text();
    EXPECT_EQ(std::filesystem::exists(target), exists);
    if (exists) {
      std::ifstream f(target);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "kept\n");
    }
  }
}

TEST_F(SSHTest, CommandsReportOutputInputAndExitStatus) {
  auto c = DialSSH(sshd_->PasswordDevice(), 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  ChannelOutcome o;
  // Only the size is compared because the stdout and stderr chunks may arrive in either order.
  EXPECT_EQ(runOn(**c, "echo out; echo err >&2; exit 3", &o).size(), std::string("out\nerr\n").size());
  EXPECT_EQ(o.ExitStatus, 3);
  EXPECT_FALSE(o.Err.has_value());

  EXPECT_EQ(runOn(**c, "tr a-z A-Z", &o, "abc\n"), "ABC\n");
  EXPECT_EQ(o.ExitStatus, 0);

  // A command killed by a signal has no exit code, and the outcome reports ExitStatus -1 for it.
  runOn(**c, "kill -9 $$", &o);
  EXPECT_EQ(o.ExitStatus, -1);

  // The exit status of a command that ended its output early is waited for.
  EXPECT_EQ(runOn(**c, "exec >/dev/null 2>&1; sleep 0.3; exit 4", &o), "");
  EXPECT_EQ(o.ExitStatus, 4);
  EXPECT_FALSE(o.Err.has_value());

  // Many channels on one connection, one after another.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(runOn(**c, "echo " + std::to_string(i)), std::to_string(i) + "\n");

  (*c)->Close();
  (*c)->Close();
  runOn(**c, "true", &o);
  ASSERT_TRUE(o.Err.has_value());
  EXPECT_TRUE(o.Err->Is(base::ErrorKind::kClosed));
}

TEST_F(SSHTest, ConcurrentChannelsOnOneConnection) {
  auto c = DialSSH(sshd_->PasswordDevice(), 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  std::string outs[4];
  {
    std::vector<std::jthread> ts;
    for (int i = 0; i < 4; ++i) {
      // i is captured by value. outs and c are captured by reference, and both outlive the joined
      // threads. Each expected text carries its own index, so data crossing between channels would
      // show up.
      ts.emplace_back([&, i] { outs[i] = runOn(**c, "seq 1 2000 | tail -n 1; echo " + std::to_string(i)); });
    }
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(outs[i], "2000\n" + std::to_string(i) + "\n");
}

TEST_F(SSHTest, StopInterruptsTheRemoteCommand) {
  auto c = DialSSH(sshd_->PasswordDevice(), 10s);
  ASSERT_TRUE(c.ok()) << c.error().text();
  struct Case {
    const char* what;
    std::string command;
    std::string argv;  // the remote command's process, once it runs
  };
  // Each case gets its own command and argv, so ProcessRunning can find this remote process and no
  // other.
  const auto open = trel::testing::UniqueSleep(472);
  const auto closed = trel::testing::UniqueSleep(434);
  const Case cases[] = {
      {"while its output is open", open.command, open.argv},
      // The end of its output comes first: the run then waits for the exit
      // status, and the stop still gets through.
      {"after it closed its output", "exec >/dev/null 2>&1; exec " + closed.command, closed.argv},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const auto running = [&] { return trel::testing::ProcessRunning(k.argv); };
    // A process left over from an earlier run would make running() true before this run starts,
    // and the stop would fire too early.
    ASSERT_FALSE(running()) << "left over from an earlier run";
    std::stop_source stop;
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::time_point stoppedAt;
    // The stopper thread records the time and requests the stop only once the remote process is
    // seen. Meanwhile RunCommand blocks on this thread with the token.
    std::jthread stopper([&] {
      // Only a command that runs can be interrupted: the stop waits for it,
      // however slow the machine is to start it.
      ran = testing::waitUntil(running, 60000ms);
      stoppedAt = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    // Empty input and no output callback, so only the outcome matters here.
    ChannelOutcome o = (*c)->RunCommand(k.command, {}, {}, stop.get_token());
    const auto returned = std::chrono::steady_clock::now();
    // Joining before reading ran and stoppedAt orders the stopper's writes before these reads.
    stopper.join();
    ASSERT_TRUE(ran) << "the remote command never started";
    EXPECT_LT(returned - stoppedAt, 1min);  // far from the stop and the sleep's end
    ASSERT_TRUE(o.Err.has_value());
    EXPECT_TRUE(o.Err->Is(base::ErrorKind::kCanceled)) << o.Err->text();
    // The stop must end the remote process on the server, not just the local wait for it.
    EXPECT_TRUE(testing::waitUntil([&] { return !running(); }, 1min));
  }
}

// A listening socket on 127.0.0.1 and a free port; its port in `port`.
int listenLoopback(int& port) {
  // The zero-initialized address asks for port 0, so the kernel picks a free port, and getsockname
  // reads it back. On any failure the socket is closed and -1 returned.
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, 8) != 0 ||
      getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(lfd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return lfd;
}

TEST_F(SSHTest, StallingPeerIsBoundedByTheHandshakeTimeout) {
  // Accepts (the kernel completes the handshake) and never says a word.
  int port = 0;
  const int lfd = listenLoopback(port);
  ASSERT_GE(lfd, 0);
  config::Device d = sshd_->PasswordDevice();
  d.Port = port;
  const int fds = openDescriptors();
  const testing::ProgramHandshakeBound bound;
  const auto t0 = std::chrono::steady_clock::now();
  auto c = DialSSH(d, 2s);
  const auto took = std::chrono::steady_clock::now() - t0;
  // lfd was already open when fds was counted, so it sits on both sides of the comparison until it
  // is closed below.
  EXPECT_EQ(openDescriptors(), fds);  // the failed connection's socket is closed
  close(lfd);
  ASSERT_FALSE(c.ok());
  // The peer would hold it for ever; the handshake's own 12 s is told from
  // that far from both, and the 2 s dial time-out does not end it.
  EXPECT_LT(took, 2min);
  // 11900 ms instead of 12 s leaves 100 ms of slack for clock granularity.
  EXPECT_GE(took, 11900ms);
  EXPECT_EQ(c.error().text().rfind("ssh 127.0.0.1:" + std::to_string(d.Port) + ": ", 0), 0u)
      << c.error().text();
  EXPECT_TRUE(c.error().Is(base::ErrorKind::kTimeout)) << c.error().text();
}

// The dial time-out bounds the TCP connect only: a server that takes longer
// than it to greet and log in is still reached.
TEST_F(SSHTest, SlowLoginOutlastsAShortDialTimeout) {
  int port = 0;
  const int lfd = listenLoopback(port);
  ASSERT_GE(lfd, 0);
  // Relays one connection to the real server, holding the server's words
  // back for 2.5 s.
  std::thread relay([lfd, server = sshd_->Port()] {
    // The relay accepts a single connection, so only one dial is served.
    const int in = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    const int out = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server));
    if (out >= 0 && connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      // Nothing moves in either direction for 2.5 s, so the server's greeting and the client's
      // first bytes wait in the socket buffers, well past the 1 s dial time-out.
      std::this_thread::sleep_for(2500ms);
      pollfd p[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
      char buf[16384];
      // Polls both sockets with a 30 s idle limit. It stops on time-out, poll error, end of
      // stream, read error or a short write. For example, the client closing makes read return 0,
      // open turns false, and both sockets are closed.
      for (bool open = true; open && poll(p, 2, 30000) > 0;) {
        for (int i = 0; i < 2 && open; ++i) {
          if (p[i].revents == 0) continue;
          const ssize_t n = read(p[i].fd, buf, sizeof buf);
          // p[1 - i] is the other side: index 0 (client) is written to index 1 (server), and back.
          open = n > 0 && write(p[1 - i].fd, buf, static_cast<size_t>(n)) == n;
        }
      }
    }
    if (out >= 0) close(out);
    close(in);
  });
  config::Device d = sshd_->PasswordDevice();
  d.Port = port;
  auto c = DialSSH(d, 1s);
  // EXPECT rather than ASSERT, so the relay thread is still joined below. Returning early would
  // destroy a joinable std::thread, which terminates.
  EXPECT_TRUE(c.ok()) << c.error().text();
  if (c.ok()) {
    std::string out;
    ChannelOutcome o = (*c)->RunCommand("echo reached", {}, [&](std::string_view b) { out.append(b); });
    // gtest evaluates the streamed text only when the expectation fails, that is, only when Err
    // holds a value.
    EXPECT_FALSE(o.Err.has_value()) << o.Err->text();
    EXPECT_EQ(out, "reached\n");
    (*c)->Close();
  }
  // The client's Close ends its side, so the relay reads end of stream and returns. Without it,
  // the join would wait out the 30 s poll limit.
  relay.join();
  close(lfd);
}

TEST_F(SSHTest, RefusedConnection) {
  config::Device d = sshd_->PasswordDevice();
  d.Port = 1;  // nothing listens on port 1 of the loop-back
  auto c = DialSSH(d, 2s);
  ASSERT_FALSE(c.ok());
  // The whole text is pinned: the address prefix, then the dial step's own "dial tcp ... connect:"
  // wording.
  EXPECT_EQ(c.error().text(), "ssh 127.0.0.1:1: dial tcp 127.0.0.1:1: connect: connection refused");
}

// Takes lines until one satisfies `want` or the stream ends; the texts seen.
std::string waitFor(Session& s, const std::function<bool(const std::string&)>& want,
                    std::chrono::milliseconds limit = 15s) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // RecvFor returns nothing after 50 ms without a line. Drained then tells a finished stream
    // from a quiet one. With a want that is always false, the loop runs until the stream ends or
    // the limit passes.
    auto l = s.Lines().RecvFor(50ms);
    if (!l) {
      if (s.Lines().Drained()) break;
      continue;
    }
    // The newline is put back after each raw line, so callers can search for whole lines such as
    // "20 90\n".
    seen += l->Raw + "\n";
    if (want(l->Raw)) break;
  }
  return seen;
}

TEST_F(SSHTest, InteractiveShellResizesAndEndsCleanlyOnExit) {
  Options o = DefaultOptions();
  o.Cols = 90;
  o.Rows = 20;
  auto s = Open(sshd_->PasswordDevice(), o);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ((*s)->Fingerprint(), sshd_->HostKeyFingerprint());
  ASSERT_TRUE((*s)->Send("stty size; echo TERM=$TERM").ok());
  // The prompt may precede the output on its line. The stop test is therefore a prefix match on
  // the line, while the checks below search the collected text.
  std::string seen = waitFor(**s, [](const std::string& l) { return l.rfind("TERM=", 0) == 0; });
  // The shell's "$ " prompt may share the line with the output.
  EXPECT_NE(seen.find("20 90\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("TERM=xterm-256color\n"), std::string::npos) << seen;

  // Resize takes columns, then rows. stty prints rows, then columns, hence "43 132".
  ASSERT_TRUE((*s)->Resize(132, 43).ok());
  ASSERT_TRUE((*s)->Send("stty size").ok());
  seen = waitFor(**s, [](const std::string& l) { return l == "43 132"; });
  EXPECT_NE(seen.find("43 132\n"), std::string::npos) << seen;

  ASSERT_TRUE((*s)->Send("exit").ok());
  // Waits until the shell's exit drains the line stream, so the checks below see the finished
  // session.
  waitFor(**s, [](const std::string&) { return false; });
  EXPECT_TRUE((*s)->Lines().Drained());
  EXPECT_FALSE((*s)->Err().has_value()) << (*s)->Err()->text();
  EXPECT_TRUE((*s)->Close().ok());
}

TEST_F(SSHTest, ShellWithoutPtyEndsLinesWithCRLF) {
  Options o = DefaultOptions();
  o.Pty = false;
  auto s = Open(sshd_->PasswordDevice(), o);
  ASSERT_TRUE(s.ok()) << s.error().text();
  // Resize must still succeed when no terminal was requested.
  EXPECT_TRUE((*s)->Resize(10, 10).ok());
  // Without a terminal the remote reads exactly what was sent: the line
  // ending is CR LF.
  ASSERT_TRUE((*s)->Send("echo ready; exec cat -v  # the CR sent lands in this comment").ok());
  std::string seen = waitFor(**s, [](const std::string& l) { return l == "ready"; });
  ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
  ASSERT_TRUE((*s)->Send("ab").ok());
  seen = waitFor(**s, [](const std::string& l) { return l.find("ab") != std::string::npos; });
  // cat -v prints the carriage return sent after "ab" as ^M. This proves the line ending reaches
  // the remote unchanged.
  EXPECT_NE(seen.find("ab^M\n"), std::string::npos) << seen;
  EXPECT_TRUE((*s)->Close().ok());
  waitFor(**s, [](const std::string&) { return false; });
  EXPECT_TRUE((*s)->Lines().Drained());
  EXPECT_FALSE((*s)->Err().has_value());
}

// An idle session's reader sleeps on its socket without a time-out: over
// two idle seconds it wakes no more than for a straggling packet (a reader
// that polled every 50 ms would wake some forty times), and data still
// wakes it at once.
TEST_F(SSHTest, IdleReaderDoesNotWake) {
  Options o = DefaultOptions();
  o.Pty = false;
  auto s = Open(sshd_->PasswordDevice(), o);
  ASSERT_TRUE(s.ok()) << s.error().text();
  ASSERT_TRUE((*s)->Send("echo ready").ok());
  std::string seen = waitFor(**s, [](const std::string& l) { return l == "ready"; });
  ASSERT_NE(seen.find("ready"), std::string::npos) << seen;
  // The counter is read only once the session has answered and is idle. The allowance of 2 covers
  // a straggling packet.
  const uint64_t before = SocketWakeups();
  std::this_thread::sleep_for(2s);
  EXPECT_LE(SocketWakeups() - before, 2u);
  ASSERT_TRUE((*s)->Send("echo again").ok());
  seen = waitFor(**s, [](const std::string& l) { return l == "again"; });
  EXPECT_NE(seen.find("again"), std::string::npos) << seen;
  EXPECT_TRUE((*s)->Close().ok());
}

TEST_F(SSHTest, CloseEndsTheSessionAndRefusesWrites) {
  auto s = Open(sshd_->PasswordDevice(), DefaultOptions());
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_TRUE((*s)->Close().ok());
  // Closing twice must succeed both times.
  EXPECT_TRUE((*s)->Close().ok());
  auto st = (*s)->Send("echo hi");
  ASSERT_FALSE(st.ok());
  // After Close, Send fails with this exact text, and the line stream still drains to its end.
  EXPECT_EQ(st.error().text(), "session is closed");
  waitFor(**s, [](const std::string&) { return false; });
  EXPECT_TRUE((*s)->Lines().Drained());
}

TEST_F(SSHTest, RefusedTerminalIsAnError) {
  const int fds = openDescriptors();
  // This server refuses a terminal for the keyboard-interactive account. Open then fails with a
  // "request pty: " prefix, and the unchanged descriptor count shows both the session and the
  // connection were closed.
  auto s = Open(sshd_->KbdDevice(), DefaultOptions());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("request pty: ", 0), 0u) << s.error().text();
  EXPECT_EQ(openDescriptors(), fds);  // session and connection closed

  Options noPty = DefaultOptions();
  noPty.Pty = false;
  // Without a terminal request the same account opens a working shell.
  auto plain = Open(sshd_->KbdDevice(), noPty);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  ASSERT_TRUE((*plain)->Send("echo $USER").ok());
  std::string seen = waitFor(**plain, [](const std::string& l) { return l == testing::kKbdUser; });
  EXPECT_NE(seen.find(std::string(testing::kKbdUser) + "\n"), std::string::npos) << seen;
}

TEST_F(SSHTest, OpenRejectsAnUnknownProtocol) {
  config::Device d = sshd_->PasswordDevice();
  d.Protocol = "gopher\n";
  auto s = Open(d, DefaultOptions());
  ASSERT_FALSE(s.ok());
  // The protocol is quoted with escapes, so the trailing newline shows as \n in the message.
  EXPECT_EQ(s.error().text(), "unsupported protocol \"gopher\\n\"");
}

}  // namespace
}  // namespace trel::sshx
