// The Batch screen without a network: the gate, the keys and toasts of a
// run, results fed as the workers would send them, the history entries of
// the run's own command, and the report byte for byte.

#include "screens/batch/batch.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/model.hpp"
#include "support/sshd.hpp"
#include "support/tempdir.hpp"
#include "root/app.hpp"
#include "app/pool.hpp"

namespace trel::tui {
namespace {

using namespace std::chrono_literals;

using testkit::at;

TEST(BatchReport, DurationsAndLayout) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  const Case cases[] = {
      {0ns, "0s"},
      {850ms, "850ms"},
      {849'600us, "850ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {65'250ms, "1m5.25s"},
      {60s, "1m0s"},
      {2h + 3s, "2h0m3s"},
      {12'345'678us, "12.346s"},
  };
  for (const auto& c : cases) EXPECT_EQ(batchDuration(c.d), c.want) << c.d.count();

  auto run = [](std::string name, std::string host, RunStatus status, std::chrono::nanoseconds d,
                std::string out) {
    auto r = std::make_shared<BatchRun>();
    r->dev.Name = std::move(name);
    r->dev.Host = std::move(host);
    r->dev.Protocol = "ssh";
    r->status = status;
    r->duration = d;
    r->output = std::move(out);
    return r;
  };
  const std::string got =
      batchReport(at(0ms), "uptime",
                  {run("core-1", "10.0.0.1", RunStatus::kOk, 850ms, "up 3 days\n"),
                   run("sw-2", "10.0.0.2", RunStatus::kError, 65'250ms, "")});
  const std::string head = "Tessarn Trel batch run " + base::FormatLocal(at(0ms), "%a, %d %b %Y %H:%M:%S %Z") +
                           "\ncommand: uptime\n\n";
  EXPECT_EQ(got, head +
                     "=== core-1 (10.0.0.1:22) · ok · 850ms\nup 3 days\n\n\n"
                     "=== sw-2 (10.0.0.2:22) · error · 1m5.25s\n\n\n");
  EXPECT_EQ(base::FormatLocal(at(0ms), "%a, %d %b %Y").substr(0, 16), "Fri, 15 Jan 2027");
}

class Batch : public testkit::ModelTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(openStore());
    ASSERT_TRUE(store_->SetSettings([this](config::Settings& s) { s.LogDir = dir_.Path("logs"); }).ok());
    for (const char* n : {"alpha", "bravo", "charlie"}) {
      addDevice(testkit::device(n, {.host = std::string("10.1.1.") + std::to_string(n[0] - 'a' + 1), .type = "server"}));
    }
    // durations follow the hand-moved wall clock here
    build({.steady = steadyFollowsWall()});
    app_->screen = ScreenID::Batch;
  }
  void type(const std::string& s) {
    for (char c : s) (void)key(std::string(1, c), std::string(1, c));
  }
  // Runs the saving worker's jobs only: the device jobs would dial.
  void saves(Cmd cmd) {
    std::stop_source stop;
    for (auto& j : cmd.serial()) {
      if (MsgPtr m = j(stop.get_token())) (void)app_->Update(*m);
    }
  }
  void done(int index, std::string status, std::chrono::nanoseconds d, std::string out, OptErr err = {}) {
    sshx::ExecResult r;
    r.Status = std::move(status);
    r.Duration = d;
    r.Output = std::move(out);
    saves(app_->Update(Msg{BatchDoneMsg{index, r, std::move(err)}}));
  }

};

TEST_F(Batch, RunTicksResultsHistoryAndFinish) {
  Cmd c = key("enter");
  EXPECT_FALSE(c);
  EXPECT_EQ(app_->toast.text, "select at least one device with space");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);
  (void)key(" ");
  (void)key("j");
  (void)key("j");
  (void)key(" ");
  (void)key("j");  // stays on the last row
  EXPECT_EQ(app_->batch->cursor, 2);
  (void)key("i");  // bravo only
  (void)key("a");  // all three
  (void)key("tab");
  type("   ");
  c = key("enter");
  EXPECT_FALSE(c);
  EXPECT_EQ(app_->toast.text, "type a command first");
  EXPECT_EQ(app_->batch->focus, 1);
  // "q" is typed, not quit, while the command line has focus.
  type(" uptime q");
  c = key("enter");
  EXPECT_EQ(c.jobs().size(), 3u);
  EXPECT_EQ(app_->toast.text, "running on 3 device(s)…");
  ASSERT_TRUE(app_->batch->running);
  ASSERT_EQ(app_->batch->runs.size(), 3u);
  EXPECT_EQ(app_->batch->runs[0]->status, RunStatus::kPending);
  // Enter again while running starts nothing.
  EXPECT_FALSE(key("enter"));

