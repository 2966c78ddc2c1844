#include "app/program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/fd.hpp"
#include "term/input.hpp"
#include "term/loop.hpp"
#include "term/render.hpp"
#include "term/terminal.hpp"
#include "app/msg.hpp"
#include "app/pool.hpp"
#include "app/schedule.hpp"

namespace trel::tui {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long quitting waits, the screen still up, for the saves still queued:
// they end in milliseconds unless another process holds the configuration
// directory's lock, and then the wait goes on after the terminal is given
// back, saying why.
constexpr auto kSaveGrace = std::chrono::milliseconds(500);
// How often the idle saving worker looks for what other processes saved
// when the directory cannot be watched.
constexpr auto kStoreRefresh = std::chrono::seconds(1);

// Messages from workers, taken on the loop; each post wakes it. It wakes
// the loop through a descriptor of its own for the waker's eventfd, after
// letting go of its lock: a loop woken while the poster still held it (the
// poster preempted by the loop it woke, on a busy machine) went to sleep
// again at once on that lock. A worker left running past the end still
// writes to a descriptor of its own, which nobody reads any more.
class Inbox {
 public:
  explicit Inbox(const term::Waker& waker) : wake_(::fcntl(waker.fd(), F_DUPFD_CLOEXEC, 0)) {}
  [[nodiscard]] bool ok() const { return wake_.valid(); }
  // Does nothing once closed.
  void post(MsgPtr m) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
      q_.push_back(std::move(m));
    }
    wake();
  }
  // Wakes the loop without a message (a pump has something).
  void nudge() {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
    }
    wake();
  }
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    q_.clear();
  }
  std::deque<MsgPtr> take() {
    std::lock_guard lk(mu_);
    return std::exchange(q_, {});
  }

 private:
  void wake() {
    const uint64_t one = 1;
    // EAGAIN means the counter is full: the loop is woken anyway.
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  base::UniqueFd wake_;
  std::mutex mu_;
  std::deque<MsgPtr> q_;
  bool closed_ = false;
};

