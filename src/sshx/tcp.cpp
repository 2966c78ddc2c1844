/*
 * Dials TCP connections and wraps each socket in a TcpConn whose write side is a byte queue in
 * State, guarded by one mutex. WriteUntil appends its bytes, sends what a non-blocking send takes,
 * then polls for room without the lock until the running `sent` count passes the end of its own
 * bytes. Offer appends under the same lock without waiting, so its bytes leave before any later
 * write. Close only marks the state shut and shuts the socket down, waking a blocked read or poll;
 * the descriptor is closed with State. DialTCP resolves the address and tries each result with a
 * non-blocking connect bounded by one deadline and a stop eventfd.
 */
#include "sshx/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <optional>
#include <memory>

#include <fmt/format.h>

#include "sshx/defaults.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds (1.9 ms left gives 1). A passed deadline gives 0, so poll
// returns at once. The cap of 1,000,000 ms keeps the value inside poll's int.
int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 1'000'000));
}

// Waits for the events until the deadline; 0 on time-out, <0 on error.
// `wake`, when given, ends the wait early once it becomes readable.
int pollUntil(int fd, short events, Clock::time_point deadline, int wake = -1) {
  // An EINTR retry recomputes the time left from the deadline, so signals never stretch the wait.
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    // With no wake descriptor only the first entry is passed, so the second (fd -1) is never
    // looked at.
    int pr = poll(p, wake >= 0 ? 2 : 1, millisUntil(deadline));
    if (pr < 0 && errno == EINTR) continue;
    return pr;
  }
}

// Root, or a process holding CAP_NET_BIND_SERVICE, may bind ports below 1024.
bool mayBindReserved() {
  if (geteuid() == 0) return true;
  // capget without libcap: the effective set of this process.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  // Capability version 3 reports two 32-bit words per set: the capability number divided by 32
  // picks the word and its remainder picks the bit.
  __user_cap_data_struct data[2]{};
  // A failing capget counts as lacking the capability, so the dial goes ahead from an ordinary
  // port.
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  return (data[CAP_NET_BIND_SERVICE / 32].effective & (1u << (CAP_NET_BIND_SERVICE % 32))) != 0;
}

// Binds the socket to the highest free port in 512-1023; false when none.
bool bindReserved(int fd, int family) {
  // Searches downward from 1023. EADDRINUSE moves on to the next port; any other bind error ends
  // the search at once with false.
  for (int port = 1023; port >= 512; --port) {
    int rc;
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_any;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      a.sin_port = htons(static_cast<uint16_t>(port));
      rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc == 0) return true;
    if (errno != EADDRINUSE) return false;
  }
  return false;
}

}  // namespace

