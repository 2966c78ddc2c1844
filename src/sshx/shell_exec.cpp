#include "sshx/shell_exec.hpp"

#include <re2/re2.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/bounded_output.hpp"
#include "base/duration.hpp"
#include "base/text.hpp"
#include "style/ansi.hpp"
#include "sshx/prompt.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLineWait = std::chrono::milliseconds(150);
constexpr auto kQuiet = std::chrono::milliseconds(1200);
constexpr int kMaxConfirmations = 30;

// Lower-case, found anywhere in the line: the first six are the classic
// ones, then other makers' ("---(more 26%)---", ASA, ProCurve, Extreme,
// MikroTik, Avaya, Dell and Cisco SMB, Huawei access devices).
constexpr std::array<std::string_view, 14> kPagerMarkers = {
    "--more--",       "---- more ----", "---(more)---",           "---(more)",
    "press any key",  "more>",          "---(more ",              "<--- more --->",
    "-- more --",     "press <space> to continue", "-- [q quit|d dump|down]", "----more (q=quit",
    "more: <space>",  "---- more ("};

// Lower-case, found anywhere in the output.
constexpr std::array<std::string_view, 9> kErrorMarkers = {
    "% invalid input",   "% incomplete command", "% ambiguous command",
    "% unrecognized",    "% unknown command",    "% wrong parameter",
    "% permission denied", "% command rejected", "unrecognized command"};
// Other makers' error texts, each as its maker writes it at the start of a
// line (NX-OS, Junos, ProCurve, MikroTik, SR OS, PAN-OS, Fortinet, Ruckus),
// so ordinary output holding the words is not taken for them.
constexpr std::array<std::string_view, 8> kLineErrorMarkers = {
    "% Invalid command", "unknown command.",    "Invalid input:", "bad command name",
    "Error: Bad command", "Invalid syntax.", "Command fail.", "Invalid input ->"};

constexpr std::string_view kUnanswered = "unanswered question: ";

struct Confirmation {
  const RE2* re;
  std::string_view answer;
};

const std::array<Confirmation, 4>& confirmations() {
  static const RE2 dest(R"((?i)Destination filename[^\n]*\?)");
  static const RE2 confirm(R"((?i)\[confirm\])");
  static const RE2 configuring(R"((?i)Configuring from terminal, memory, or network)");
  static const RE2 yesNo(R"((?i)\(y/n\)|\[y/n\]|\[Y/N\]|\(yes/no\)|are you sure)");
  static const std::array<Confirmation, 4> table = {
      Confirmation{&dest, ""}, Confirmation{&confirm, ""}, Confirmation{&configuring, ""},
      Confirmation{&yesNo, "y"}};
  return table;
}

constexpr char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needles (lower-case ASCII, none empty, at most 31) looked for together,
// ASCII case ignored: one pass over the text, each position tried only
// against the needles that begin with its byte. Every line a session shows
// goes through one of these, so a flood pays one cheap pass per line.
class foldNeedles {
 public:
  // The hit of a byte of 0x80 or more, which ASCII folding cannot judge.
  static constexpr uint32_t kHigh = 1u << 31;

  template <size_t N>
  explicit foldNeedles(const std::array<std::string_view, N>& needles) : needles_(needles.begin(), needles.end()) {
    static_assert(N < 32);
    for (size_t k = 0; k < N; ++k) {
      const char c = needles[k].front();
      first_[static_cast<unsigned char>(c)] |= 1u << k;
      if (c >= 'a' && c <= 'z') first_[static_cast<unsigned char>(c - 'a' + 'A')] |= 1u << k;
    }
    for (size_t b = 0x80; b < 0x100; ++b) first_[b] |= kHigh;
  }

