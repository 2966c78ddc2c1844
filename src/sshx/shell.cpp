#include "sshx/shell.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sshx/defaults.hpp"
#include "sshx/lines.hpp"
#include "sshx/prompt.hpp"
#include "sshx/session.hpp"

namespace trel::sshx {

namespace {

using Steady = std::chrono::steady_clock;

class steadyClock final : public SessionClock {
 public:
  TimePoint Now() override { return Steady::now(); }
  std::optional<std::string> RecvUntil(base::Chan<std::string>& raw, TimePoint deadline) override {
    if (deadline == TimePoint::max()) return raw.Recv();
    return raw.RecvUntil(deadline);
  }
  bool SleepUntil(TimePoint deadline, std::stop_token stop) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait_until(lk, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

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

std::mutex& debugMu() {
  static std::mutex mu;
  return mu;
}
DebugSink& debugSink() {
  static DebugSink sink;
  return sink;
}

void writeDebug(std::string_view text) {
  std::lock_guard lk(debugMu());
  if (debugSink()) {
    debugSink()(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
}

bool hasSuffixAny(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  for (auto suf : suffixes) {
    if (base::HasSuffix(s, suf)) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<SessionClock> SteadySessionClock() {
  static const std::shared_ptr<SessionClock> clock = std::make_shared<steadyClock>();
  return clock;
}

void SetDebugSink(DebugSink sink) {
  std::lock_guard lk(debugMu());
  debugSink() = std::move(sink);
}

Shell::Shell(const config::Device& device, std::unique_ptr<Transport> transport, std::string eol,
             std::shared_ptr<SessionClock> clock)
    : dev_(device),
      tr_(std::move(transport)),
      eol_(std::move(eol)),
      clock_(clock ? std::move(clock) : SteadySessionClock()),
      lines_(kLineQueue),
      raw_(kRawQueue) {}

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
  if (closed_.exchange(true)) return base::Status::Ok();
  // No lock: a write stuck on a peer that does not read must not hold the
  // close up; closing the transport is what wakes it.
  return tr_->Close();
}

std::optional<base::Error> Shell::Err() {
  std::lock_guard lk(errMu_);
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
  auto closedError = [] { return base::Error("session is closed", base::ErrorKind::kClosed); };
  if (closed_) return closedError();
  {
    std::unique_lock lk(writeMu_);
    if (!writeFree_.wait_for(lk, kWriteTimeout, [&] { return !writing_; })) {
      return base::Error("write: timed out", base::ErrorKind::kTimeout);
    }
    writing_ = true;
  }
  struct Release {
    Shell& s;
    ~Release() {
      {
        std::lock_guard lk(s.writeMu_);
        s.writing_ = false;
      }
      s.writeFree_.notify_one();
    }
  } release{*this};
  if (closed_) return closedError();
  auto r = tr_->Write(bytes);
  if (!r.ok()) return closed_ ? closedError() : r.error();
  return base::Status::Ok();
}

void Shell::nudgeAfter(std::chrono::nanoseconds wait) {
  const auto deadline = clock_->Now() + std::chrono::duration_cast<Steady::duration>(wait);
  nudge_ = std::jthread([this, deadline](std::stop_token st) {
    if (!clock_->SleepUntil(deadline, st)) return;
    if (!seen_) (void)SendBytes(eol_);
  });
}

void Shell::readLoop() {
  std::string buf(kReadSize, '\0');
  for (;;) {
    ReadResult r = tr_->Read(std::span<char>(buf.data(), buf.size()));
    if (r.N > 0) {
      raw_.SendDropOldest(std::string(buf.data(), r.N), [this](const std::string& gone, std::string&) {
        // A chunk lost costs the lines it ended, or the one it was part of.
        const auto ends = static_cast<uint64_t>(std::count(gone.begin(), gone.end(), '\n'));
        rawLost_.fetch_add(std::max<uint64_t>(ends, 1), std::memory_order_relaxed);
      });
    }
    if (r.Err) {
      if (!IsCleanEnd(*r.Err)) {
        std::lock_guard lk(errMu_);
        if (!err_) err_ = *r.Err;
      }
      break;
    }
  }
  raw_.Close();
}

void Shell::assembleLoop() {
  LineAssembler a(clock_->Now());
  std::vector<Line> out;
  for (;;) {
    a.Advance(clock_->Now(), out);
    handOut(out);
    std::optional<std::string> chunk = clock_->RecvUntil(raw_, a.NextTick());
    if (chunk) {
      lostBefore_ += rawLost_.exchange(0, std::memory_order_relaxed);
      a.Chunk(*chunk, base::Now(), out);
      handOut(out);
      continue;
    }
    if (raw_.Drained()) break;
  }
  a.End(out);
  handOut(out);
  lines_.Close();
}

void Shell::handOut(std::vector<Line>& lines) {
  for (Line& line : lines) {
    seen_ = true;
    if (debugLines()) {
      std::string text = "[line] ";
      base::AppendQuote(text, line.Raw);
      text.push_back('\n');
      writeDebug(text);
    }
    answerLogin(line.Raw);
    line.LostBefore += lostBefore_;
    lostBefore_ = 0;
    lines_.SendDropOldest(std::move(line), [](const Line& gone, Line& next) { next.LostBefore += gone.LostBefore + 1; });
  }
  lines.clear();
}

void Shell::answerLogin(const std::string& raw) {
  if (config::IsSSH(dev_.Protocol) || loggedIn_) return;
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
                                 std::string eol, std::shared_ptr<SessionClock> clock) {
  auto sh = std::make_unique<Shell>(device, std::move(transport), std::move(eol), std::move(clock));
  sh->start();
  return sh;
}

}  // namespace trel::sshx