// The saving worker: jobs one after another in the order given. When idle
// it takes in what other processes saved into the store, so that the loop,
// which only reads the store's memory, shows their changes; a changed
// document wakes the loop for a frame. It sleeps until a job comes or the
// data file is replaced, created or written, so an idle interface never
// wakes it, not even while it appends samples to a metrics log or lines to
// a session log in the same directory; where the directory cannot be
// watched it looks once a second. Its destructor lets the queued saves finish, so a change
// made just before quitting is not lost.
class Saver {
 public:
  Saver(std::shared_ptr<Inbox> inbox, config::Store& store)
      : inbox_(std::move(inbox)), store_(&store), watch_(openWatch()),
        t_([this](std::stop_token st) { loop(st); }) {
    // Named so that what wakes an idle interface can be told per thread.
    (void)pthread_setname_np(t_.native_handle(), "trel-saver");
  }
  ~Saver() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    wake_.Wake();
    t_.join();
  }
  void run(Cmd::Job job) {
    {
      std::lock_guard lk(mu_);
      q_.push_back(std::move(job));
    }
    wake_.Wake();
  }
  // Waits until every job given has ended, or until the deadline; true when
  // none is left.
  bool waitIdle(std::optional<SteadyClock::time_point> until) {
    std::unique_lock lk(mu_);
    auto idle = [&] { return q_.empty() && !busy_; };
    if (!until) {
      idle_cv_.wait(lk, idle);
      return true;
    }
    return idle_cv_.wait_until(lk, *until, idle);
  }

 private:
  // Two watches: the directory's for the data file renamed into place or
  // created, and the data file's own for it written where it is. The
  // directory's sees no file written, so the logs beside the data file wake
  // nobody. Invalid when the system refuses the directory's.
  base::UniqueFd openWatch() {
    base::UniqueFd fd(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (!fd.valid()) return fd;
    dirWatch_ = ::inotify_add_watch(fd.get(), store_->Dir().c_str(),
                                    IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (dirWatch_ < 0) {
      fd.reset();
      return fd;
    }
    watchFile(fd.get());
    return fd;
  }

  // Watches the file now at the data file's path (none yet: nothing to
  // watch until one is renamed or created there). Added before the refresh
  // that follows, so a write that ends after that read is seen.
  void watchFile(int fd) { (void)::inotify_add_watch(fd, store_->DataFile().c_str(), IN_CLOSE_WRITE); }

  // Reads the watch's events: true when one is about the data file. The
  // directory gone or moved ends the watch (the worker looks once a second
  // from then on).
  bool dataChanged(const std::string& name) {
    alignas(struct inotify_event) char buf[4096];
    bool hit = false;
    bool replaced = false;
    for (;;) {
      const ssize_t n = ::read(watch_.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + off);
        off += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        if ((ev->mask & IN_Q_OVERFLOW) != 0) {
          hit = replaced = true;
        } else if (ev->wd == dirWatch_) {
          if ((ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            hit = true;
            watch_.reset();
          } else if (ev->len > 0 && name == ev->name) {
            hit = replaced = true;
          }
        } else if ((ev->mask & IN_CLOSE_WRITE) != 0) {
          // Written in place (a file replaced since keeps its watch
          // until it goes, and a look too many costs a stat).
          hit = true;
        }
      }
      if (!watch_.valid()) break;
    }
    if (replaced && watch_.valid()) watchFile(watch_.get());
    return hit;
  }

  void loop(std::stop_token st) {
    const std::string dataName = baseName(store_->DataFile());
    for (;;) {
      Cmd::Job job;
      {
        std::lock_guard lk(mu_);
        if (!q_.empty()) {
          job = std::move(q_.front());
          q_.pop_front();
          busy_ = true;
        } else if (closing_) {
          return;
        }
      }
      if (job) {
        if (MsgPtr m = job(st)) inbox_->post(std::move(m));
        {
          std::lock_guard lk(mu_);
          busy_ = false;
        }
        idle_cv_.notify_all();
        continue;
      }
      // A job given meanwhile has left the waker set: the wait returns at once.
      struct pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {watch_.get(), POLLIN, 0}};
      const nfds_t n = watch_.valid() ? 2 : 1;
      const int timeout = watch_.valid() && wake_.ok() ? -1 : static_cast<int>(kStoreRefreshMs);
      const int r = ::poll(fds, n, timeout);
      if (r < 0) {
        if (errno == EINTR) continue;
        // Not expected with valid descriptors: look once a second instead.
        watch_.reset();
        ::poll(nullptr, 0, static_cast<int>(kStoreRefreshMs));
        refresh();
        continue;
      }
      if ((fds[0].revents & POLLIN) != 0) wake_.Drain();
      if (r == 0 || (n == 2 && (fds[1].revents & POLLIN) != 0 && dataChanged(dataName))) refresh();
    }
  }

  static std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  static constexpr long kStoreRefreshMs = std::chrono::milliseconds(kStoreRefresh).count();

  void refresh() {
    // An unreadable file keeps what is shown; the next save reports it.
    base::Result<bool> changed = store_->Refresh();
    if (changed.ok() && *changed) inbox_->post(nullptr);
  }

  std::shared_ptr<Inbox> inbox_;
  config::Store* store_;
  std::mutex mu_;
  std::condition_variable idle_cv_;
  std::deque<Cmd::Job> q_;
  bool busy_ = false;
  bool closing_ = false;
  term::Waker wake_;
  int dirWatch_ = -1;  // the directory's watch on watch_; the others are the data file's
  base::UniqueFd watch_;
  std::jthread t_;
};

// The error a save reported in its message, if it did: saves answer with
// an error toast or a settings message carrying the error.
std::optional<std::string> failureOf(const Msg& m) {
  if (const auto* t = std::get_if<ToastMsg>(&m.v); t != nullptr && t->kind == ToastKind::Err) return t->text;
  if (const auto* s = std::get_if<SettingsSavedMsg>(&m.v); s != nullptr && s->err) return s->err->text();
  return std::nullopt;
}

MsgPtr fromEvent(term::Event ev) {
  return std::visit([](auto&& e) { return makeMsg(std::move(e)); }, std::move(ev));
}