  // The needles found in s (bit k for the k-th, kHigh for a high byte); the
  // pass ends at the first hit among `enough`.
  uint32_t hits(std::string_view s, uint32_t enough) const {
    uint32_t found = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      for (uint32_t m = first_[static_cast<unsigned char>(s[i])] & ~found; m != 0; m &= m - 1) {
        const uint32_t bit = m & (~m + 1);
        if (bit != kHigh && !at(s.substr(i), needles_[static_cast<size_t>(std::countr_zero(m))])) continue;
        found |= bit;
        if ((found & enough) != 0) return found;
      }
    }
    return found;
  }

 private:
  static bool at(std::string_view s, std::string_view needle) {
    if (needle.size() > s.size()) return false;
    for (size_t k = 1; k < needle.size(); ++k) {
      if (lowerASCII(s[k]) != needle[k]) return false;
    }
    return true;
  }

  std::vector<std::string_view> needles_;
  std::array<uint32_t, 256> first_{};
};

// Literals without which no confirmation pattern can match; checked first so
// an ordinary line costs no regex. The patterns fold case beyond ASCII, so a
// line with other bytes always goes to them.
constexpr std::array<std::string_view, 7> kConfirmLiterals = {
    "destination filename", "[confirm]", "configuring from terminal, memory, or network",
    "(y/n)", "[y/n]", "(yes/no)", "are you sure"};

// The pager markers, then the confirmation literals, in one set: a line is
// looked through once for both questions. A byte of 0x80 or more counts as
// a confirmation hit, as the patterns fold case beyond ASCII.
constexpr auto kQuestionNeedles = [] {
  std::array<std::string_view, kPagerMarkers.size() + kConfirmLiterals.size()> all{};
  size_t k = 0;
  for (auto n : kPagerMarkers) all[k++] = n;
  for (auto n : kConfirmLiterals) all[k++] = n;
  return all;
}();
constexpr uint32_t kPagerHits = (1u << kPagerMarkers.size()) - 1;

// The questions the text may hold: pager bits for a pager marker, the
// others where a confirmation pattern may match; the pass ends at the first
// hit among `enough`.
uint32_t questionHits(std::string_view text, uint32_t enough) {
  static const foldNeedles questions(kQuestionNeedles);
  return questions.hits(text, enough);
}

bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

