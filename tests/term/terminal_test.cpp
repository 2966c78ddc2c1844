/*
 * Exercises the terminal session and its input poller against real pseudo-terminals. The fixture
 * opens a pty pair whose slave starts in cooked mode, hands the slave to Terminal::Open or
 * Poller::Open, and reads whatever was written to it through the master. Each test checks the
 * escape bytes the terminal received and the slave's termios, which after a restore must match the
 * cooked mode saved in SetUp. Release, Reacquire and RunForeground are driven in sequence; crash
 * signals are raised in forked children; and the poller is woken by input, a Waker, signals and
 * deadlines.
 */
#include "term/terminal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/tempdir.hpp"
#include "term/loop.hpp"

extern char** environ;

namespace trel::term {
namespace {

using namespace std::chrono_literals;

// Written by Open with default options, in order: alternate screen, hidden cursor, bracketed
// paste, button-motion mouse tracking, SGR mouse encoding.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[?2004h\x1b[?1002h\x1b[?1006h";
// Written on leaving: it resets attributes, then turns the same modes off in reverse order, so the
// main screen comes back last.
constexpr std::string_view kLeave = "\x1b[0m\x1b[?1006l\x1b[?1002l\x1b[?2004l\x1b[?25h\x1b[?1049l";

// Only the flags, the control characters and the two speeds decide equality, so no other termios
// field affects a restore check.
bool sameMode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

// A pseudo-terminal with a cooked slave, like a freshly opened terminal.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    // The null name, termios and winsize arguments leave the slave in its default line discipline.
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // cooked_ is the baseline that every restore below is compared with.
    ASSERT_EQ(::tcgetattr(slave_, &cooked_), 0);
    // If the slave did not start canonical with echo, the later restore checks could pass without
    // Open ever changing anything.
    ASSERT_TRUE((cooked_.c_lflag & ICANON) != 0 && (cooked_.c_lflag & ECHO) != 0);
  }
  void TearDown() override {
    // A test that closes an end itself sets it to -1 so that it is not closed twice.
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  // What the terminal was sent, read until `want` is seen or a quiet
  // spell once it is (empty want: until quiet).
  std::string drain(std::string_view want = {}, std::chrono::milliseconds limit = 3s) {
    std::string got;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      // Until want appears, each 50 ms timeout just loops until the limit; once it appears, 100 ms
      // with no new bytes ends the drain.
      bool seen = !want.empty() && got.find(want) != std::string::npos;
      if (::poll(&p, 1, (want.empty() || seen) ? 100 : 50) <= 0) {
        if (want.empty() || seen) break;
        continue;
      }
      char buf[4096];
      ssize_t n = ::read(master_, buf, sizeof buf);
      // A read error or end of file ends the drain with whatever was collected so far.
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  struct termios mode() const {
    // Zero-initialised, so a failed tcgetattr returns an all-zero mode that matches neither
    // cooked_ nor raw.
    struct termios t {};
    ::tcgetattr(slave_, &t);
    return t;
  }

  int master_ = -1, slave_ = -1;
  struct termios cooked_ {};
};

TEST_F(Pty, OpenEntersRawModeAndModesAndCloseRestoresExactly) {
  {
    // Opened in an inner scope, so the destructor at the closing brace is what writes kLeave and
    // restores the mode.
    auto t = Terminal::Open(slave_, slave_);
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_EQ(drain(kEnter), kEnter);
    auto m = mode();
    // Raw mode: no line editing, echo, signal keys or extended processing; no CR-to-NL or flow
    // control; a read returns after one byte.
    EXPECT_EQ(m.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(m.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(m.c_cc[VMIN], 1);
    EXPECT_FALSE(Terminal::Open(slave_, slave_).ok()) << "a second terminal at once";
  }
  EXPECT_EQ(drain(kLeave), kLeave);
  EXPECT_TRUE(sameMode(mode(), cooked_));
}

TEST_F(Pty, OptionsLeaveOutTheirModes) {
  {
    // With three modes off, only the cursor hide remains on entry, and on leave only the attribute
    // reset and the cursor show.
    auto t = Terminal::Open(slave_, slave_, {.alt_screen = false, .mouse_cell_motion = false, .bracketed_paste = false});
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(drain("\x1b[?25l"), "\x1b[?25l");
  }
  EXPECT_EQ(drain("\x1b[?25h"), "\x1b[0m\x1b[?25h");
}

TEST_F(Pty, ReleaseAndReacquireWhateverTheChildLeft) {
  auto t = Terminal::Open(slave_, slave_);
  ASSERT_TRUE(t.ok());
  // Kept so that Reacquire can be shown to restore this raw mode rather than whatever the child
  // left.
  struct termios raw = mode();
  drain(kEnter);
  ASSERT_TRUE((*t)->Release().ok());
  EXPECT_EQ(drain(kLeave), kLeave);
  EXPECT_TRUE(sameMode(mode(), cooked_));
  // The child leaves the terminal in some other mode of its own.
  struct termios odd = cooked_;
  odd.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  odd.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // This tcsetattr stands in for a child process changing the mode while the terminal is released.
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &odd), 0);
  ASSERT_TRUE((*t)->Reacquire().ok());
  std::string back = drain(kEnter);
  // Only the ending is checked, so any bytes before the enter sequence are accepted.
  EXPECT_TRUE(back.ends_with(kEnter)) << back;
  EXPECT_TRUE(sameMode(mode(), raw));
  t->reset();
  EXPECT_EQ(drain(kLeave), kLeave);
  EXPECT_TRUE(sameMode(mode(), cooked_));
}

TEST_F(Pty, RunForegroundGivesTheTerminalAndTakesItBack) {
  testing::TempDir dir;
  // A child that leaves raw mode and the main screen behind and fails.
  ASSERT_TRUE(dir.Write("child", "#!/bin/sh\nstty raw -echo\nprintf 'child ran in %s\\n' \"$PWD\"\nexit 3\n", 0755));
  auto t = Terminal::Open(slave_, slave_);
  ASSERT_TRUE(t.ok());
  struct termios raw = mode();
  drain(kEnter);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  base::Status st = (*t)->RunForeground(dir.Path("child"), env, dir.path());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "exit status 3");
  EXPECT_TRUE((*t)->released()) << "taking it back is the caller's step";
  ASSERT_TRUE((*t)->Reacquire().ok());
  std::string out = drain(kEnter);
  // The leave must come before the child's output, and the child's output before the last enter
  // sequence.
  size_t leave = out.find(kLeave), ran = out.find("child ran in " + dir.path()), enter = out.rfind(kEnter);
  ASSERT_NE(leave, std::string::npos) << out;
  ASSERT_NE(ran, std::string::npos) << out;
  ASSERT_NE(enter, std::string::npos) << out;
  EXPECT_LT(leave, ran);
  EXPECT_LT(ran, enter);
  EXPECT_TRUE(sameMode(mode(), raw));

  // An empty directory argument is accepted; a missing executable is reported as a fork/exec
  // error, and Reacquire still succeeds afterwards.
  st = (*t)->RunForeground(dir.Path("missing"), env, "");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "fork/exec " + dir.Path("missing") + ": no such file or directory");
  ASSERT_TRUE((*t)->Reacquire().ok());
  EXPECT_FALSE((*t)->released());
}

