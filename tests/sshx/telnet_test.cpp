#include "sshx/telnet.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sshx/exec.hpp"
#include "sshx/rlogin.hpp"
#include "sshx/session.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

struct FilterCase {
  const char* name;
  std::vector<std::string> reads;  // successive reads
  std::string data;                // data bytes passed on, all reads together
  std::string replies;             // negotiation answers, in order
};

TEST(TelnetFilter, CommandsAnsweredAndRemoved) {
  const std::vector<FilterCase> cases = {
      {"will echo", {bytes({255, 251, 1})}, "", bytes({255, 253, 1})},
      {"will sga", {bytes({255, 251, 3})}, "", bytes({255, 253, 3})},
      {"will other", {bytes({255, 251, 24})}, "", bytes({255, 254, 24})},
      {"do naws", {bytes({255, 253, 31})}, "", bytes({255, 252, 31})},
      {"do echo", {bytes({255, 253, 1})}, "", bytes({255, 252, 1})},
      {"do sga", {bytes({255, 253, 3})}, "", bytes({255, 251, 3})},
      {"wont", {bytes({255, 252, 1})}, "", bytes({255, 254, 1})},
      {"dont", {bytes({255, 254, 1})}, "", bytes({255, 252, 1})},
      {"iac iac", {"a" + bytes({255, 255}) + "b"}, "a" + bytes({255}) + "b", ""},
      {"subnegotiation", {"x" + bytes({255, 250, 24, 1, 255, 240}) + "y"}, "xy", ""},
      {"other command", {"p" + bytes({255, 241}) + "q"}, "pq", ""},
      // A command cut at the end of a read completes with the next one.
      {"split verb", {"ab" + bytes({255}), bytes({251, 1}) + "cd"}, "abcd", bytes({255, 253, 1})},
      {"split option", {bytes({255, 253}), bytes({31}) + "z"}, "z", bytes({255, 252, 31})},
      {"split subneg", {bytes({255, 250, 24}), bytes({1, 255, 240}) + "ok"}, "ok", ""},
      {"split iac iac", {bytes({255}), bytes({255}) + "!"}, bytes({255}) + "!", ""},
  };
  for (const auto& c : cases) {
    std::string replies;
    telnetFilter f([&](std::string_view r) { replies.append(r); });
    std::string data;
    for (const auto& r : c.reads) data += f.filter(r);
    EXPECT_EQ(data, c.data) << c.name;
    EXPECT_EQ(replies, c.replies) << c.name;
  }
}

TEST(TelnetFilter, UnendedSubnegotiationIsBounded) {
  telnetFilter f(nullptr);
  std::string huge = bytes({255, 250, 24}) + std::string(telnetFilter::kMaxCarry + 10, 'x');
  EXPECT_EQ(f.filter(huge), "");
  // Nothing of it is held back: the next read is plain data.
  EXPECT_EQ(f.filter("after"), "after");
}

TEST(TelnetFilter, EscapeDoublesIAC) {
  EXPECT_EQ(telnetEscape("a" + bytes({255}) + "b"), "a" + bytes({255, 255}) + "b");
  EXPECT_EQ(telnetEscape("plain"), "plain");
}

TEST(Rlogin, PreambleBytes) {
  std::string p = rloginPreamble("pi", "admin");
  EXPECT_EQ(p.size(), 25u);
  EXPECT_EQ(p, std::string("\0pi\0admin\0xterm/256color\0", 25));
}

// A one-connection listener on 127.0.0.1 run by the test: it hands the
// accepted socket to `serve` on its own thread.
class Listener {
 public:
  explicit Listener(std::function<void(int)> serve) : serve_(std::move(serve)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      sockaddr_in peer{};
      socklen_t plen = sizeof peer;
      int c = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
      if (c < 0) return;
      peerPort_ = ntohs(peer.sin_port);
      serve_(c);
      close(c);
    });
  }
  ~Listener() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int peerPort() const { return peerPort_; }
  config::Device device(const std::string& proto) const {
    config::Device d;
    d.Name = "dev";
    d.Host = "127.0.0.1";
    d.Port = port_;
    d.Protocol = proto;
    d.Type = "network";
    return d;
  }

 private:
  std::function<void(int)> serve_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> peerPort_{0};
  std::thread thread_;
};