std::vector<std::string_view> splitNL(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinNL(const std::vector<std::string_view>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

base::Status WaitPrompt(Session& session, PromptWatch& prompt, std::chrono::nanoseconds wait) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
  // Checked on every line: a device printing without pause still has its
  // wait end on time.
  while (Clock::now() < deadline) {
    std::optional<Line> l = session.Lines().RecvUntil(deadline);
    if (!l) {
      if (session.Lines().Drained()) return base::Error("connection closed", base::ErrorKind::kClosed);
      continue;
    }
    if (!l->Complete && HandlePager(session, l->Raw)) continue;
    if (prompt.Is(*l)) {
      prompt.Learn(l->Raw);
      return base::Status::Ok();
    }
  }
  return base::Error("no prompt within " + base::FormatDuration(wait), base::ErrorKind::kTimeout);
}

base::Status WaitPrompt(Session& session, const std::string& pattern, std::chrono::nanoseconds wait) {
  PromptWatch prompt(pattern);
  return WaitPrompt(session, prompt, wait);
}

namespace {

// The lines of one command, kept up to the bound a result keeps.
class boundedLines {
 public:
  explicit boundedLines(Collected& c) : c_(c) {}
  void push(std::string line) {
    if (c_.Cut) return;
    const size_t sep = c_.Lines.empty() ? 0 : 1;
    if (kept_ + sep + line.size() > base::kMaxOutputKept) {
      c_.Cut = true;
      const size_t room = base::kMaxOutputKept - kept_;
      if (room <= sep) return;
      line.resize(room - sep);
    }
    kept_ += sep + line.size();
    c_.Lines.push_back(std::move(line));
  }
  // The device went on writing the last line after a pause.
  void extendLast(std::string_view more) {
    if (c_.Cut || c_.Lines.empty()) return;
    if (kept_ + more.size() > base::kMaxOutputKept) {
      c_.Cut = true;
      more = more.substr(0, base::kMaxOutputKept - kept_);
    }
    kept_ += more.size();
    c_.Lines.back().append(more);
  }
  // Everything so far belongs to no command.
  void clear() {
    c_.Lines.clear();
    c_.Cut = false;
    kept_ = 0;
  }

 private:
  Collected& c_;
  size_t kept_ = 0;
};

}  // namespace

Collected collectUntilPrompt(Session& session, PromptWatch& prompt, std::chrono::nanoseconds timeout,
                             std::string_view command) {
  Collected c;
  boundedLines kept(c);
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(timeout);
  auto lastActivity = start;
  int answered = 0;
  // The command ends only after its echo; a device known not to echo has
  // none to wait for.
  bool echoSeen = base::TrimSpace(command).empty() || !prompt.Echoes();
  // A prompt came before the echo: the end, if nothing follows it (a device
  // that does not echo); a stray one, if the echo does.
  bool heldPrompt = false;
  std::string question;  // the last line left waiting reads as a question
  bool lastWaitingOutput = false;  // the last line was output left unfinished
  for (;;) {
    const auto now = Clock::now();
    if (now > deadline) {
      (void)session.SendBytes("\x03");
      c.Status = "timeout";
      return c;
    }
    std::optional<Line> l = session.Lines().RecvUntil(std::min(now + kLineWait, deadline));
    if (!l) {
      if (session.Lines().Drained()) {
        // A stream that failed (a dropped connection) is no success, even
        // with output collected before it.
        c.Status = !c.Lines.empty() && !session.Err().has_value() ? "ok" : "error";
        return c;
      }
      if (Clock::now() - lastActivity <= kQuiet) continue;
      if (!question.empty()) {
        // Nobody here knows the answer: the command ends, and nothing more
        // is typed into the question.
        c.Question = std::move(question);
        c.Status = "error";
        return c;
      }
      if (heldPrompt) {
        prompt.NoEcho();
        c.Status = "ok";
        return c;
      }
      // Once the prompt is known, only the prompt ends a command (a ping
      // with slow replies goes quiet between them).
      if (!prompt.Known() && !c.Lines.empty()) {
        c.Status = "ok";
        return c;
      }
      continue;
    }
    lastActivity = Clock::now();
    heldPrompt = false;
    question.clear();
    const bool wasOutput = lastWaitingOutput;
    lastWaitingOutput = false;
    if (l->Continues && wasOutput) {
      // "!.." then, after two seconds, ".." on the same row: one line.
      kept.extendLast(l->Raw);
      if (!l->Complete) {
        lastWaitingOutput = true;
        if (!c.Lines.empty() && LooksLikeQuestion(c.Lines.back())) question = c.Lines.back();
      }
      continue;
    }
    if (!echoSeen && isEchoLine(l->Raw, command)) {
      echoSeen = true;
      kept.clear();
      kept.push(std::move(l->Raw));
      continue;
    }
    // Only the last line, left waiting without its line break, asks for
    // anything or is the prompt.
    if (!l->Complete) {
      if (auto answer = ConfirmAnswer(l->Raw)) {
        if (answered < kMaxConfirmations) {
          (void)session.SendBytes(*answer + "\n");
          ++answered;
        } else {
          question = l->Raw;
        }
        kept.push(std::move(l->Raw));
        continue;
      }
      if (HandlePager(session, l->Raw)) continue;
      if (prompt.Is(*l)) {
        prompt.Learn(l->Raw);
        kept.push(std::move(l->Raw));
        if (echoSeen) {
          c.Status = "ok";
          return c;
        }
        heldPrompt = true;
        continue;
      }
      if (LooksLikeQuestion(l->Raw)) question = l->Raw;
      lastWaitingOutput = true;
    }
    kept.push(std::move(l->Raw));
  }
}

Collected collectUntilPrompt(Session& session, const std::string& pattern, std::chrono::nanoseconds timeout,
                             std::string_view command) {
  PromptWatch prompt(pattern);
  return collectUntilPrompt(session, prompt, timeout, command);
}

ShellOutcome ShellResult(const Collected& c, std::string_view command) {
  ShellOutcome out;
  out.Status = c.Status;
  if (!c.Question.empty()) {
    out.Output = std::string(kUnanswered) + std::string(base::TrimSpace(c.Question));
    return out;
  }
  std::string joined;
  for (size_t i = 0; i < c.Lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += c.Lines[i];
  }
  out.Output = trimEcho(joined, command);
  if (c.Cut) out.Output += base::BoundedOutput::CutNote(base::kMaxOutputKept);
  if (out.Status == "ok" && !ShellError(out.Output).empty()) out.Status = "error";
  return out;
}

bool isEchoLine(std::string_view line, std::string_view command) {
  const std::string_view t = base::TrimSpace(line);
  const std::string_view cmd = base::TrimSpace(command);
  if (cmd.empty()) return false;
  if (t == cmd) return true;
  if (!base::HasSuffix(t, cmd)) return false;
  const std::string_view before = base::TrimSpace(t.substr(0, t.size() - cmd.size()));
  if (before.empty()) return false;
  const char last = before.back();
  return last == '>' || last == '#' || last == '$' || last == '%';
}

std::string trimEcho(std::string_view output, std::string_view command) {
  const std::string_view cmd = base::TrimSpace(command);
  if (cmd.empty()) return std::string(output);
  std::vector<std::string_view> lines = splitNL(output);
  size_t first = 0;
  while (first < lines.size() && blank(lines[first])) ++first;
  if (first < lines.size() && isEchoLine(lines[first], cmd)) {
    std::vector<std::string_view> rest(lines.begin(), lines.begin() + static_cast<long>(first));
    size_t next = first + 1;
    if (next < lines.size() && blank(lines[next])) ++next;
    rest.insert(rest.end(), lines.begin() + static_cast<long>(next), lines.end());
    return joinNL(rest, 0, rest.size());
  }
  size_t last = lines.size();
  while (last > 0 && blank(lines[last - 1])) --last;
  if (last > 1 && isEchoLine(lines[last - 1], cmd)) return joinNL(lines, 0, last - 1);
  return std::string(output);
}

std::string ShellError(std::string_view output) {
  // Stripped line by line: the line ends stay where they are whatever the
  // escape parser does with control bytes.
  std::string text;
  text.reserve(output.size());
  for (std::string_view line : splitNL(output)) {
    if (!text.empty() || line.data() != output.data()) text.push_back('\n');
    text += style::StripANSI(line);
  }
  // ASCII lower-casing keeps every byte where it was, so a position found in
  // the lower-cased text is valid in the original.
  const std::string low = base::ToLowerASCII(text);
  const auto lineFrom = [&](size_t pos) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    return std::string(base::TrimSpace(std::string_view(text).substr(pos, end - pos)));
  };
  for (std::string_view marker : kErrorMarkers) {
    const size_t pos = low.find(marker);
    if (pos != std::string::npos) return lineFrom(pos);
  }
  for (std::string_view marker : kLineErrorMarkers) {
    for (size_t pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + 1)) {
      if (pos == 0 || text[pos - 1] == '\n') return lineFrom(pos);
    }
  }
  return {};
}

