#include "sshx/session.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sshx/lines.hpp"
#include "sshx/prompt.hpp"
#include "sshx/rlogin.hpp"
#include "sshx/ssh.hpp"
#include "sshx/telnet.hpp"
#include "sshx/transport.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(40);
constexpr size_t kBatchNow = 256;
constexpr size_t kReadSize = 8192;

// TESSARN_TREL_DEBUG, read once for the whole process.
bool debugLines() {
  static const bool on = [] {
    const char* v = std::getenv("TESSARN_TREL_DEBUG");
    if (v == nullptr) return false;
    const std::string s = base::ToLowerASCII(v);
    return s == "1" || s == "true" || s == "yes";
  }();
  return on;
}

bool hasSuffixAny(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  for (auto suf : suffixes) {
    if (base::HasSuffix(s, suf)) return true;
  }
  return false;
}

std::string_view trimBlanksRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

base::Error EndOfStream() { return base::Error("EOF", base::ErrorKind::kClosed); }

bool IsCleanEnd(const base::Error& err) {
  if (err.Is(base::ErrorKind::kClosed)) return true;
  const std::string& t = err.text();
  return t.find("use of closed network connection") != std::string::npos ||
         t.find("file already closed") != std::string::npos;
}

Shell::Shell(const config::Device& device, std::unique_ptr<Transport> transport, std::string eol)
    : dev_(device), tr_(std::move(transport)), eol_(std::move(eol)) {}

Shell::~Shell() {
  (void)Close();
  if (nudge_.joinable()) {
    nudge_.request_stop();
    nudge_.join();
  }
  if (reader_.joinable()) reader_.join();
  if (assembler_.joinable()) assembler_.join();
}

void Shell::start() {
  reader_ = std::jthread([this] { readLoop(); });
  assembler_ = std::jthread([this] { assembleLoop(); });
}

base::Status Shell::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return base::Status::Ok();
  closed_ = true;
  return tr_->Close();
}

std::optional<base::Error> Shell::Err() {
  std::lock_guard lk(mu_);
  return err_;
}

std::string Shell::Fingerprint() {
  std::string fp = tr_->fingerprint();
  return fp.empty() ? dev_.Protocol : fp;
}

base::Status Shell::Resize(int cols, int rows) { return tr_->resize(cols, rows); }

base::Status Shell::Send(std::string_view text) {
  std::string b;
  b.reserve(text.size() + eol_.size());
  b.append(text).append(eol_);
  return SendBytes(b);
}

base::Status Shell::SendBytes(std::string_view bytes) {
  std::lock_guard lk(mu_);
  if (closed_) return base::Error("session is closed", base::ErrorKind::kClosed);
  auto r = tr_->Write(bytes);
  if (!r.ok()) return r.error();
  return base::Status::Ok();
}

void Shell::nudgeAfter(std::chrono::nanoseconds wait) {
  nudge_ = std::jthread([this, wait](std::stop_token st) {
    {
      std::unique_lock lk(nudgeMu_);
      if (nudgeCv_.wait_for(lk, st, wait, [] { return false; }) || st.stop_requested()) return;
    }
    bool seen = false;
    {
      std::lock_guard lk(mu_);
      seen = seen_;
    }
    if (!seen) (void)SendBytes(eol_);
  });
}

void Shell::readLoop() {
  std::string buf(kReadSize, '\0');
  for (;;) {
    ReadResult r = tr_->Read(std::span<char>(buf.data(), buf.size()));
    if (r.N > 0) raw_.SendDropOldest(std::string(buf.data(), r.N));
    if (r.Err) {
      if (!IsCleanEnd(*r.Err)) {
        std::lock_guard lk(mu_);
        if (!err_) err_ = *r.Err;
      }
      break;
    }
  }
  raw_.Close();
}

void Shell::assembleLoop() {
  LineSplitter split;
  std::vector<Line> batch;
  std::vector<std::string> texts;
  std::string lastPartial;  // the partial line as it was at the previous tick
  bool havePartial = false;
  auto nextTick = Clock::now() + kTick;
  for (;;) {
    if (Clock::now() >= nextTick) {
      nextTick = Clock::now() + kTick;
      flush(batch);
      const std::string& p = split.pending();
      if (p.empty()) {
        havePartial = false;
      } else if (IsPrompt(trimBlanksRight(p), "") || (havePartial && p == lastPartial)) {
        handOut(makeLine(expandTabs(p)));
        split.clearPending();
        havePartial = false;
      } else {
        lastPartial = p;
        havePartial = true;
      }
    }
    std::optional<std::string> chunk = raw_.RecvUntil(nextTick);
    if (chunk) {
      texts.clear();
      split.splitLines(*chunk, texts);
      if (!texts.empty()) {
        const base::Time at = base::Now();
        for (const auto& t : texts) batch.push_back(makeLine(t, at));
        if (batch.size() >= kBatchNow) flush(batch);
      }
      continue;
    }
    if (raw_.Drained()) break;
  }
  if (!split.pending().empty()) batch.push_back(makeLine(split.pending()));
  flush(batch);
  lines_.Close();
}

void Shell::flush(std::vector<Line>& batch) {
  for (auto& l : batch) handOut(std::move(l));
  batch.clear();
}

void Shell::handOut(Line line) {
  {
    std::lock_guard lk(mu_);
    seen_ = true;
  }
  if (debugLines()) {
    std::string out = "[line] ";
    base::AppendQuote(out, line.Raw);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
  }
  answerLogin(line.Raw);
  lines_.SendDropOldest(std::move(line));
}

void Shell::answerLogin(const std::string& raw) {
  if (dev_.Protocol == "ssh" || loggedIn_) return;
  const std::string text = base::ToLowerASCII(base::TrimSpace(raw));
  if (text.empty()) return;
  // Once the device shows its prompt the login is over: output that happens
  // to end in "password:" later never gets the secret.
  if (IsPrompt(raw, dev_.Prompt)) {
    loggedIn_ = true;
    return;
  }
  if (!sentUser_ && !dev_.User.empty()) {
    if (hasSuffixAny(text, {"username:", "user name:", "login:", "user:", "userid:"})) {
      (void)Send(dev_.User);
      sentUser_ = true;
    }
    return;
  }
  if (sentUser_ && !sentPass_ && !dev_.Secret.empty()) {
    if (hasSuffixAny(text, {"password:", "passcode:", "passwd:"})) {
      (void)Send(dev_.Secret);
      sentPass_ = true;
    }
  }
}

std::unique_ptr<Shell> openShell(const config::Device& device, std::unique_ptr<Transport> transport,
                                 std::string eol) {
  auto sh = std::make_unique<Shell>(device, std::move(transport), std::move(eol));
  sh->start();
  return sh;
}

Options DefaultOptions() { return Options{}; }

base::Result<std::unique_ptr<Session>> Open(const config::Device& device, Options options) {
  if (options.Cols < 1) options.Cols = 100;
  if (options.Rows < 1) options.Rows = 30;
  if (options.DialTimout <= std::chrono::nanoseconds::zero()) {
    options.DialTimout = std::chrono::seconds(12);
  }
  const std::string& proto = device.Protocol;
  if (proto.empty() || proto == "ssh") return openSSH(device, options);
  if (proto == "telnet") return openTelnet(device, options);
  if (proto == "rlogin") return openRlogin(device, options);
  if (proto == "raw") return openRaw(device, options);
  return base::Errorf("unsupported protocol {}", base::Quote(proto));
}

}  // namespace trel::sshx