// Everything the peer receives until it has `want` bytes or the limit passes.
std::string readSome(int fd, size_t want, std::chrono::milliseconds limit = 10s) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// What the peer read, handed over once it is done reading.
using Received = std::promise<std::string>;

std::string waitReceived(Received& r, std::chrono::milliseconds limit = 2min) {
  auto f = r.get_future();
  if (f.wait_for(limit) != std::future_status::ready) return "(peer still reading)";
  return f.get();
}

TEST(TelnetTransport, SilentDeviceIsNudgedOnce) {
  Received got;
  // The peer reads until the nudge comes, then 1.5 s more: one line
  // ending, no more.
  Listener l([&](int c) {
    std::string first = readSome(c, 2, 1min);
    got.set_value(first + readSome(c, 4, 1500ms));
  });
  auto t0 = std::chrono::steady_clock::now();
  auto s = Open(l.device("telnet"), Options{});
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(waitReceived(got), "\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 700ms);
  (void)(*s)->Close();
}

TEST(TelnetTransport, BannerMeansNoNudge) {
  Received got;
  Listener l([&](int c) {
    (void)!write(c, "Welcome\r\n", 9);
    got.set_value(readSome(c, 1, 1500ms));
  });
  auto s = Open(l.device("telnet"), Options{});
  ASSERT_TRUE(s.ok()) << s.error().text();
  auto line = (*s)->Lines().RecvFor(10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Raw, "Welcome");
  EXPECT_EQ(waitReceived(got), "");
  (void)(*s)->Close();
}

TEST(TelnetTransport, NegotiationAndDataOverARealSocket) {
  Received got;
  const std::string want = "a" + bytes({255, 255}) + "b";
  Listener l([&](int c) {
    std::string hello = bytes({255, 251, 1, 255, 253, 31}) + "sw1" + bytes({255, 255}) + "\r\n";
    (void)!write(c, hello.data(), hello.size());
    got.set_value(readSome(c, 6 + 4));
  });
  auto s = Open(l.device("telnet"), Options{});
  ASSERT_TRUE(s.ok()) << s.error().text();
  auto line = (*s)->Lines().RecvFor(10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Raw, "sw1\xff");
  ASSERT_TRUE((*s)->SendBytes("a\xff" "b").ok());
  const std::string seen = waitReceived(got);
  (void)(*s)->Close();
  EXPECT_EQ(seen.substr(0, 6), bytes({255, 253, 1, 255, 252, 31}));
  EXPECT_NE(seen.find(want), std::string::npos);
}

TEST(RloginTransport, PreambleFromAReservedPortAndRefusal) {
  Received pre;
  Listener l([&](int c) {
    pre.set_value(readSome(c, 1 + 1 + 5 + 1 + 14 + 1 + 32));
    (void)!write(c, "\x01", 1);
  });
  config::Device d = l.device("rlogin");
  d.User = "admin";
  auto s = Open(d, Options{});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "rlogin refused by " + d.Addr());
  EXPECT_EQ(waitReceived(pre), rloginPreamble(localUserName(), "admin"));
  if (geteuid() == 0) {
    EXPECT_GE(l.peerPort(), 512);
    EXPECT_LE(l.peerPort(), 1023);
  }
}

TEST(RloginTransport, SilentServerTimesOut) {
  // The peer holds the connection for 10 min (it lets go when we hang up);
  // the 400 ms time-out is told from that far from both.
  Listener l([&](int c) { (void)readSome(c, 1000, 10min); });
  Options o;
  o.DialTimout = 400ms;
  auto t0 = std::chrono::steady_clock::now();
  auto s = Open(l.device("rlogin"), o);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "rlogin " + l.device("rlogin").Addr() + ": connection timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1min);
}

