#include <signal.h>

#include <algorithm>

#include "sysinfo/exec.hpp"
#include "sysinfo/localcmd.hpp"
#include "sysinfo/remotecmd.hpp"

namespace trel::sysinfo {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Splits output into lines at line feeds, each without its trailing
// carriage returns. A line longer than the limit ends the splitting: the
// rest of the output is discarded, so the command can still run to its end.
class LineScanner {
 public:
  LineScanner(size_t max_line, std::function<void(std::string)> emit) : max_(max_line), emit_(std::move(emit)) {}

  void Feed(std::string_view data) {
    while (!overflow_ && !data.empty()) {
      size_t nl = data.find('\n');
      if (nl == std::string_view::npos) {
        pending_.append(data);
        if (pending_.size() > max_) overflow();
        return;
      }
      pending_.append(data.substr(0, nl));
      data.remove_prefix(nl + 1);
      if (pending_.size() > max_) {
        overflow();
        return;
      }
      deliver();
    }
  }
  // The end of the output: a last line without a line feed still counts.
  void Finish() {
    if (!overflow_ && !pending_.empty()) deliver();
  }

 private:
  void deliver() {
    size_t end = pending_.size();
    while (end > 0 && pending_[end - 1] == '\r') --end;
    pending_.resize(end);
    emit_(std::move(pending_));
    pending_.clear();
  }
  void overflow() {
    overflow_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
  }

  size_t max_;
  std::function<void(std::string)> emit_;
  std::string pending_;
  bool overflow_ = false;
};

}  // namespace

// The worker side of a Stream.
struct StreamAccess {
  static std::shared_ptr<Stream> Make() { return std::shared_ptr<Stream>(new Stream()); }

  // Offers a line for up to the offer wait, then drops it. Once the stream
  // is being ended (stop or deadline) nobody waits for what is left: lines
  // are queued only while there is room.
  static void Offer(Stream& s, std::string line, Clock::time_point deadline, const std::stop_token& tok) {
    const auto give_up = Clock::now() + Stream::kOfferWait;
    for (;;) {
      auto now = Clock::now();
      if (tok.stop_requested() || now >= deadline) {
        s.lines_.TrySend(std::move(line));
        return;
      }
      if (now >= give_up || s.lines_.Closed()) return;
      // Short slices, so that a stop is noticed while we wait for room.
      auto slice = std::min<Clock::duration>({give_up - now, deadline - now, Clock::duration(50ms)});
      if (s.lines_.SendFor(std::string(line), slice)) return;
    }
  }

  // Ends the stream in its fixed order: the final error, then Lines closed.
  static void Finish(Stream& s, std::optional<base::Error> final_err) {
    s.done_.Send(std::move(final_err));
    s.done_.Close();
    s.lines_.Close();
  }

  static void PumpLocal(Stream& s, std::string shell, std::string command, Clock::time_point deadline,
                        std::stop_token tok) {
    LineScanner scan(Stream::kMaxLine, [&](std::string line) { Offer(s, std::move(line), deadline, tok); });
    LocalExit ex = runLocal(shell, command, "", deadline, tok, [&](std::string_view d) { scan.Feed(d); });
    scan.Finish();
    std::optional<base::Error> final_err;
    if (ex.StartErr) final_err = ex.StartErr;
    else if (ex.Stopped && s.canceled_) final_err = canceledError();
    else if (ex.TimedOut) final_err = base::Error("timed out", base::ErrorKind::kTimeout);
    else if (ex.Stopped) final_err = trimExitError(SignalError(SIGKILL));  // the command was killed
    else final_err = trimExitError(ex.Err());
    Finish(s, std::move(final_err));
  }

  static void PumpRemote(Stream& s, config::Device device, std::string command, Clock::time_point deadline,
                         std::stop_token tok) {
    LineScanner scan(Stream::kMaxLine, [&](std::string line) { Offer(s, std::move(line), deadline, tok); });
    RemoteOutcome oc = streamRemote(device, command, deadline, tok, [&](std::string_view d) { scan.Feed(d); });
    scan.Finish();
    if (oc.TimedOut) Finish(s, base::Error("timed out", base::ErrorKind::kTimeout));
    else if (s.canceled_) Finish(s, canceledError());
    else Finish(s, std::move(oc.Err));
  }

  static void Start(Stream& s, std::function<void(std::stop_token)> body, std::stop_token outer) {
    s.worker_ = std::jthread([body = std::move(body), tok = s.cancel_.get_token()] { body(tok); });
    s.outer_.emplace(std::move(outer), std::function<void()>([&s] {
                       s.canceled_ = true;
                       s.Stop();
                     }));
  }
};

Stream::~Stream() {
  outer_.reset();
  cancel_.request_stop();
  lines_.Close();  // nobody reads any more: no line waits for room
  if (worker_.joinable()) worker_.join();
}

void Stream::Stop() {
  std::call_once(once_, [this] { cancel_.request_stop(); });
}

base::Result<std::shared_ptr<Stream>> OpenStream(const Target& target, const std::string& command,
                                                 std::chrono::nanoseconds timeout, std::stop_token stop) {
  timeout = OrDefault(timeout, kStreamTimeout);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  if (target.IsLocal()) {
    auto shell = findShell();
    if (!shell) return base::Error("no shell on this platform");
    auto s = StreamAccess::Make();
    Stream& ref = *s;
    StreamAccess::Start(ref, [&ref, sh = *shell, command, deadline](std::stop_token tok) {
      StreamAccess::PumpLocal(ref, sh, command, deadline, std::move(tok));
    }, std::move(stop));
    return s;
  }
  config::Device dev = target.Device.value();
  auto s = StreamAccess::Make();
  Stream& ref = *s;
  StreamAccess::Start(ref, [&ref, dev, command, deadline](std::stop_token tok) {
    StreamAccess::PumpRemote(ref, dev, command, deadline, std::move(tok));
  }, std::move(stop));
  return s;
}

}  // namespace trel::sysinfo