// A run of motion reports collapses to its last one: nothing is drawn per
// motion event.
std::vector<term::Event> coalesceMotion(std::vector<term::Event> evs) {
  std::vector<term::Event> out;
  out.reserve(evs.size());
  for (auto& ev : evs) {
    const auto* m = std::get_if<term::Mouse>(&ev);
    if (m != nullptr && m->action == term::Mouse::Action::Motion && !out.empty()) {
      if (const auto* prev = std::get_if<term::Mouse>(&out.back());
          prev != nullptr && prev->action == term::Mouse::Action::Motion) {
        out.back() = ev;
        continue;
      }
    }
    out.push_back(std::move(ev));
  }
  return out;
}

class Program {
 public:
  Program(Model& model, term::Terminal& term, term::Poller& poller, std::shared_ptr<Inbox> inbox, JobPool& pool,
          Saver& saver)
      : model_(model), term_(term), poller_(poller), inbox_(inbox), pool_(pool), saver_(saver) {}

  base::Status run() {
    exec(model_.Init());
    auto size = term_.Size();
    if (!size.ok()) return size.error();
    size_ = *size;
    dispatch(makeMsg(WindowSizeMsg{size_.width, size_.height}));
    if (auto st = draw(); !st.ok()) return st;
    while (!quit_) {
      auto ready = poller_.Wait(lookAgain_ ? std::optional(SteadyClock::now()) : nextDeadline());
      if (!ready.ok()) return ready.error();
      if (ready->terminate != 0) return base::Errorf("terminated by signal {}", sigabbrev(ready->terminate));
      const auto now = SteadyClock::now();
      if (ready->input) {
        auto bytes = poller_.ReadInput();
        if (!bytes.ok()) {
          if (bytes.error().Is(base::ErrorKind::kClosed)) return {};
          return bytes.error();
        }
        for (auto& ev : coalesceMotion(decoder_.Feed(*bytes, now))) dispatch(fromEvent(ev));
      }
      if (auto dl = decoder_.Deadline(); dl && *dl <= now) {
        for (auto& ev : decoder_.Expire(now)) dispatch(fromEvent(ev));
      }
      if (ready->resized) {
        if (auto sz = term_.Size(); sz.ok() && !(sz->width == size_.width && sz->height == size_.height)) {
          size_ = *sz;
          dispatch(makeMsg(WindowSizeMsg{size_.width, size_.height}));
        }
      }
      for (auto& m : inbox_->take()) {
        if (m) dispatch(std::move(m));
      }
      readPumps();
      fireTimers(SteadyClock::now());
      if (quit_) break;
      if (foreground_) {
        if (auto st = handOver(); !st.ok()) return st;
      }
      if (quit_) break;
      if (dirty_ && schedule_.mayDraw(SteadyClock::now())) {
        if (auto st = draw(); !st.ok()) return st;
      }
    }
    return {};
  }

  void shutdown() {
    // Open sessions end with the interface: their shells are hung up and
    // their connections closed; then every job is asked to stop and given a
    // moment to end. The pumps go before the sessions they read.
    for (auto& p : pumps_) p.p.arm({});
    pumps_.clear();
    spent_.clear();
    model_.CloseSessions();
    (void)pool_.stop(kStopGrace);
  }

  // Messages that came after the quit, never handed to the model.
  std::vector<MsgPtr>& unseen() { return unseen_; }

 private:
  // A pump the loop reads; ready is set by the source's hook.
  struct ArmedPump {
    Cmd::Pump p;
    std::shared_ptr<std::atomic<bool>> ready;
  };

  static std::string sigabbrev(int sig) {
    const char* name = sigabbrev_np(sig);
    return name != nullptr ? std::string("SIG") + name : std::to_string(sig);
  }

  void dispatch(MsgPtr m) {
    if (!m) return;
    if (quit_) {
      unseen_.push_back(std::move(m));
      return;
    }
    dirty_ = true;
    exec(model_.Update(*m));
  }

  void exec(Cmd cmd) {
    if (cmd.quits()) quit_ = true;
    if (cmd.foreground() && !quit_) foreground_ = std::move(cmd.foreground());
    auto& jobs = cmd.jobs();
    const auto& gates = cmd.gates();
    for (size_t i = 0; i < jobs.size(); ++i) pool_.run(std::move(jobs[i]), i < gates.size() ? gates[i] : nullptr);
    for (auto& j : cmd.serial()) saver_.run(std::move(j));
    for (auto& t : cmd.timers()) schedule_.arm(std::move(t), SteadyClock::now());
    for (auto& p : cmd.pumps()) arm(std::move(p));
  }

