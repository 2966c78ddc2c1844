// Command sequences and the reachability test against scripted peers: an
// exec function that answers per command, and an interactive session that
// behaves like a network device's shell (echo, output, prompt).
#include "sshx/sequence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "base/time.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;

// A device of type "server": in the tests below its commands and its reachability probe go through
// the exec function of the links, one call per command, and the open function is never needed.
config::Device serverDevice() {
  config::Device d;
  d.Name = "srv";
  d.Host = "127.0.0.1";
  d.Protocol = "ssh";
  d.Type = "server";
  return d;
}

// A device of type "network": its commands go through one interactive session from the links' open
// function; the protocol defaults to SSH, and the Telnet form is used where an open error or the
// shell probe is tested.
config::Device networkDevice(std::string protocol = "ssh") {
  config::Device d;
  d.Name = "sw1";
  d.Host = "127.0.0.1";
  d.Protocol = std::move(protocol);
  d.Type = "network";
  return d;
}

// A successful exec reply with no error, so RunSequence carries on to the next command; the fixed
// 12ms duration is only there to be carried through.
ExecReturn okResult(std::string output) {
  ExecReturn r;
  r.Result.Output = std::move(output);
  r.Result.Status = "ok";
  r.Result.Duration = 12ms;
  return r;
}

// A device shell: "sw1#" as its prompt, each command echoed after the
// prompt and answered from a table; "hang" answers nothing until Ctrl-C.
class ScriptedShell : public Session {
 public:
  // prompt_at_start puts "sw1#" in the queue before anything is sent; prompt_after_blank decides
  // whether an empty Send brings a prompt, which is how a Telnet device that shows its prompt only
  // after a line ending is modelled.
  ScriptedShell(std::map<std::string, std::vector<std::string>> answers, bool prompt_at_start,
                bool prompt_after_blank = true)
      : answers_(std::move(answers)), prompt_after_blank_(prompt_after_blank) {
    if (prompt_at_start) push("sw1#");
  }
  // Closing the channel lets anything waiting on Lines see the end; closed_ lets a test check
  // afterwards that the engine closed the session.
  base::Status Close() override {
    closed_ = true;
    lines_.Close();
    return {};
  }
  std::optional<base::Error> Err() override { return std::nullopt; }
  std::string Fingerprint() override { return ""; }
  base::Chan<Line>& Lines() override { return lines_; }
  base::Status Resize(int, int) override { return {}; }
  // Fails before taking the lock when closed or told to fail. An empty text gets a prompt only if
  // prompt_after_blank is set. Otherwise the device echoes the command after its prompt, answers
  // from the table (or with an "% Invalid input" line for an unknown command), and shows the
  // prompt again; "hang" returns after the echo with no prompt, so the command waits for its
  // time-out.
  base::Status Send(std::string_view text) override {
    if (closed_ || fail_sends_) return base::Error("write: broken pipe");
    std::lock_guard lk(mu_);
    sent_.emplace_back(text);
    if (text.empty()) {
      if (prompt_after_blank_) push("sw1#");
      return {};
    }
    push("sw1#" + std::string(text));
    auto it = answers_.find(std::string(text));
    if (it == answers_.end()) {
      if (text == "hang") return {};
      push("% Invalid input detected at '^' marker.");
    } else {
      for (const std::string& l : it->second) push(l);
    }
    push("sw1#");
    return {};
  }
  // Only a lone Ctrl-C byte does anything: it is counted and answered with "^C" and a fresh
  // prompt, which puts the shell back at the prompt so the next command in the list can run.
  base::Status SendBytes(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    if (bytes == "\x03") {
      ++interrupts_;
      push("^C");
      push("sw1#");
    }
    return {};
  }

  // A copy taken under the lock, since the engine may still call Send from its own thread.
  std::vector<std::string> sent() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  int interrupts() {
    std::lock_guard lk(mu_);
    return interrupts_;
  }
  bool closed() const { return closed_; }
  void failSends() { fail_sends_ = true; }