namespace {

// The line without escapes: itself when it has none (a received line's
// text never has), else a stripped copy kept in `stripped`.
std::string_view escapeFree(std::string_view line, std::string& stripped) {
  if (style::IsPlainANSI(line)) return line;
  stripped = style::StripANSI(line);
  return stripped;
}

// The answer of the first confirmation pattern that matches; the caller
// has found that one may.
std::optional<std::string> confirmMatch(std::string_view text) {
  for (const auto& c : confirmations()) {
    if (RE2::PartialMatch(text, *c.re)) return std::string(c.answer);
  }
  return std::nullopt;
}

// A less-style pager's status: "lines 1-49".
bool lessStatus(std::string_view text) {
  text = base::TrimSpace(text);
  if (text.size() < 9 || base::ToLowerASCII(text.substr(0, 6)) != "lines ") return false;
  size_t i = 6;
  const auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i >= text.size() || text[i] != '-') return false;
  ++i;
  return digits();
}

// A pager's text, not a question that happens to hold one's words.
bool isPager(std::string_view text, uint32_t hits) {
  if ((hits & kPagerHits) == 0 && !lessStatus(text)) return false;
  return text.find('?') == std::string_view::npos && !((hits & ~kPagerHits) != 0 && confirmMatch(text));
}

}  // namespace

