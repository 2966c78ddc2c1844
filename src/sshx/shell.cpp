#include "sshx/shell.hpp"

#include <pthread.h>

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
  std::optional<char> RecvUntil(base::Chan<char>& wake, TimePoint deadline) override {
    if (deadline == TimePoint::max()) return wake.Recv();
    return wake.RecvUntil(deadline);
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
      answerNone_(config::IsSSH(dev_.Protocol)),
      loginPrompt_(dev_.Prompt),
      clock_(clock ? std::move(clock) : SteadySessionClock()),
      lines_(kLineQueue),
      ticks_(1),
      asm_(clock_->Now()) {}

Shell::~Shell() {
  (void)Close();
  if (nudge_.joinable()) {
    nudge_.request_stop();
    nudge_.join();
  }
  if (reader_.joinable()) reader_.join();
  if (ticker_.joinable()) ticker_.join();
}

void Shell::start() {
  // Named for what they are: a session's threads are not the pool's.
  ticker_ = std::jthread([this] {
    (void)pthread_setname_np(pthread_self(), "trel-sess-tick");
    tickLoop();
  });
  reader_ = std::jthread([this] {
    (void)pthread_setname_np(pthread_self(), "trel-sess-rd");
    readLoop();
  });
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
    (void)pthread_setname_np(pthread_self(), "trel-sess-nudge");
    if (!clock_->SleepUntil(deadline, st)) return;
    if (!seen_) (void)SendBytes(eol_);
  });
}

void Shell::readLoop() {
  std::string buf(kReadSize, '\0');
  std::vector<Line> out;
  for (;;) {
    ReadResult r = tr_->Read(std::span<char>(buf.data(), buf.size()));
    if (r.N > 0) {
      std::lock_guard lk(asmMu_);
      const bool sleeping = asm_.NextTick() == SessionClock::TimePoint::max();
      asm_.Chunk(std::string_view(buf.data(), r.N), base::Now(), out);
      asm_.Advance(clock_->Now(), out);
      handOut(out);
      if (sleeping && asm_.NextTick() != SessionClock::TimePoint::max()) (void)ticks_.TrySend(0);
    }
    if (r.Err) {
      if (!IsCleanEnd(*r.Err)) {
        std::lock_guard lk(errMu_);
        if (!err_) err_ = *r.Err;
      }
      break;
    }
  }
  {
    std::lock_guard lk(asmMu_);
    asm_.End(out);
    handOut(out);
  }
  lines_.Close();
  ticks_.Close();
}

void Shell::tickLoop() {
  std::vector<Line> out;
  for (;;) {
    SessionClock::TimePoint next;
    {
      std::lock_guard lk(asmMu_);
      next = asm_.NextTick();
    }
    // Woken early by the reader's word, the tick is simply not due yet.
    if (!clock_->RecvUntil(ticks_, next) && ticks_.Drained()) break;
    std::lock_guard lk(asmMu_);
    asm_.Advance(clock_->Now(), out);
    handOut(out);
  }
}

void Shell::handOut(std::vector<Line>& lines) {
  if (lines.empty()) return;
  seen_ = true;
  // Most lines go straight through: no debug copy, and no login to answer
  // over SSH or once the prompt has been seen.
  const bool debug = debugLines();
  if (debug || (!answerNone_ && !loggedIn_)) {
    for (Line& line : lines) {
      if (debug) {
        std::string text = "[line] ";
        base::AppendQuote(text, line.Raw);
        text.push_back('\n');
        writeDebug(text);
      }
      answerLogin(line.Raw, line.Complete);
    }
  }
  // A consumer that keeps up loses nothing: a full queue holds the burst
  // (and the transport the bytes behind it) until it makes room.
  lines_.SendAllDropOldest(lines, kLinePatience,
                           [](const Line& gone, Line& next) { next.LostBefore += gone.LostBefore + 1; });
  lines.clear();
}

void Shell::answerLogin(const std::string& raw, bool complete) {
  if (answerNone_ || loggedIn_) return;
  const std::string text = base::ToLowerASCII(base::TrimSpace(raw));
  if (text.empty()) return;
  // Once the device shows its prompt the login is over: output that happens
  // to end in "password:" later never gets the secret. The prompt waits
  // without a line break; a complete line that looks like one ends the
  // login only after a login question, as a banner line before the
  // questions ("Authorized users only #") is no prompt.
  if (loginPrompt_.Is(raw, complete && !answered_)) {
    loggedIn_ = true;
    return;
  }
  if (!sentUser_ && !dev_.User.empty()) {
    if (hasSuffixAny(text, {"username:", "user name:", "login:", "user:", "userid:"})) {
      (void)Send(dev_.User);
      sentUser_ = answered_ = true;
    }
    return;
  }
  if (sentUser_ && !sentPass_ && !dev_.Secret.empty()) {
    if (hasSuffixAny(text, {"password:", "passcode:", "passwd:"})) {
      (void)Send(dev_.Secret);
      sentPass_ = answered_ = true;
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