 private:
  // The result of the channel's Send is ignored, so lines pushed after Close are simply lost.
  void push(std::string raw) {
    Line l;
    l.Time = base::Now();
    l.Raw = std::move(raw);
    (void)lines_.Send(std::move(l));
  }

  std::map<std::string, std::vector<std::string>> answers_;
  bool prompt_after_blank_;
  // Room for 1024 lines; the tests here push far fewer.
  base::Chan<Line> lines_{1024};
  std::mutex mu_;
  std::vector<std::string> sent_;
  int interrupts_ = 0;
  // Atomic because Close and failSends may be called on a different thread from the one that reads
  // them in Send.
  std::atomic<bool> closed_{false};
  std::atomic<bool> fail_sends_{false};
};

// Links whose open hands out one prepared shell (kept for inspection).
struct ShellLinks {
  // Shared with every Forward handed out, so the test can still inspect it after the engine has
  // destroyed its session.
  std::shared_ptr<ScriptedShell> shell;
  std::optional<base::Error> open_error;
  // The Options of the latest open, for checks on the terminal size, the pty flag and the dial
  // time-out.
  Options opened_with;

  // The lambdas capture this, so the ShellLinks must outlive every use of the returned links.
  DeviceLinks links() {
    DeviceLinks l;
    l.exec = [](const config::Device&, const std::string&, std::chrono::nanoseconds, std::stop_token) {
      ADD_FAILURE() << "a shell device must not use the exec channel";
      return ExecReturn{};
    };
    l.open = [this](const config::Device&,
                    const Options& o, std::stop_token) -> base::Result<std::unique_ptr<Session>> {
      opened_with = o;
      if (open_error) return *open_error;
      // Each open hands out a new wrapper around the same shell; an open_error set beforehand is
      // returned instead.
      return std::unique_ptr<Session>(new Forward(shell));
    };
    return l;
  }

  // The session handed out owns nothing; the test keeps the shell.
  struct Forward : Session {
    // Every call is passed straight to the shared shell; destroying the wrapper leaves the shell
    // alive.
    explicit Forward(std::shared_ptr<ScriptedShell> s) : s_(std::move(s)) {}
    base::Status Close() override { return s_->Close(); }
    std::optional<base::Error> Err() override { return s_->Err(); }
    std::string Fingerprint() override { return s_->Fingerprint(); }
    base::Chan<Line>& Lines() override { return s_->Lines(); }
    base::Status Resize(int c, int r) override { return s_->Resize(c, r); }
    base::Status Send(std::string_view t) override { return s_->Send(t); }
    base::Status SendBytes(std::string_view b) override { return s_->SendBytes(b); }
    std::shared_ptr<ScriptedShell> s_;
  };
};

// With no commands, neither a server nor a network device may call exec or open, and no error is
// reported.
TEST(RunSequence, EmptyListRunsNothing) {
  int calls = 0;
  DeviceLinks l;
  l.exec = [&](const config::Device&, const std::string&, std::chrono::nanoseconds, std::stop_token) {
    ++calls;
    return okResult("");
  };
  l.open = [&](const config::Device&, const Options&, std::stop_token) -> base::Result<std::unique_ptr<Session>> {
    ++calls;
    return base::Error("unused");
  };
  for (const config::Device& d : {serverDevice(), networkDevice()}) {
    SequenceReturn r = RunSequence(d, {}, 5s, l);
    EXPECT_TRUE(r.Results.empty());
    EXPECT_FALSE(r.Err);
  }
  EXPECT_EQ(calls, 0);
}

