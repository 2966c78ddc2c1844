/*
 * Opens rlogin and raw TCP sessions as a Shell over a plainTransport. For rlogin it dials from a
 * reserved source port, writes the preamble and reads one answer byte: zero accepts, anything else
 * refuses. During that handshake a stop callback closes the connection to wake blocked reads and
 * writes, and it is removed before the connection moves into the transport. Raw skips any
 * handshake.
 */
#include "sshx/rlogin.hpp"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <optional>
#include <chrono>
#include <vector>

#include "sshx/shell.hpp"

namespace trel::sshx {

namespace {
using Clock = std::chrono::steady_clock;
// Bounds only the preamble write; the answer read uses the dial time-out.
constexpr auto kHandshakeWrite = std::chrono::seconds(5);
}  // namespace

std::string rloginPreamble(const std::string& localUser, const std::string& remoteUser) {
  std::string p;
  p.push_back('\0');
  p += localUser;
  p.push_back('\0');
  p += remoteUser;
  p.push_back('\0');
  p += "xterm/256color";
  p.push_back('\0');
  return p;
}

std::string localUserName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the limit is indeterminate, so 16384 bytes is used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  // Used when the lookup fails, finds no entry or yields an empty name.
  return "tessarn";
}

base::Result<std::unique_ptr<Session>> openRlogin(const config::Device& device, const Options& options,
                                                  std::stop_token stop) {
  const std::string addr = device.Addr();
  // rlogin servers accept only reserved source ports; bind one when allowed.
  auto conn = DialTCP(addr, options.DialTimout, DialOptions{.reservedPort = true}, stop);
  if (!conn) return WrapStop("rlogin " + addr, conn.error());
  // A stop during the handshake closes the connection, which ends its waits.
  TcpConn* c = &*conn;
  std::optional<std::stop_callback<std::function<void()>>> onStop;
  // If a stop was already requested, std::stop_callback runs the close here, at once.
  onStop.emplace(stop, std::function<void()>([c] { (void)c->Close(); }));
  auto canceled = [&] { return WrapStop("rlogin " + addr, Canceled()); };
  const std::string pre = rloginPreamble(localUserName(), device.User);
  if (auto w = conn->WriteUntil(pre, Clock::now() + kHandshakeWrite); !w) {
    (void)conn->Close();
    if (stop.stop_requested()) return canceled();
    return base::Error::Wrap("rlogin handshake", w.error());
  }
  std::array<char, 1> answer{};
  ReadResult r = conn->ReadUntil(answer, Clock::now() + options.DialTimout);
  // Checked before the byte count, so a read woken by the stop's close reports cancellation rather
  // than a handshake failure.
  if (stop.stop_requested()) return canceled();
  // No byte came: a time-out gets its own message, a bare end of stream becomes EndOfStream.
  if (r.N == 0) {
    (void)conn->Close();
    if (r.Err && r.Err->Is(base::ErrorKind::kTimeout)) {
      return base::Error::Wrap("rlogin " + addr, base::Error("connection timed out", base::ErrorKind::kTimeout));
    }
    return base::Error::Wrap("rlogin handshake", r.Err.value_or(EndOfStream()));
  }
  if (answer[0] != '\0') {
    (void)conn->Close();
    return base::Errorf("rlogin refused by {}", addr);
  }
  onStop.reset();  // before the connection moves into the transport
  // A stop that landed before the reset has already closed the connection.
  if (stop.stop_requested()) return canceled();
  auto sh = std::make_unique<Shell>(device, std::make_unique<plainTransport>(std::move(*conn), "rlogin"), "\r\n");
  // The preamble carried the user name, so a later "Password:" gets the secret.
  sh->markUserSent();
  sh->start();
  return std::unique_ptr<Session>(std::move(sh));
}

base::Result<std::unique_ptr<Session>> openRaw(const config::Device& device, const Options& options,
                                               std::stop_token stop) {
  const std::string addr = device.Addr();
  auto conn = DialTCP(addr, options.DialTimout, {}, stop);
  if (!conn) return WrapStop("raw tcp " + addr, conn.error());
  (void)conn->Write("\r\n");  // wakes devices that wait for a key
  // Unlike rlogin, no user is marked as sent, so a "login:" question still gets the user name.
  auto sh = openShell(device, std::make_unique<plainTransport>(std::move(*conn), "raw"), "\r\n");
  return std::unique_ptr<Session>(std::move(sh));
}

}  // namespace trel::sshx