  void arm(Cmd::Pump p) {
    auto ready = std::make_shared<std::atomic<bool>>(false);
    // Runs on the sending thread under the source's lock: one wake per
    // round however many lines arrive.
    p.arm([ready, inbox = inbox_] {
      if (!ready->load(std::memory_order_relaxed) && !ready->exchange(true)) inbox->nudge();
    });
    pumps_.push_back(ArmedPump{std::move(p), std::move(ready)});
  }

  // One message at most from each pump that has something. A pump that
  // gave its message is done, unless it stays armed to its last one: then
  // it is looked at again before the loop sleeps, as more may be waiting
  // (its hook only speaks for what comes after a look).
  void readPumps() {
    std::vector<MsgPtr> got;
    lookAgain_ = false;
    for (auto it = pumps_.begin(); it != pumps_.end();) {
      if (!it->ready->exchange(false)) {
        ++it;
        continue;
      }
      MsgPtr m = it->p.take();
      if (!m) {
        ++it;
        continue;
      }
      if (it->p.last && !it->p.last(*m)) {
        it->ready->store(true);
        lookAgain_ = true;
        ++it;
      } else {
        it->p.arm({});
        spent_.push_back(std::move(*it));
        it = pumps_.erase(it);
      }
      got.push_back(std::move(m));
    }
    for (auto& m : got) dispatch(std::move(m));
  }

  void fireTimers(SteadyClock::time_point now) {
    for (auto& fire : schedule_.due(now)) dispatch(fire());
  }

  std::optional<SteadyClock::time_point> nextDeadline() const { return schedule_.next(dirty_ ? Frame::Waits : Frame::Drawn, decoder_.Deadline()); }

  // The terminal goes to the child and comes back whatever the child left
  // of it; the whole frame is drawn again after, at the size now in force.
  // A terminal that cannot be taken back ends the program, whatever the
  // child's end: drawing into a cooked terminal would only scramble the
  // shell's screen.
  base::Status handOver() {
    Cmd::Foreground fg = std::move(*foreground_);
    foreground_.reset();
    base::Status st = term_.RunForeground(fg.path, fg.env, fg.dir);
    std::optional<std::string> err;
    if (!st.ok()) err = st.error().text();
    if (auto back = term_.Reacquire(); !back.ok()) {
      return base::Error("cannot take the terminal back after the shell: " + back.error().text());
    }
    renderer_.Invalidate();
    dirty_ = true;
    if (auto sz = term_.Size(); sz.ok() && !(sz->width == size_.width && sz->height == size_.height)) {
      size_ = *sz;
      dispatch(makeMsg(WindowSizeMsg{size_.width, size_.height}));
    }
    if (fg.done) dispatch(fg.done(err));
    return {};
  }

  base::Status draw() {
    dirty_ = false;
    schedule_.drew(SteadyClock::now());
    const std::string bytes = renderer_.Render(model_.View(), size_.width, size_.height);
    if (!bytes.empty()) {
      if (auto st = term_.Write(bytes); !st.ok()) return st;
    }
    model_.FrameShown();
    releaseSpent();
    return {};
  }

  // Pumps that gave their message may hold the last reference to a session
  // or a tool's stream, whose end joins threads: they are let go on a
  // worker, a frame's worth at a time.
  void releaseSpent() {
    if (spent_.empty()) return;
    pool_.run([spent = std::make_shared<std::vector<ArmedPump>>(std::move(spent_))](std::stop_token) -> MsgPtr {
      spent->clear();
      return nullptr;
    });
    spent_.clear();
  }