// A failure that carries an error (no connection, an exec-channel time-out)
// ends the list after its own result; a non-zero exit status does not.
TEST(RunSequence, ExecChannelStopsOnlyAtAnError) {
  struct Case {
    const char* name;
    // The reply given to the command "two"; every other command gets okResult.
    ExecReturn second;
    size_t want_results;
    bool want_error;
  };
  ExecReturn refused;
  refused.Result.Status = "error";
  refused.Err = base::Error("ssh 127.0.0.1:22: dial tcp 127.0.0.1:22: connection refused");
  ExecReturn timed_out;
  timed_out.Result.Status = "timeout";
  timed_out.Err = base::Error("timed out after 20s", base::ErrorKind::kTimeout);
  ExecReturn exit3;
  exit3.Result.Status = "error";
  exit3.Result.ExitCode = 3;
  // The first two replies carry an error, so the list stops after "two" with 2 results; exit3 has
  // none, so "three" still runs and there are 3.
  const std::vector<Case> cases = {
      {"cannot connect", refused, 2, true},
      {"times out", timed_out, 2, true},
      {"exits with 3", exit3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> ran;
    std::vector<std::chrono::nanoseconds> timeouts;
    DeviceLinks l;
    l.exec = [&](const config::Device&, const std::string& cmd, std::chrono::nanoseconds t, std::stop_token) {
      ran.push_back(cmd);
      timeouts.push_back(t);
      return cmd == "two" ? c.second : okResult(cmd + " out\n");
    };
    // A server device must get through the whole list without the open function.
    l.open = nullptr;
    SequenceReturn r = RunSequence(serverDevice(), {"one", "two", "three"}, 7s, l);
    ASSERT_EQ(r.Results.size(), c.want_results);
    EXPECT_EQ(r.Results[0].Output, "one out\n");
    EXPECT_EQ(r.Results[1].Status, c.second.Result.Status);
    EXPECT_EQ(r.Results[1].ExitCode, c.second.Result.ExitCode);
    EXPECT_EQ(r.Err.has_value(), c.want_error);
    if (c.want_error) {
      EXPECT_EQ(r.Err->text(), c.second.Err->text());
    }
    EXPECT_EQ(ran.size(), c.want_results);
    // Each exec call gets the given 7s unchanged.
    for (auto t : timeouts) EXPECT_EQ(t, 7s);
  }
}

// A time-out of zero or less would end every wait at once; it means the
// default instead.
TEST(RunSequence, NonPositiveTimeoutMeansTheDefault) {
  // Both zero and minus five seconds turn into the 20s default, while a positive 1500ms passes
  // through as given.
  for (auto given : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    std::chrono::nanoseconds seen{};
    DeviceLinks l;
    l.exec = [&](const config::Device&, const std::string&, std::chrono::nanoseconds t, std::stop_token) {
      seen = t;
      return okResult("");
    };
    (void)RunSequence(serverDevice(), {"a", "b"}, given, l);
    EXPECT_EQ(seen, 20s);
    EXPECT_EQ(EffectiveTimeout(given), 20s);
  }
  EXPECT_EQ(EffectiveTimeout(1500ms), 1500ms);
}

TEST(RunSequence, ShellRunsEveryCommandInOneSession) {
  ShellLinks s;
  s.shell = std::make_shared<ScriptedShell>(
      std::map<std::string, std::vector<std::string>>{
          {"show clock", {"12:00:01 UTC Tue Dec 15 2026"}},
          {"show version", {"IOS 15.2", "uptime 3 weeks"}}},
      /*prompt_at_start=*/true);
  // The time-out is ten minutes, so finishing in under a minute shows that each command ended at
  // its prompt.
  const base::Clock::time_point start = base::Clock::now();
  SequenceReturn r =
      RunSequence(networkDevice(), {"show clock", "show bogus", "show version"}, 10min, s.links());
  EXPECT_LT(base::Clock::now() - start, 60s) << "each command ends when the prompt returns, not at its time-out";
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(r.Results.size(), 3u);
  // The echo line "sw1#show clock" is cut and the closing prompt kept: one output line plus
  // "\nsw1#".
  EXPECT_EQ(r.Results[0].Output, "12:00:01 UTC Tue Dec 15 2026\nsw1#");
  EXPECT_EQ(r.Results[0].Status, "ok");
  EXPECT_EQ(r.Results[1].Status, "error");
  EXPECT_EQ(r.Results[2].Output, "IOS 15.2\nuptime 3 weeks\nsw1#");
  EXPECT_EQ(r.Results[2].Status, "ok");
  for (const ExecResult& x : r.Results) EXPECT_EQ(x.ExitCode, 0);
  // Sequences open a 200 by 50 pty with a 12s dial time-out; TestDevice opens 120 by 40.
  EXPECT_EQ(s.opened_with.Cols, 200);
  EXPECT_EQ(s.opened_with.Rows, 50);
  EXPECT_TRUE(s.opened_with.Pty);
  EXPECT_EQ(s.opened_with.DialTimout, 12s);
  // Exactly the three commands were sent: with the prompt already there at the start, no empty
  // line was sent to nudge the device.
  EXPECT_EQ(s.shell->sent(), (std::vector<std::string>{"show clock", "show bogus", "show version"}));
  EXPECT_TRUE(s.shell->closed());
}

// The second command never returns to the prompt: it ends with Ctrl-C and
// "timeout", and the third still runs and gets its own output.
TEST(RunSequence, ShellTimeoutDoesNotStopTheList) {
  ShellLinks s;
  s.shell = std::make_shared<ScriptedShell>(
      std::map<std::string, std::vector<std::string>>{{"show clock", {"12:00"}},
                                                      {"show users", {"vty0 admin"}}},
      true);
  // A 1s time-out: "hang" gets no prompt, so after 1s the engine sends one Ctrl-C, the shell
  // answers with a prompt, and "show users" runs normally.
  SequenceReturn r = RunSequence(networkDevice(), {"show clock", "hang", "show users"}, 1s,
                                 s.links());
  EXPECT_FALSE(r.Err);
  ASSERT_EQ(r.Results.size(), 3u);
  EXPECT_EQ(r.Results[0].Status, "ok");
  EXPECT_EQ(r.Results[1].Status, "timeout");
  EXPECT_GE(r.Results[1].Duration, 1s);
  EXPECT_EQ(s.shell->interrupts(), 1);
  EXPECT_EQ(r.Results[2].Status, "ok");
  EXPECT_EQ(r.Results[2].Output, "vty0 admin\nsw1#");
}

// A failed open gives no results and its error text unchanged; a failed send gives one "error"
// result whose output is the error text, stops the list, and still closes the session.
TEST(RunSequence, ShellOpenAndSendFailures) {
  {
    ShellLinks s;
    s.open_error = base::Error("telnet 127.0.0.1:23: connection refused");
    SequenceReturn r = RunSequence(networkDevice("telnet"), {"a", "b"}, 2s, s.links());
    EXPECT_TRUE(r.Results.empty());
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->text(), "telnet 127.0.0.1:23: connection refused");
  }
  {
    ShellLinks s;
    s.shell = std::make_shared<ScriptedShell>(std::map<std::string, std::vector<std::string>>{},
                                              true);
    s.shell->failSends();
    SequenceReturn r = RunSequence(networkDevice(), {"a", "b"}, 2s, s.links());
    ASSERT_EQ(r.Results.size(), 1u);
    EXPECT_EQ(r.Results[0].Status, "error");
    EXPECT_EQ(r.Results[0].Output, "write: broken pipe");
    EXPECT_EQ(r.Results[0].ExitCode, 0);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->text(), "write: broken pipe");
    EXPECT_TRUE(s.shell->closed());
  }
}