bool HandlePager(Session& session, std::string_view line) {
  std::string stripped;
  const std::string_view text = escapeFree(line, stripped);
  if (!isPager(text, questionHits(text, 0))) return false;
  (void)session.SendBytes(" ");
  return true;
}

bool LooksLikeQuestion(std::string_view line) {
  const std::string_view t = base::TrimSpace(line);
  if (t.empty()) return false;
  if (t.back() == ':' || t.find('?') != std::string_view::npos) return true;
  const std::string low = base::ToLowerASCII(t);
  for (std::string_view mark : {"[yes", "(yes", "yes/no", "yes,no", "y/n", "y or n"}) {
    if (low.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::optional<std::string> ConfirmAnswer(std::string_view line) {
  std::string stripped;
  const std::string_view text = escapeFree(line, stripped);
  if ((questionHits(text, ~kPagerHits) & ~kPagerHits) == 0) return std::nullopt;
  return confirmMatch(text);
}

SessionWatch::SessionWatch(Session& session, TimePoint deadline, std::stop_token stop)
    : session_(session), outer_(std::move(stop)), deadline_(deadline) {
  th_ = std::jthread([this](std::stop_token st) {
    // Registered before the lock is taken: a stop already requested runs
    // the callback right here.
    std::stop_callback onStop(outer_, [this] {
      std::lock_guard lk(mu_);
      ++gen_;
      cv_.notify_all();
    });
    std::unique_lock lk(mu_);
    for (;;) {
      if (st.stop_requested()) return;
      if (outer_.stop_requested()) {
        canceled_ = fired_ = true;
        break;
      }
      if (Clock::now() >= deadline_) {
        fired_ = true;
        break;
      }
      // A copy: the wait reads its deadline while the lock is let go.
      const uint64_t seen = gen_;
      const TimePoint until = deadline_;
      cv_.wait_until(lk, st, until, [&] { return gen_ != seen; });
    }
    lk.unlock();
    (void)session_.Close();
  });
}

SessionWatch::~SessionWatch() {
  th_.request_stop();
  if (th_.joinable()) th_.join();
}

void SessionWatch::Rearm(TimePoint deadline) {
  std::lock_guard lk(mu_);
  deadline_ = deadline;
  ++gen_;
  cv_.notify_all();
}

bool SessionWatch::Fired() {
  std::lock_guard lk(mu_);
  return fired_;
}

bool SessionWatch::Canceled() {
  std::lock_guard lk(mu_);
  return canceled_;
}

bool AutoAnswer(Session& session, std::string_view line) {
  // The line is looked through for escapes once, for both questions.
  std::string stripped;
  const std::string_view text = escapeFree(line, stripped);
  const uint32_t hits = questionHits(text, 0);
  if (isPager(text, hits)) {
    (void)session.SendBytes(" ");
    return true;
  }
  if ((hits & ~kPagerHits) == 0) return false;
  if (auto answer = confirmMatch(text)) {
    (void)session.SendBytes(*answer + "\n");
    return true;
  }
  return false;
}

}  // namespace trel::sshx
