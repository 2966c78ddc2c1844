#include "app/streams.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "sshx/local.hpp"
#include "sshx/session.hpp"
#include "root/app.hpp"
#include "root/layout.hpp"

namespace trel::tui {

namespace {

// Writes waiting for the device beyond this mean it has stopped reading.
constexpr size_t kMaxQueuedWrites = 256;

std::shared_ptr<stream> findStream(const App& app, streamID id) {
  auto it = app.streams.find(id);
  return it == app.streams.end() ? nullptr : it->second;
}

}  // namespace

struct queuedSession::Impl {
  struct Text {
    std::string s;
  };
  struct Bytes {
    std::string s;
  };
  struct Size {
    int cols, rows;
  };
  using Op = std::variant<Text, Bytes, Size>;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Op> q;
  bool closed = false;
  std::optional<base::Error> failed;
  std::thread worker;

  base::Status put(Op op) {
    std::lock_guard lk(mu);
    if (failed) return *failed;
    if (closed) return base::Error("session closed", base::ErrorKind::kClosed);
    if (q.size() >= kMaxQueuedWrites) return base::Error("the device is not reading");
    q.push_back(std::move(op));
    cv.notify_one();
    return base::Status::Ok();
  }

  void run(sshx::Session& inner) {
    for (;;) {
      Op op;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return closed || !q.empty(); });
        if (closed) return;
        op = std::move(q.front());
        q.pop_front();
      }
      base::Status st = std::visit(
          [&](auto& o) -> base::Status {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, Text>) return inner.Send(o.s);
            if constexpr (std::is_same_v<T, Bytes>) return inner.SendBytes(o.s);
            if constexpr (std::is_same_v<T, Size>) {
              (void)inner.Resize(o.cols, o.rows);  // a failed resize leaves the old size
              return base::Status::Ok();
            }
          },
          op);
      if (!st.ok()) {
        std::lock_guard lk(mu);
        failed = st.error();
        q.clear();
        return;
      }
    }
  }

  void stop() {
    std::lock_guard lk(mu);
    closed = true;
    q.clear();
    cv.notify_all();
  }

  // The close itself may wait for a peer that does not read (an SSH
  // goodbye, a write to be cut): it runs on a thread of its own, once.
  std::once_flag closeOnce;
  std::thread closer;
};

queuedSession::queuedSession(std::shared_ptr<sshx::Session> inner)
    : inner_(std::move(inner)), impl_(std::make_shared<Impl>()) {
  impl_->worker = std::thread([impl = impl_.get(), inner = inner_.get()] { impl->run(*inner); });
}