std::pair<std::string, std::string> splitHostPort(const std::string& addr) {
  // Splits at the last colon, so "[::1]:23" gives host "::1" and port "23"; with no colon the port
  // is empty.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {addr, ""};
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

// Kept behind a unique_ptr so TcpConn can move while the mutex and atomic stay in place.
struct TcpConn::State {
  explicit State(base::UniqueFd f) : fd(std::move(f)) {}
  base::UniqueFd fd;
  std::atomic<bool> shut{false};
  std::mutex mu;        // everything below
  std::string out;      // bytes queued for the socket, from `head` on
  // The queued bytes are out[head, out.size()). `sent` plus queued() is the stream position where
  // the next appended byte will go, which is how a writer finds its own bytes.
  size_t head = 0;
  uint64_t sent = 0;    // bytes ever handed to the socket
  std::optional<base::Error> broken;  // a failed write ends all writing

  size_t queued() const { return out.size() - head; }
  // Sends what the socket takes now; never waits.
  void flushLocked() {
    while (head < out.size() && !broken) {
      // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of SIGPIPE; MSG_DONTWAIT keeps the
      // socket, blocking after the dial, from blocking here.
      const ssize_t n = ::send(fd.get(), out.data() + head, out.size() - head, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        head += static_cast<size_t>(n);
        sent += static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // Once Close has run, a send failure reports the closed-connection error, not the errno of
      // the shut-down socket. `broken` makes every later write and Offer fail.
      broken = shut ? closedError() : base::Error::FromErrno("write tcp", errno);
    }
    if (head == out.size() || broken) {
      out.clear();
      head = 0;
    } else if (head > 65536 && head > out.size() / 2) {
      out.erase(0, head);
      head = 0;
    }
  }
  static base::Error closedError() {
    return base::Error("write tcp: use of closed network connection", base::ErrorKind::kClosed);
  }
};

// Holds no descriptor, so Close returns at once without marking it shut.
TcpConn::TcpConn() : st_(std::make_unique<State>(base::UniqueFd())) {}
TcpConn::TcpConn(base::UniqueFd fd) : st_(std::make_unique<State>(std::move(fd))) {}
TcpConn::~TcpConn() = default;
TcpConn::TcpConn(TcpConn&&) noexcept = default;
TcpConn& TcpConn::operator=(TcpConn&&) noexcept = default;

int TcpConn::fd() const { return st_->fd.get(); }

int TcpConn::Release() { return st_->fd.release(); }

ReadResult TcpConn::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(st_->fd.get(), buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), std::nullopt};
    if (n == 0) return {0, EndOfStream()};
    if (errno == EINTR) continue;
    // After Close, and when the descriptor is gone (EBADF), a failed read counts as a clean end.
    if (st_->shut || errno == EBADF) return {0, EndOfStream()};
    return {0, base::Error::FromErrno("read tcp", errno)};
  }
}

ReadResult TcpConn::ReadUntil(std::span<char> buf, Clock::time_point deadline) {
  // A hang-up or socket error also makes poll return above 0, and Read then reports the end or the
  // error.
  int pr = pollUntil(st_->fd.get(), POLLIN, deadline);
  if (pr == 0) return {0, base::Error("i/o timeout", base::ErrorKind::kTimeout)};
  if (pr < 0) return {0, base::Error::FromErrno("read tcp", errno)};
  return Read(buf);
}

base::Result<size_t> TcpConn::Write(std::string_view bytes) {
  return WriteUntil(bytes, Clock::now() + std::chrono::duration_cast<Clock::duration>(kWriteTimeout));
}

base::Result<size_t> TcpConn::WriteUntil(std::string_view bytes, Clock::time_point deadline) {
  State& s = *st_;
  uint64_t begin = 0, end = 0;
  {
    std::lock_guard lk(s.mu);
    if (s.shut) return State::closedError();
    if (s.broken) return *s.broken;
    // Example: 1000 bytes sent and 200 queued, then a 50-byte write gives begin 1200 and end 1250.
    // The write is complete once `sent` reaches 1250, however other writers interleave.
    begin = s.sent + s.queued();
    s.out.append(bytes);
    end = begin + bytes.size();
    s.flushLocked();
    if (s.broken) return *s.broken;
    if (s.sent >= end) return bytes.size();
  }
  // Waits for room without the lock, so Offer and Close never wait for a
  // writer stuck behind a peer that does not read.
  for (;;) {
    // The wait ends on room, on shutdown (reported as an event), or at the deadline.
    const int pr = pollUntil(s.fd.get(), POLLOUT, deadline);
    std::lock_guard lk(s.mu);
    if (pr > 0) s.flushLocked();
    if (s.broken) return *s.broken;
    if (s.sent >= end) return bytes.size();
    // Shut is checked only after the write's own bytes, so a write that finished before Close
    // still succeeds.
    if (s.shut) return State::closedError();
    if (pr == 0) {
      if (s.sent <= begin) {
        // Nothing of it went out: it leaves the queue whole, so what comes
        // later is not mixed with half a message.
        const size_t at = s.head + static_cast<size_t>(begin - s.sent);
        s.out.erase(at, bytes.size());
      } else {
        // Part of the message has gone out, so later bytes could no longer follow a whole message.
        // The queue is marked broken instead of dropping the rest.
        s.broken = base::Error("write tcp: i/o timeout", base::ErrorKind::kTimeout);
      }
      return base::Error("write tcp: i/o timeout", base::ErrorKind::kTimeout);
    }
    if (pr < 0) return base::Error::FromErrno("write tcp", errno);
  }
}