// The probe echoes a marker and prints the kernel line; a reply whose first line is not the marker
// is an error showing the reply cut to 60 characters.
TEST(TestDevice, ProbeOverTheExecChannel) {
  struct Case {
    const char* name;
    ExecReturn reply;
    std::string want;  // the message, or "error: " and the error text
  };
  ExecReturn refused;
  refused.Result.Status = "error";
  refused.Err = base::Error("ssh 127.0.0.1:22: connection refused");
  ExecReturn chatty = okResult(std::string(200, 'x'));
  ExecReturn kernel = okResult("tessarn-ok\nLinux 6.1.0-rpi7 aarch64\n");
  // 1234567us is 1234.567ms and is shown as 1234 ms, cut rather than rounded.
  kernel.Result.Duration = 1234567us;
  // Seventy characters after the marker are shown as the first 60 followed by an ellipsis.
  ExecReturn long_kernel = okResult("tessarn-ok\n" + std::string(70, 'k') + "\n");
  long_kernel.Result.Duration = 5ms;
  const std::vector<Case> cases = {
      {"kernel line", kernel, "reachable in 1234 ms · Linux 6.1.0-rpi7 aarch64"},
      {"long kernel line", long_kernel, "reachable in 5 ms · " + std::string(60, 'k') + "…"},
      {"no marker", chatty, "error: unexpected reply: " + std::string(60, 'x') + "…"},
      {"no connection", refused, "error: ssh 127.0.0.1:22: connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string probe;
    DeviceLinks l;
    l.exec = [&](const config::Device&, const std::string& cmd, std::chrono::nanoseconds, std::stop_token) {
      probe = cmd;
      return c.reply;
    };
    base::Result<std::string> r = TestDevice(serverDevice(), 5s, l);
    EXPECT_EQ(r.ok() ? *r : "error: " + r.error().text(), c.want);
    EXPECT_EQ(probe, "echo tessarn-ok && uname -srm");
  }
  // A zero time-out for the probe becomes the same 20s default as for sequences.
  std::chrono::nanoseconds seen{};
  DeviceLinks l;
  l.exec = [&](const config::Device&, const std::string&, std::chrono::nanoseconds t, std::stop_token) {
    seen = t;
    return okResult("tessarn-ok");
  };
  EXPECT_TRUE(TestDevice(serverDevice(), 0s, l).ok());
  EXPECT_EQ(seen, 20s) << "a time-out of zero is the default, not an immediate end";
}

// Through a shell the probe only waits for a prompt; when none comes within the time-out the call
// still succeeds, saying "connected" instead of "reachable", and an open error comes back
// unchanged.
TEST(TestDevice, PromptThroughTheShell) {
  struct Case {
    const char* name;
    bool prompt_at_start;
    bool prompt_after_blank;
    std::chrono::nanoseconds timeout;
    std::string want_prefix;
    std::string want_suffix;
  };
  const std::vector<Case> cases = {
      {"prompt at once", true, true, 5s, "reachable in ", " ms · prompt detected"},
      // A Telnet device that shows its prompt only after an empty line.
      {"prompt after a line ending", false, true, 1s, "reachable in ", " ms · prompt detected"},
      {"no prompt", false, false, 1s, "connected in ", " ms (no prompt detected)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShellLinks s;
    s.shell = std::make_shared<ScriptedShell>(std::map<std::string, std::vector<std::string>>{},
                                              c.prompt_at_start, c.prompt_after_blank);
    base::Result<std::string> r = TestDevice(networkDevice("telnet"), c.timeout, s.links());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->starts_with(c.want_prefix)) << *r;
    EXPECT_TRUE(r->ends_with(c.want_suffix)) << *r;
    EXPECT_EQ(s.opened_with.Cols, 120);
    EXPECT_EQ(s.opened_with.Rows, 40);
    EXPECT_TRUE(s.shell->closed());
  }
  ShellLinks s;
  s.open_error = base::Error("dial tcp 127.0.0.1:23: connection refused");
  base::Result<std::string> r = TestDevice(networkDevice("telnet"), 1s, s.links());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "dial tcp 127.0.0.1:23: connection refused");
}

// The limit counts code points, not bytes: sixty two-byte "ü" (120 bytes) stay whole, while a 61st
// code point of any kind cuts the text to 60 and appends "…".
TEST(Truncate, CutsAtSixtyCodePoints) {
  const std::string sixty_umlauts = [] {
    std::string s;
    for (int i = 0; i < 60; ++i) s += "ü";
    return s;
  }();
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {std::string(60, 'a'), std::string(60, 'a')},
      {std::string(61, 'a'), std::string(60, 'a') + "…"},
      {sixty_umlauts, sixty_umlauts},
      {sixty_umlauts + "x", sixty_umlauts + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncate(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace trel::sshx