TEST_F(Pty, ReacquireThatFailsLeavesTheTerminalReleased) {
  // Keys come from the fixture's terminal, the frames go to another, so the
  // input side can be hung up while the output is still read.
  int outMaster = -1, outSlave = -1;
  // A second pty takes the output, so it can still be read after the input side is hung up.
  ASSERT_EQ(::openpty(&outMaster, &outSlave, nullptr, nullptr, nullptr), 0);
  auto t = Terminal::Open(slave_, outSlave);
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE((*t)->Release().ok());
  ::close(master_);
  master_ = -1;
  base::Status st = (*t)->Reacquire();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "set terminal mode: input/output error");
  EXPECT_TRUE((*t)->released());
  t->reset();
  // After the swap the fixture drains the output master and TearDown closes it; outMaster holds
  // -1.
  std::swap(master_, outMaster);
  const std::string out = drain(kLeave);
  // The enter and the Release's leave come first, the output ends with a leave, and no second
  // enter follows: the failed Reacquire switched no mode on.
  EXPECT_TRUE(out.starts_with(std::string(kEnter) + std::string(kLeave))) << out;
  EXPECT_TRUE(out.ends_with(kLeave)) << "no mode left on, none put on after: " << out;
  EXPECT_EQ(out.find(kEnter, kEnter.size()), std::string::npos) << out;
  ::close(outSlave);
}

TEST_F(Pty, SizeIsTheWindowSize) {
  struct winsize ws {};
  ws.ws_col = 120;
  ws.ws_row = 40;
  // The size set on the master is the one the slave reports through Size.
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  auto t = Terminal::Open(slave_, slave_);
  ASSERT_TRUE(t.ok());
  auto s = (*t)->Size();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Resize{120, 40}));
}