  // The line is edited meanwhile; the run still records what it ran.
  (void)key("backspace");
  type("xyz");
  now_ = at(2'500ms);
  done(1, "ok", 850ms, "up 1 day\n");
  EXPECT_EQ(app_->batch->runs[1]->status, RunStatus::kOk);
  EXPECT_TRUE(app_->batch->running);
  done(7, "ok", 1ms, "");  // not a row: ignored
  done(0, "", 0ns, "", base::Error("ssh 10.1.1.1:22: connection refused"));
  EXPECT_EQ(app_->batch->runs[0]->status, RunStatus::kError);
  done(2, "timeout", 20s, "partial", base::Error("timed out after 20s"));
  EXPECT_FALSE(app_->batch->running);
  EXPECT_EQ(app_->toast.text, "batch finished · 1 ok · 2 failed · 2.5s");
  EXPECT_EQ(app_->toast.kind, ToastKind::Warn);

  const auto hist = store_->History();
  ASSERT_EQ(hist.size(), 3u);
  for (const auto& e : hist) {
    EXPECT_EQ(e.Source, "batch");
    EXPECT_EQ(e.Command, "uptime q");
  }
  EXPECT_EQ(hist[0].Device, "charlie");
  EXPECT_EQ(hist[0].Status, "timeout");
  EXPECT_EQ(hist[0].DurationMS, 20000);
  EXPECT_EQ(hist[1].Device, "alpha");
  EXPECT_EQ(hist[1].Status, "error");
  EXPECT_EQ(hist[2].Host, "10.1.1.2:22");
  EXPECT_EQ(hist[2].Output, "up 1 day\n");

  // Results: the error under the output, the rows' durations.
  (void)key("tab");  // command line -> results
  EXPECT_EQ(app_->batch->focus, 2);
  std::string v = batchView(*app_, *app_->batch, 96, 38);
  EXPECT_NE(v.find("connection refused"), std::string::npos);
  EXPECT_NE(v.find("850ms"), std::string::npos);
  (void)key("pgdown");
  EXPECT_EQ(app_->batch->scroll, 0);
  (void)key("j");
  (void)key("j");
  (void)key("j");
  EXPECT_EQ(app_->batch->runCursor, 2);

  // All ok: the finish toast is "ok".
  (void)key("esc");
  (void)key("n");
  (void)key(" ");
  (void)key("enter");
  now_ = at(4'000ms);
  done(0, "ok", 10ms, "");
  EXPECT_EQ(app_->toast.text, "batch finished · 1 ok · 0 failed · 1.5s");
  EXPECT_EQ(app_->toast.kind, ToastKind::OK);
}

TEST_F(Batch, ResultsKeepTheCursorsRowAndItsNewestOutputInView) {
  auto output = [](const std::string& name, int lines) {
    std::string out;
    for (int i = 1; i <= lines; ++i) out += name + " line " + std::to_string(i) + "\n";
    return out;
  };
  // Three rows and a long output: its last line is drawn, not cut off the box.
  (void)key("a");
  (void)key("tab");
  type("show log");
  (void)key("enter");
  for (int i = 0; i < 3; ++i) done(i, "ok", 10ms, output(app_->batch->runs[static_cast<size_t>(i)]->dev.Name, 40));
  std::string v = batchView(*app_, *app_->batch, 96, 38);
  EXPECT_NE(v.find("alpha line 40"), std::string::npos) << v;

  // Thirty rows: the cursor's row and its output's last line are drawn.
  for (int i = 0; i < 27; ++i) addDevice(testkit::device("dev-" + std::to_string(10 + i), {.host = "10.2.0.1"}));
  refreshData(*app_);
  (void)key("esc");
  (void)key("a");
  (void)key("enter");
  ASSERT_EQ(app_->batch->runs.size(), 30u);
  for (int i = 0; i < 30; ++i) done(i, "ok", 10ms, output(app_->batch->runs[static_cast<size_t>(i)]->dev.Name, 12));
  (void)key("tab");
  (void)key("tab");
  ASSERT_EQ(app_->batch->focus, 2);
  for (int i = 0; i < 20; ++i) (void)key("j");
  const std::string name = app_->batch->runs[20]->dev.Name;
  v = batchView(*app_, *app_->batch, 96, 38);
  EXPECT_NE(v.find("▸ " + name), std::string::npos) << v;
  EXPECT_NE(v.find(name + " line 12"), std::string::npos) << v;
  // The first rows give way: alpha is left in the Targets box only.
  EXPECT_EQ(v.find("alpha", v.find("alpha") + 1), std::string::npos) << v;
}

TEST_F(Batch, OutputIsPlainTextAndTheReportIsSaved) {
  (void)key("tab");
  (void)key("tab");
  Cmd c = key("ctrl+s");
  EXPECT_FALSE(c);
  EXPECT_EQ(app_->toast.text, "nothing to save yet");
  (void)key("esc");
  (void)key(" ");
  (void)key("tab");
  type("show log");
  (void)key("enter");
  done(0, "ok", 1500ms, "\x1b[2J\x1b[31mred\x1b[0m\r\ngone\x07\n");
  const std::string v = batchView(*app_, *app_->batch, 96, 38);
  EXPECT_EQ(v.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(v.find('\x07'), std::string::npos);
  EXPECT_NE(v.find("red"), std::string::npos);

  (void)key("tab");
  c = key("ctrl+s");
  ASSERT_EQ(c.jobs().size(), 1u);
  std::stop_source stop;
  MsgPtr m = c.jobs()[0](stop.get_token());
  ASSERT_TRUE(m);
  (void)app_->Update(*m);
  const std::string name = "logs/batch-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + ".log";
  EXPECT_EQ(app_->toast.text, "saved " + dir_.Path(name));
  auto body = dir_.Read(name);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("\ncommand: show log\n\n=== alpha (10.1.1.1:22) · ok · 1.5s\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir_.Path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Saved again in the same second: a second file beside the first.
  c = key("ctrl+s");
  m = c.jobs()[0](stop.get_token());
  (void)app_->Update(*m);
  EXPECT_EQ(app_->toast.text, "saved " + dir_.Path("logs/batch-" + base::FormatLocal(now_, "%Y%m%d-%H%M%S") + "-2.log"));
}

// Client-side TCP connections to port that this process holds, each asked
// on its own descriptor: the kernel's table of every process's connections
// is read in pieces while it changes, and lists a connection twice when a
// busy machine adds and drops many meanwhile. Only a socket listed before
// the asking and still the same then is counted, so all the counted ones
// were open at once.
int connectionsTo(int port) {
  std::vector<std::pair<int, ino_t>> listed;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(it->path(), lec).string();
    if (lec || target.rfind("socket:[", 0) != 0) continue;
    listed.emplace_back(std::atoi(it->path().filename().c_str()),
                        static_cast<ino_t>(std::strtoull(target.c_str() + 8, nullptr, 10)));
  }
  int n = 0;
  for (const auto& [fd, ino] : listed) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_ino != ino) continue;  // closed, or another one since
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 && info.tcpi_state == TCP_ESTABLISHED) ++n;
  }
  return n;
}

// A run's device jobs on a pool, as the program runs them, while the
// established connections to the server are counted.
class BatchOverSSH : public testkit::ModelTest {
 protected:
  void SetUp() override {
    auto s = trel::testing::Sshd::Shared();
    ASSERT_TRUE(s.ok()) << s.error().text();
    sshd_ = *s;
    ASSERT_NO_FATAL_FAILURE(openStore());
    build({.clock = base::Now, .steady = base::Clock::now});
    app_->screen = ScreenID::Batch;
  }
  void devices(int n, int concurrency, int timeoutSec) {
    ASSERT_TRUE(store_->SetSettings([&](config::Settings& s) {
                  s.Concurrency = concurrency;
                  s.TimeoutSec = timeoutSec;
                }).ok());
    for (int i = 0; i < n; ++i) {
      config::Device d = sshd_->PasswordDevice();
      d.Name = "srv-" + std::to_string(10 + i);
      ASSERT_TRUE(store_->UpsertDevice(d).ok());
    }
  }
  Cmd start(const std::string& command) {
    (void)app_->Update(Msg{KeyMsg{"a", "a", false, false}});
    (void)app_->Update(Msg{KeyMsg{"tab", "", false, false}});
    app_->batch->command.Set(command);
    return app_->Update(Msg{KeyMsg{"enter", "", false, false}});
  }
  // Runs the jobs on a pool as the program does, the gate in its queue;
  // counts connections until they all end, or stops the pool after
  // stopAfter. Each job's message is kept, also one made after the stop.
  void runJobs(Cmd& c, std::chrono::milliseconds stopAfter = {}) {
    auto pool = JobPool::Start(8, [](MsgPtr) {});
    ASSERT_TRUE(pool.ok());
    for (size_t i = 0; i < c.jobs().size(); ++i) {
      (*pool)->run(
          [this, job = c.jobs()[i]](std::stop_token st) {
            const int now = ++inside_;
            raise(mostInside_, now);
            // Here the job holds its place without a connection: the one
            // that held the place before has closed its own.
            raise(mostBeside_, connectionsTo(sshd_->Port()));
            MsgPtr m = job(st);
            // The job has reported and still holds its place: its
            // connection is already closed.
            raise(mostBeside_, connectionsTo(sshd_->Port()));
            --inside_;
            std::lock_guard lock(mu_);
            if (m) msgs_.push_back(m);
            return m;
          },
          c.gates().at(i));
    }
    const auto t0 = std::chrono::steady_clock::now();
    while ((*pool)->pending() > 0) {
      peak_ = std::max(peak_, connectionsTo(sshd_->Port()));
      if (stopAfter.count() > 0 && std::chrono::steady_clock::now() - t0 > stopAfter) {
        stoppedAt_ = std::chrono::steady_clock::now();
        EXPECT_TRUE((*pool)->stop(10s));
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    endedAt_ = std::chrono::steady_clock::now();
  }

  static void raise(std::atomic<int>& most, int now) {
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
  }

  trel::testing::Sshd* sshd_ = nullptr;
  std::mutex mu_;
  std::vector<MsgPtr> msgs_;
  int peak_ = 0;
  std::atomic<int> inside_{0}, mostInside_{0};
  // The most connections seen by a job in its place while it had none.
  std::atomic<int> mostBeside_{0};
  std::chrono::steady_clock::time_point stoppedAt_, endedAt_;
};

TEST_F(BatchOverSSH, NeverMoreConnectionsThanConcurrency) {
  devices(6, 2, 20);
  // Each run holds its connection a whole second, so that even a starved
  // look at the sockets sees both places in use at once.
  Cmd c = start("sleep 1; echo done");
  ASSERT_EQ(c.jobs().size(), 6u);
  runJobs(c);
  EXPECT_LE(mostInside_.load(), 2) << "the gate let more jobs run at once than it has places";
  EXPECT_GE(peak_, 2);  // the two places were really used at once
  ASSERT_EQ(msgs_.size(), 6u);
  for (auto& m : msgs_) (void)app_->Update(*m);
  for (const auto& r : app_->batch->runs) EXPECT_EQ(r->status, RunStatus::kOk) << r->dev.Name << ": " << r->err;
  EXPECT_EQ(app_->toast.text.rfind("batch finished · 6 ok · 0 failed · ", 0), 0u) << app_->toast.text;
}

// A place is given back only once its connection is closed: the kernel
// never shows more connections than places, nor a job in its place without
// a connection more than the other places' ones.
TEST_F(BatchOverSSH, NoConnectionOutlivesItsPlace) {
  devices(6, 2, 20);
  Cmd c = start("sleep 0.4; echo done");
  ASSERT_EQ(c.jobs().size(), 6u);
  runJobs(c);
  ASSERT_EQ(msgs_.size(), 6u);
  EXPECT_LE(peak_, 2);
  EXPECT_LE(mostBeside_.load(), 1) << "a job that had reported, or the one before it in its place, still held its connection";
}

TEST_F(BatchOverSSH, StopEndsRunningAndWaitingJobsAtOnce) {
  devices(4, 2, 600);
  Cmd c = start("sleep 600");
  runJobs(c, 1500ms);
  EXPECT_LT(endedAt_ - stoppedAt_, 1min) << "far from the command's 10 min: the jobs were stopped, not waited for";
  EXPECT_LE(peak_, 2);
  // The two that ran report their stop; the two still waiting report nothing.
  std::lock_guard lock(mu_);
  EXPECT_EQ(msgs_.size(), 2u);
  for (auto& m : msgs_) {
    const auto& d = *messageOf<BatchDoneMsg>(*m);
    ASSERT_TRUE(d.err);
    EXPECT_EQ(d.err->kind(), base::ErrorKind::kCanceled) << d.err->text();
  }
}

}  // namespace
}  // namespace trel::tui
