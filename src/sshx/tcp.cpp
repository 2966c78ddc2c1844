#include "sshx/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 1'000'000));
}

// Waits for the events until the deadline; 0 on time-out, <0 on error.
int pollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int pr = poll(&p, 1, millisUntil(deadline));
    if (pr < 0 && errno == EINTR) continue;
    return pr;
  }
}

// Root, or a process holding CAP_NET_BIND_SERVICE, may bind ports below 1024.
bool mayBindReserved() {
  if (geteuid() == 0) return true;
  // capget without libcap: the effective set of this process.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &hdr, data) != 0) return false;
  return (data[CAP_NET_BIND_SERVICE / 32].effective & (1u << (CAP_NET_BIND_SERVICE % 32))) != 0;
}

// Binds the socket to the highest free port in 512-1023; false when none.
bool bindReserved(int fd, int family) {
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
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return {addr, ""};
  std::string host = addr.substr(0, colon);
  std::string port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return {host, port};
}

TcpConn::~TcpConn() {
  if (fd_ >= 0) ::close(fd_);
}

TcpConn& TcpConn::operator=(TcpConn&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    shut_ = o.shut_;
    o.fd_ = -1;
  }
  return *this;
}

ReadResult TcpConn::Read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n > 0) return {static_cast<size_t>(n), std::nullopt};
    if (n == 0) return {0, EndOfStream()};
    if (errno == EINTR) continue;
    if (shut_ || errno == EBADF) return {0, EndOfStream()};
    return {0, base::Error::FromErrno("read tcp", errno)};
  }
}

ReadResult TcpConn::ReadUntil(std::span<char> buf, Clock::time_point deadline) {
  int pr = pollUntil(fd_, POLLIN, deadline);
  if (pr == 0) return {0, base::Error("i/o timeout", base::ErrorKind::kTimeout)};
  if (pr < 0) return {0, base::Error::FromErrno("read tcp", errno)};
  return Read(buf);
}

base::Result<size_t> TcpConn::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::FromErrno("write tcp", errno);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> TcpConn::WriteUntil(std::string_view bytes, Clock::time_point deadline) {
  size_t done = 0;
  while (done < bytes.size()) {
    int pr = pollUntil(fd_, POLLOUT, deadline);
    if (pr == 0) return base::Error("i/o timeout", base::ErrorKind::kTimeout);
    if (pr < 0) return base::Error::FromErrno("write tcp", errno);
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Error::FromErrno("write tcp", errno);
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Status TcpConn::Close() {
  if (fd_ < 0 || shut_) return {};
  shut_ = true;
  // shutdown wakes a reader blocked in read(); the descriptor itself is
  // released by the destructor, after the reader has gone.
  if (::shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) {
    return base::Error::FromErrno("close tcp", errno);
  }
  return {};
}

base::Result<TcpConn> DialTCP(const std::string& addr, std::chrono::nanoseconds timeout, DialOptions opts) {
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
  base::Error last(ctx + ": no address");
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = base::Error::Wrap(ctx, base::Error::FromErrno("socket", errno));
      continue;
    }
    TcpConn conn(fd);
    if (reserved) (void)bindReserved(fd, ai->ai_family);
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      int pr = pollUntil(fd, POLLOUT, deadline);
      if (pr == 0) return base::Error(ctx + ": i/o timeout", base::ErrorKind::kTimeout);
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      rc = soerr == 0 ? 0 : -1;
      errno = soerr;
    }
    if (rc != 0) {
      last = base::Error::Wrap(ctx, base::Error::FromErrno("connect", errno));
      continue;
    }
    int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return conn;
  }
  return last;
}

}  // namespace trel::sshx