TEST_F(Pty, CrashSignalRestoresTheTerminal) {
  for (int sig : {SIGSEGV, SIGABRT}) {
    // Each signal is raised in its own child so that only the child dies, while the parent keeps
    // reading the master.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(sig, SIG_DFL);  // the sanitizer's own handler would report first
      auto t = Terminal::Open(slave_, slave_);
      if (!t.ok()) _exit(100);
      ::raise(sig);
      _exit(101);  // not reached
    }
    std::string out = drain(kLeave);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The child must die by the same signal, so restoring the terminal did not swallow it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
    EXPECT_NE(out.find(std::string(kEnter) + std::string(kLeave)), std::string::npos) << out;
    EXPECT_TRUE(sameMode(mode(), cooked_)) << "signal " << sig;
  }
}

TEST(Terminal, RefusesWhatIsNotATerminal) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Pipe ends are rejected, and the error names the input descriptor.
  auto t = Terminal::Open(p[0], p[1]);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().text(), "descriptor " + std::to_string(p[0]) + " is not a terminal");
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(Pty, PollerWakesForInputSignalsWakersAndDeadlines) {
  Waker waker;
  auto p = Poller::Open(slave_, waker);
  ASSERT_TRUE(p.ok()) << p.error().text();
  auto t = Terminal::Open(slave_, slave_);
  ASSERT_TRUE(t.ok());
  drain(kEnter);

  auto start = std::chrono::steady_clock::now();
  // With no input pending, Wait returns timed_out, and not before the deadline.
  auto r = (*p)->Wait(start + 80ms);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->timed_out());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 80ms);

  std::jthread other([&waker] {
    std::this_thread::sleep_for(20ms);
    // A Wake from another thread ends a Wait that has no deadline.
    waker.Wake();
  });
  r = (*p)->Wait(std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->woken);
  other.join();
  // A deadline of now with nothing pending shows that the earlier wake was consumed by the first
  // Wait.
  r = (*p)->Wait(std::chrono::steady_clock::now());
  EXPECT_TRUE(r->timed_out()) << "the wake was taken";

  // Bytes written to the master arrive as input on the slave, and ReadInput returns them
  // unchanged.
  ASSERT_EQ(::write(master_, "\x1b[A", 3), 3);
  r = (*p)->Wait(std::chrono::steady_clock::now() + 2s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->input);
  auto in = (*p)->ReadInput();
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(*in, "\x1b[A");

  // Each signal is sent to this process: SIGWINCH sets resized, and each of the others is reported
  // by its number in terminate.
  for (int sig : {SIGWINCH, SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    ASSERT_EQ(::kill(::getpid(), sig), 0);
    r = (*p)->Wait(std::chrono::steady_clock::now() + 2s);
    ASSERT_TRUE(r.ok());
    if (sig == SIGWINCH) {
      EXPECT_TRUE(r->resized);
    } else {
      EXPECT_EQ(r->terminate, sig);
    }
  }
  // From another thread, which does not block them.
  std::jthread sender([] {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTERM);
    // raise targets the calling thread, which has SIGTERM unblocked here; the poller must still
    // report it.
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    ::raise(SIGTERM);
  });
  sender.join();
  r = (*p)->Wait(std::chrono::steady_clock::now() + 2s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->terminate, SIGTERM);
}

}  // namespace
}  // namespace trel::term

namespace trel::term {
namespace {

// Input epoll cannot watch (a regular file: always readable) is polled.
TEST(Poller, WatchesInputThatEpollRefuses) {
  // mkstemp fills in the XXXXXX; unlinking at once leaves no file behind while the descriptor
  // stays usable.
  char path[] = "/tmp/trel-poller-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  ASSERT_EQ(::write(fd, "typed", 5), 5);
  // Rewound so that the five bytes just written are what ReadInput returns.
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  Waker waker;
  auto p = Poller::Open(fd, waker);
  ASSERT_TRUE(p.ok()) << p.error().text();
  auto r = (*p)->Wait(std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->input);
  auto in = (*p)->ReadInput();
  ASSERT_TRUE(in.ok());
  EXPECT_EQ(*in, "typed");
  p->reset();
  ::close(fd);
}

TEST_F(Pty, HungUpTerminalIsReportedNotSpunOn) {
  Waker waker;
  auto p = Poller::Open(slave_, waker);
  ASSERT_TRUE(p.ok());
  ::close(master_);
  master_ = -1;
  auto r = (*p)->Wait(std::chrono::steady_clock::now() + 2s);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->input);
  auto in = (*p)->ReadInput();
  ASSERT_FALSE(in.ok());
  EXPECT_TRUE(in.error().Is(base::ErrorKind::kClosed)) << in.error().text();
}

}  // namespace
}  // namespace trel::term