bool TcpConn::Offer(std::string_view bytes, size_t backlog) {
  State& s = *st_;
  std::lock_guard lk(s.mu);
  // The backlog is checked before appending, so the queue can exceed it by one offer: with backlog
  // 4096 and 4000 queued, a 3-byte reply is still taken.
  if (s.shut || s.broken || s.queued() > backlog) return false;
  s.out.append(bytes);
  s.flushLocked();
  return true;
}

base::Status TcpConn::Close() {
  State& s = *st_;
  // The exchange lets only the first Close shut the socket down; later and concurrent calls return
  // success.
  if (!s.fd.valid() || s.shut.exchange(true)) return {};
  // shutdown wakes a reader blocked in read() and a writer waiting in poll();
  // the descriptor itself is released by the destructor, after they have gone.
  if (::shutdown(s.fd.get(), SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return base::Error::FromErrno("close tcp", errno);
  }
  return {};
}

base::Result<TcpConn> DialTCP(const std::string& addr, std::chrono::nanoseconds timeout, DialOptions opts,
                              std::stop_token stop) {
  // One deadline covers every address tried, not each connect separately.
  const auto deadline = Clock::now() + timeout;
  auto [host, port] = splitHostPort(addr);
  const std::string ctx = "dial tcp " + addr;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
  if (gai != 0) return base::Error(fmt::format("{}: lookup {}: {}", ctx, host, gai_strerror(gai)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  const bool reserved = opts.reservedPort && mayBindReserved();
  // A stop request wakes the connect wait through an eventfd polled beside
  // the socket.
  base::UniqueFd wake;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  if (stop.stop_possible()) {
    // If eventfd fails, `wake` stays invalid. The connect wait then ends only at the deadline or
    // on an event, and the stop is still seen right after it.
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.valid()) {
      // The callback runs on the stopping thread. A non-blocking write of 1 to the counter makes
      // it readable and ends any poll on it.
      onStop.emplace(stop, std::function<void()>([fd = wake.get()] {
                       const uint64_t one = 1;
                       (void)!::write(fd, &one, sizeof one);
                     }));
    }
  }
  // A stop that came before any socket is made ends the dial here.
  if (stop.stop_requested()) return WrapStop(ctx, Canceled());
  base::Error last(ctx + ": no address");
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    // Non-blocking, so connect returns EINPROGRESS and the wait can be bounded by the deadline and
    // the stop.
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = base::Error::Wrap(ctx, base::Error::FromErrno("socket", errno));
      continue;
    }
    // From here conn owns the descriptor, so every return and continue below closes a failed
    // socket.
    TcpConn conn{base::UniqueFd(fd)};
    // A failed bind is ignored; the connect then uses an ordinary ephemeral port.
    if (reserved) (void)bindReserved(fd, ai->ai_family);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      int pr = pollUntil(fd, POLLOUT, deadline, wake.get());
      if (stop.stop_requested()) return WrapStop(ctx, Canceled());
      // A stop or a time-out ends the whole dial. A refused connect only moves on to the next
      // address.
      if (pr == 0) return base::Error(ctx + ": i/o timeout", base::ErrorKind::kTimeout);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      // SO_ERROR holds the outcome of the background connect. Copying it to errno lets the error
      // below name the real cause.
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      rc = soerr == 0 ? 0 : -1;
      errno = soerr;
    }
    if (rc != 0) {
      last = base::Error::Wrap(ctx, base::Error::FromErrno("connect", errno));
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    // Back to blocking so Read can wait in read(); writes stay non-blocking through MSG_DONTWAIT.
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    // TCP_NODELAY sends short writes such as keystrokes and option replies at once instead of
    // holding them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return conn;
  }
  // The error of the last address tried, or "no address" when the lookup gave none.
  return last;
}

}  // namespace trel::sshx