queuedSession::~queuedSession() {
  // Closing the session ends a write the device never took.
  (void)Close();
  if (impl_->closer.joinable()) {
    impl_->closer.join();
  } else {
    (void)inner_->Close();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
}

base::Status queuedSession::Close() {
  impl_->stop();
  std::call_once(impl_->closeOnce, [this] {
    try {
      impl_->closer = std::thread([inner = inner_] { (void)inner->Close(); });
    } catch (const std::system_error&) {
      // No thread for it now: the destructor, which runs on a worker, closes it.
    }
  });
  return base::Status::Ok();
}

base::Status queuedSession::Resize(int cols, int rows) { return impl_->put(Impl::Size{cols, rows}); }
base::Status queuedSession::Send(std::string_view text) { return impl_->put(Impl::Text{std::string(text)}); }
base::Status queuedSession::SendBytes(std::string_view bytes) { return impl_->put(Impl::Bytes{std::string(bytes)}); }

Cmd linePump(std::shared_ptr<sshx::Session> sess, streamID id) {
  Cmd::Pump p;
  p.arm = [sess](std::function<void()> wake) { sess->Lines().SetWake(std::move(wake)); };
  p.take = [sess, id]() -> MsgPtr {
    base::Chan<sshx::Line>& q = sess->Lines();
    std::vector<sshx::Line> lines;
    lines.reserve(std::min(q.Size(), kPumpBatch));
    if (q.TryRecvSome(lines, kPumpBatch) == 0) {
      if (q.Drained()) return makeMsg(streamClosedMsg{id, std::nullopt});
      return nullptr;
    }
    return makeMsg(streamLinesMsg{id, std::move(lines)});
  };
  return Cmd::Read(std::move(p));
}

std::pair<int, int> deviceOpenSize(const App& app) { return {std::max(paneWidth(app), 40), paneHeight(app)}; }

std::pair<int, int> shellSize(const App& app) {
  const int pw = paneWidth(app), ph = paneHeight(app);
  return {pw < 40 ? 36 : pw - 4, ph < 10 ? 6 : ph - 4};
}

config::Device localDevice() {
  config::Device d;
  d.Name = "local shell";
  d.Host = "localhost";
  d.Type = "server";
  d.Protocol = "ssh";
  return d;
}

streamOpen openStream(App& app, const config::Device& dev) {
  const streamID id = ++app.nextID;
  sshx::Options opts = sshx::DefaultOptions();
  opts.Pty = true;
  opts.DialTimout = std::chrono::seconds(12);
  std::tie(opts.Cols, opts.Rows) = deviceOpenSize(app);
  return {id, Cmd::Run([id, dev, opts](std::stop_token stop) -> MsgPtr {
    auto r = sshx::Open(dev, opts, stop);
    if (!r.ok()) {
      if (stop.stop_requested()) return nullptr;  // the interface is ending
      return makeMsg(streamOpenedMsg{id, dev, nullptr, r.error()});
    }
    std::shared_ptr<sshx::Session> sess(std::move(*r));
    if (stop.stop_requested()) {
      (void)sess->Close();
      return nullptr;
    }
    return makeMsg(streamOpenedMsg{id, dev, std::move(sess), std::nullopt});
  })};
}

streamOpen openLocalStream(App& app) {
  const streamID id = ++app.nextID;
  sshx::LocalOptions opts;
  std::tie(opts.Cols, opts.Rows) = shellSize(app);
  const config::Device dev = localDevice();
  opts.Title = dev.Name;
  return {id, Cmd::Run([id, dev, opts](std::stop_token stop) -> MsgPtr {
    auto r = sshx::OpenLocal(opts);
    if (!r.ok()) return makeMsg(streamOpenedMsg{id, dev, nullptr, r.error()});
    std::shared_ptr<sshx::Session> sess(std::move(*r));
    if (stop.stop_requested()) {
      (void)sess->Close();
      return nullptr;
    }
    return makeMsg(streamOpenedMsg{id, dev, std::move(sess), std::nullopt});
  })};
}

Cmd connectDevice(App& app, const config::Device& dev) {
  const int lines = std::max(1, app.store.GetSettings().BufferLines);
  if (app.sess) {
    // The stream still attached is closed and let go first, so nothing of
    // it reaches the screen now showing the new device.
    if (auto st = findStream(app, app.sess->attached)) {
      st->owner = nullptr;
      if (st->sess) (void)st->sess->Close();
    }
    reset(*app.sess, dev);
  } else {
    app.sess = newSessionScreen(dev, lines);
  }
  setScreen(app, screenID::Terminal);
  streamOpen open = openStream(app, dev);
  app.sess->pendingID = open.id;
  return std::move(open.cmd);
}

Cmd openShell(App& app) {
  const config::Device dev = localDevice();
  const std::string ph = "command — runs on this machine";
  if (app.shell) {
    if (app.shell->state == SessionState::kClosed || app.shell->state == SessionState::kError) {
      reset(*app.shell, dev);
      app.shell->local = true;
      app.shell->placeholder = ph;
      app.shell->in.placeholder = ph;
    }
  } else {
    app.shell = newSessionScreen(dev, std::max(1, app.store.GetSettings().BufferLines));
    app.shell->local = true;
    app.shell->placeholder = ph;
    app.shell->in.placeholder = ph;
  }
  setScreen(app, screenID::Shell);
  // One shell at a time: none while one is attached or still opening.
  if (app.shell->attached != 0 || app.shell->pendingID != 0) return {};
  const int pw = paneWidth(app);
  app.shell->banner = bannerRows(app, pw < 40 ? 32 : pw - 8);
  streamOpen open = openLocalStream(app);
  app.shell->pendingID = open.id;
  return std::move(open.cmd);
}

Cmd streamOpened(App& app, const streamOpenedMsg& m) {
  sessionScreen* owner = nullptr;
  if (app.sess && app.sess->pendingID == m.id) {
    owner = app.sess.get();
  } else if (app.shell && app.shell->pendingID == m.id) {
    owner = app.shell.get();
  }
  if (m.err || !m.sess) {
    if (owner != nullptr) {
      owner->state = SessionState::kError;
      owner->errMsg = m.err ? m.err->text() : std::string("no session");
      owner->pendingID = 0;
    }
    return {};
  }
  auto st = std::make_shared<stream>();
  st->id = m.id;
  st->dev = m.dev;
  try {
    st->sess = std::make_shared<queuedSession>(m.sess);
  } catch (const std::system_error& e) {
    // No thread for its writes: the session cannot be used. It is closed
    // on a worker, and the screen says why.
    if (owner != nullptr) {
      owner->state = SessionState::kError;
      owner->errMsg = std::string("cannot start the session's writer: ") + e.what();
      owner->pendingID = 0;
    }
    app.setToast(std::string("cannot start the session's writer: ") + e.what(), toastKind::Err);
    return Cmd::Run([sess = m.sess](std::stop_token) -> MsgPtr {
      (void)sess->Close();
      return nullptr;
    });
  }
  st->owner = owner;
  app.streams[m.id] = st;
  if (owner != nullptr) {
    attach(*owner, *st, app.now());
  } else {
    // Nobody waits for it any more (left while connecting, or a newer open
    // took its place): it is closed at once and its pump sees the end.
    (void)st->sess->Close();
  }
  return linePump(st->sess, m.id);
}

Cmd streamLines(App& app, const streamLinesMsg& m) {
  auto st = findStream(app, m.id);
  if (!st) return {};
  Cmd c;
  if (st->owner != nullptr && st->owner->attached == m.id) c = appendLines(app, *st->owner, m.lines);
  return Cmd::Batch({std::move(c), linePump(st->sess, m.id)});
}

Cmd streamClosed(App& app, const streamClosedMsg& m) {
  auto st = findStream(app, m.id);
  if (!st) return {};
  st->closed = true;
  st->err = st->sess ? st->sess->Err() : std::nullopt;
  Cmd c;
  if (st->owner != nullptr && st->owner->attached == m.id) c = detached(app, *st->owner, st->err);
  app.streams.erase(m.id);
  // The session's end joins its writer and its close, which may still wait
  // for the peer: the last reference goes on a worker, not here.
  Cmd let = Cmd::Run([sess = std::move(st->sess)](std::stop_token) mutable -> MsgPtr {
    sess.reset();
    return nullptr;
  });
  return Cmd::Batch({std::move(c), std::move(let)});
}

void resizeStreams(App& app) {
  const auto [cols, rows] = shellSize(app);
  for (auto& [id, st] : app.streams) {
    if (st->sess) (void)st->sess->Resize(cols, rows);
  }
}

void closeStream(App& app, streamID id) {
  if (auto st = findStream(app, id); st && st->sess) (void)st->sess->Close();
}

void closeStreams(App& app) {
  for (auto& [id, st] : app.streams) {
    if (st->sess) (void)st->sess->Close();
  }
}

}  // namespace trel::tui
