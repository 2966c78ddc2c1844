/*
 * Turns a TCP stream into Telnet data. The filter strips commands, carrying a command cut off at a
 * chunk's end into the next call, and answers each option negotiation through a callback. The
 * transport's callback offers that reply to the connection without waiting. Read filters raw
 * chunks from the TcpConn and keeps bytes that do not fit the caller's buffer in pending_ for the
 * next call; Write doubles IAC bytes. openTelnet dials and wraps the transport in a shell that
 * ends lines with CR LF.
 */
#include "sshx/telnet.hpp"

#include <array>
#include <chrono>

#include "sshx/defaults.hpp"
#include "sshx/shell.hpp"

namespace trel::sshx {

namespace {

constexpr unsigned char IAC = 255;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;
constexpr unsigned char WILL = 251;
constexpr unsigned char WONT = 252;
constexpr unsigned char DO = 253;
constexpr unsigned char DONT = 254;
constexpr unsigned char ECHO_OPT = 1;
constexpr unsigned char SGA_OPT = 3;


}  // namespace

void telnetFilter::negotiate(unsigned char verb, unsigned char option) {
  unsigned char answer = 0;
  switch (verb) {
    // Policy: the server may echo and suppress go-ahead; anything else it offers is refused.
    // Example: IAC WILL ECHO is answered with IAC DO ECHO.
    case WILL: answer = (option == ECHO_OPT || option == SGA_OPT) ? DO : DONT; break;
    // Only suppress-go-ahead is agreed to when asked; every other DO gets WONT, and DONT (the
    // default) always gets WONT.
    case DO: answer = option == SGA_OPT ? WILL : WONT; break;
    case WONT: answer = DONT; break;
    default: answer = WONT; break;  // DONT
  }
  const char reply[3] = {static_cast<char>(IAC), static_cast<char>(answer), static_cast<char>(option)};
  if (reply_) reply_(std::string_view(reply, 3));
}

std::string telnetFilter::filter(std::string_view chunk) {
  std::string in;
  std::string_view data = chunk;
  if (!carry_.empty()) {
    in = std::move(carry_);
    // The moved-from string is cleared explicitly, since a move leaves its contents unspecified.
    carry_.clear();
    in.append(chunk);
    data = in;
  }
  std::string out;
  out.reserve(data.size());
  size_t i = 0;
  const size_t n = data.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c != IAC) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (i + 1 >= n) {  // IAC at the end: its command comes with the next read
      carry_.assign(data.substr(i));
      break;
    }
    const auto verb = static_cast<unsigned char>(data[i + 1]);
    if (verb == SB) {
      // Searches for IAC SE from just after SB. The whole subnegotiation, e.g. IAC SB 24 1 IAC SE,
      // yields no data.
      size_t j = i + 2;
      bool ended = false;
      while (j + 1 < n) {
        if (static_cast<unsigned char>(data[j]) == IAC && static_cast<unsigned char>(data[j + 1]) == SE) {
          ended = true;
          break;
        }
        ++j;
      }
      if (!ended) {
        // Wait for the end of the subnegotiation, but not for ever.
        if (n - i <= kMaxCarry) carry_.assign(data.substr(i));
        break;
      }
      i = j + 2;
      continue;
    }
    if (verb == WILL || verb == WONT || verb == DO || verb == DONT) {
      // A verb needs its option byte as well; without it the two bytes wait for the next read.
      if (i + 2 >= n) {
        carry_.assign(data.substr(i));
        break;
      }
      negotiate(verb, static_cast<unsigned char>(data[i + 2]));
      i += 3;
      continue;
    }
    // IAC IAC is one data byte 255. Any other two-byte command is dropped.
    if (verb == IAC) out.push_back(static_cast<char>(IAC));
    i += 2;
  }
  return out;
}

std::string telnetEscape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Copies the runs between IAC bytes whole: data rarely holds one.
  for (size_t at = 0; at < bytes.size();) {
    const size_t iac = bytes.find(static_cast<char>(IAC), at);
    if (iac == std::string_view::npos) {
      out.append(bytes.substr(at));
      break;
    }
    // Copies up to and including the IAC, then adds a second one: "a\xffb" becomes "a\xff\xffb".
    out.append(bytes.substr(at, iac + 1 - at));
    out.push_back(static_cast<char>(IAC));
    at = iac + 1;
  }
  return out;
}

telnetTransport::telnetTransport(TcpConn conn)
    : conn_(std::move(conn)),
      filter_([this](std::string_view reply) { (void)conn_.Offer(reply, kReplyBacklog); }) {}

base::Status telnetTransport::Close() { return conn_.Close(); }

ReadResult telnetTransport::Read(std::span<char> buf) {
  {
    std::lock_guard lk(mu_);
    // Leftover filtered bytes are returned before the socket is read again, keeping the stream in
    // order.
    if (!pending_.empty()) {
      size_t k = std::min(buf.size(), pending_.size());
      std::copy_n(pending_.data(), k, buf.data());
      pending_.erase(0, k);
      return {k, std::nullopt};
    }
  }
  std::array<char, kReadSize> raw{};
  for (;;) {
    ReadResult r = conn_.Read(raw);
    if (r.N == 0) return {0, r.Err};
    std::string data = filter_.filter(std::string_view(raw.data(), r.N));
    if (data.empty()) {
      if (r.Err) return {0, r.Err};
      // A chunk of only commands gives no data, so it reads again instead of returning 0 bytes,
      // which would look like an end.
      continue;  // only commands came: read again
    }
    size_t k = std::min(buf.size(), data.size());
    std::copy_n(data.data(), k, buf.data());
    if (k < data.size()) {
      std::lock_guard lk(mu_);
      // The part beyond the caller's buffer waits in pending_; an error that came with the chunk
      // is still returned now, with the first k bytes.
      pending_.append(data, k, std::string::npos);
    }
    return {k, r.Err};
  }
}

base::Result<size_t> telnetTransport::Write(std::string_view bytes) {
  return conn_.Write(telnetEscape(bytes));
}

base::Result<std::unique_ptr<Session>> openTelnet(const config::Device& device, const Options& options,
                                                  std::stop_token stop) {
  const std::string addr = device.Addr();
  auto conn = DialTCP(addr, options.DialTimout, {}, stop);
  // WrapStop keeps a stopped dial of kind kCanceled.
  if (!conn) return WrapStop("telnet " + addr, conn.error());
  auto sh = openShell(device, std::make_unique<telnetTransport>(std::move(*conn)), "\r\n");
  sh->nudgeAfter(kTelnetNudge);
  return std::unique_ptr<Session>(std::move(sh));
}

}  // namespace trel::sshx