  Model& model_;
  term::Terminal& term_;
  term::Poller& poller_;
  std::shared_ptr<Inbox> inbox_;
  JobPool& pool_;
  Saver& saver_;
  term::Decoder decoder_;
  term::Renderer renderer_;
  term::Resize size_;
  LoopSchedule schedule_;
  std::list<ArmedPump> pumps_;
  std::vector<ArmedPump> spent_;
  std::optional<Cmd::Foreground> foreground_;
  std::vector<MsgPtr> unseen_;
  bool dirty_ = false;
  bool quit_ = false;
  bool lookAgain_ = false;  // a pump that stays armed gave a message
};

}  // namespace

namespace {

// After the quit, the saves still waiting for another process's lock get
// the lock's own wait, and ctrl+c (or another ending signal) cuts it short:
// the waits then end at once, and each change not saved is reported with the
// rest. The poller still takes the signals, so none of them ends the program
// before that report.
void waitForSaves(Saver& saver, term::Poller& poller, config::Store& store) {
  const auto deadline = SteadyClock::now() + config::kDirLockWait;
  constexpr auto kLook = std::chrono::milliseconds(100);
  while (!saver.waitIdle(SteadyClock::now())) {
    const auto now = SteadyClock::now();
    if (now >= deadline) break;
    base::Result<term::Ready> r = poller.Wait(std::min(deadline, now + kLook));
    if (!r.ok() || r->terminate != 0) break;
    // Keys typed meanwhile go nowhere; a terminal gone ends the wait.
    if (r->input && !poller.ReadInput().ok()) break;
  }
  store.StopLockWaits();
  (void)saver.waitIdle(std::nullopt);
}

}  // namespace

base::Status RunProgram(Model& model, int in_fd, int out_fd) {
  if (isatty(in_fd) == 0) {
    return base::Error("the interactive interface needs a terminal: standard input is not one");
  }
  // Drawn into a file, the frames would be lost and the terminal left blank
  // while keys are read.
  if (isatty(out_fd) == 0) {
    return base::Error("the interactive interface needs a terminal: standard output is not one");
  }
  term::Waker waker;
  if (!waker.ok()) return base::Error::FromErrno("eventfd", errno);
  // The poller goes first: the threads started later inherit its signal mask.
  auto poller = term::Poller::Open(in_fd, waker);
  if (!poller.ok()) return poller.error();
  auto terminal = term::Terminal::Open(in_fd, out_fd);
  if (!terminal.ok()) return terminal.error();
  auto inbox = std::make_shared<Inbox>(waker);
  if (!inbox->ok()) return base::Error::FromErrno("dup eventfd", errno);
  auto pool = JobPool::Start(defaultPoolSize(), [inbox](MsgPtr m) { inbox->post(std::move(m)); });
  if (!pool.ok()) return pool.error();
  Saver saver(inbox, model.DataStore());
  base::Status st;
  std::vector<MsgPtr> unseen;
  {
    Program prog(model, **terminal, **poller, inbox, **pool, saver);
    st = prog.run();
    prog.shutdown();
    unseen = std::move(prog.unseen());
  }
  // A store write a job handed in after the quit (a power action's record, a
  // template run's entry) is made all the same: it joins the saves waited for.
  for (MsgPtr& m : inbox->take()) {
    if (m) unseen.push_back(std::move(m));
  }
  for (const MsgPtr& m : unseen) {
    if (const auto* save = std::get_if<SaveMsg>(&m->v); save != nullptr && save->write) {
      saver.run([write = save->write, &store = model.DataStore()](std::stop_token) { return write(store); });
    }
  }
  const bool saved = saver.waitIdle(SteadyClock::now() + kSaveGrace);
  terminal->reset();  // the terminal is given back before anything is printed
  if (!saved) {
    fmt::print(stderr,
               "saving changes: waiting for another process to release the lock on {} (ctrl+c quits without "
               "saving)\n",
               model.DataStore().Dir());
    std::fflush(stderr);
    waitForSaves(saver, **poller, model.DataStore());
  }
  poller->reset();
  // What the saves reported after the quit is said here: the model that
  // would have shown it is gone.
  for (MsgPtr& m : inbox->take()) {
    if (m) unseen.push_back(std::move(m));
  }
  inbox->close();
  for (const MsgPtr& m : unseen) {
    if (std::optional<std::string> failed = failureOf(*m)) fmt::print(stderr, "error: {}\n", *failed);
  }
  return st;
}

}  // namespace trel::tui