TEST(RawTransport, SendsLineEndFirstAndPassesBytes) {
  Received got;
  Listener l([&](int c) {
    std::string in = readSome(c, 2);
    (void)!write(c, "R1>", 3);
    got.set_value(in + readSome(c, 6));
  });
  auto s = Open(l.device("raw"), Options{});
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ((*s)->Fingerprint(), "raw");
  auto line = (*s)->Lines().RecvFor(10s);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->Raw, "R1>");
  ASSERT_TRUE((*s)->Send("show").ok());
  EXPECT_EQ(waitReceived(got), "\r\nshow\r\n");
  (void)(*s)->Close();
}

// Reads until `want` has arrived (or the limit passes); what came.
std::string readUntil(int fd, const std::string& want, std::chrono::milliseconds limit = 10s) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A banner line that looks like a prompt comes before the login questions:
// the user and the password are still given, over Telnet and raw TCP.
TEST(LoginAnswers, APromptLikeBannerLineDoesNotEndTheLogin) {
  for (const std::string proto : {"telnet", "raw"}) {
    SCOPED_TRACE(proto);
    Received got;
    Listener l([&](int c) {
      const std::string banner = "\r\n*** Authorized users only #\r\nAuthorized users only #\r\n\r\nUsername: ";
      (void)!write(c, banner.data(), banner.size());
      std::string in = readUntil(c, "admin\r\n");
      (void)!write(c, "Password: ", 10);
      in += readUntil(c, "pw-4711\r\n");
      (void)!write(c, "\r\nsw1#", 6);
      got.set_value(in);
    });
    config::Device d = l.device(proto);
    d.User = "admin";
    d.Secret = "pw-4711";
    auto s = Open(d, Options{});
    ASSERT_TRUE(s.ok()) << s.error().text();
    const std::string in = waitReceived(got);
    EXPECT_NE(in.find("admin\r\n"), std::string::npos) << in;
    EXPECT_NE(in.find("admin\r\npw-4711\r\n"), std::string::npos) << in;
    (void)(*s)->Close();
  }
}

// A raw device that prints without end: the run keeps no more than a
// result keeps, says so, and ends at its time-out.
TEST(HostilePeer, ARawDeviceThatNeverStopsPrintingIsBoundedAndEndsAtItsTimeOut) {
  std::atomic<bool> stop{false};
  Listener l([&](int c) {
    std::string flood;
    for (int i = 0; i < 16; ++i) flood += std::string(4000, 'y') + "\r\n";
    while (!stop && send(c, flood.data(), flood.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  // Time enough to read past the bound on a machine so busy that the reader
  // takes in only a megabyte a second.
  ExecReturn r = Exec(l.device("raw"), "show version", 15s);
  const auto took = std::chrono::steady_clock::now() - t0;
  stop = true;
  // The prompt wait and the wake's (2.5 s each) and the command's 15 s; far
  // below "never".
  EXPECT_LT(took, 120s);
  EXPECT_EQ(r.Result.Status, "timeout");
  const std::string note = "\n[output cut at 4 MiB]";
  EXPECT_LE(r.Result.Output.size(), (size_t{4} << 20) + note.size());
  EXPECT_TRUE(r.Result.Output.ends_with(note)) << r.Result.Output.size();
}

TEST(Transports, ConnectFailuresNameTheProtocol) {
  // A port that nothing listens on.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  for (const std::string proto : {"telnet", "rlogin", "raw"}) {
    config::Device d;
    d.Host = "127.0.0.1";
    d.Port = port;
    d.Protocol = proto;
    auto s = Open(d, Options{});
    ASSERT_FALSE(s.ok()) << proto;
    const std::string ctx = proto == "raw" ? "raw tcp" : proto;
    EXPECT_EQ(s.error().text().rfind(ctx + " 127.0.0.1:" + std::to_string(port) + ": dial tcp", 0), 0u)
        << s.error().text();
  }
}

}  // namespace
}  // namespace trel::sshx
