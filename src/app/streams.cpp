#include "app/streams.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "sshx/local.hpp"
#include "sshx/reaped.hpp"
#include "sshx/session.hpp"
#include "app/context.hpp"

namespace trel::tui {

namespace {

// Writes waiting for the device beyond this mean it has stopped reading.
constexpr size_t kMaxQueuedWrites = 256;

std::thread startThread(std::function<void()> run) { return std::thread(std::move(run)); }
std::atomic<WriterStart> g_writerStart{startThread};

// A session that opened: handed to the loop, or closed at once when the
// interface is ending, so no one is left holding it.
MsgPtr opened(StreamID id, const config::Device& dev, std::unique_ptr<sshx::Session> sess,
              const std::stop_token& stop) {
  if (stop.stop_requested()) {
    (void)sess->Close();
    return nullptr;
  }
  // Whoever lets go of it last, its end (a close, joined threads) runs on
  // the ending thread.
  return makeMsg(StreamOpenedMsg{id, dev, sshx::Reaped(std::move(sess)), std::nullopt});
}

}  // namespace

struct QueuedSession::Impl {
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

QueuedSession::QueuedSession(std::shared_ptr<sshx::Session> inner)
    : inner_(std::move(inner)), impl_(std::make_shared<Impl>()) {
  impl_->worker = g_writerStart.load()([impl = impl_.get(), inner = inner_.get()] {
    (void)pthread_setname_np(pthread_self(), "trel-sess-wr");
    impl->run(*inner);
  });
}

WriterStart setWriterStart(WriterStart start) { return g_writerStart.exchange(start != nullptr ? start : startThread); }

QueuedSession::~QueuedSession() {
  // Closing the session ends a write the device never took.
  (void)Close();
  if (impl_->closer.joinable()) {
    impl_->closer.join();
  } else {
    (void)inner_->Close();
  }
  if (impl_->worker.joinable()) impl_->worker.join();
}

base::Status QueuedSession::Close() {
  impl_->stop();
  std::call_once(impl_->closeOnce, [this] {
    try {
      impl_->closer = std::thread([inner = inner_] {
        (void)pthread_setname_np(pthread_self(), "trel-sess-close");
        (void)inner->Close();
      });
    } catch (const std::system_error&) {
      // No thread for it now: the destructor, which runs on a worker, closes it.
    }
  });
  return base::Status::Ok();
}

base::Status QueuedSession::Resize(int cols, int rows) { return impl_->put(Impl::Size{cols, rows}); }
base::Status QueuedSession::Send(std::string_view text) { return impl_->put(Impl::Text{std::string(text)}); }
base::Status QueuedSession::SendBytes(std::string_view bytes) { return impl_->put(Impl::Bytes{std::string(bytes)}); }

Cmd linePump(std::shared_ptr<sshx::Session> sess, StreamID id) {
  Cmd::Pump p;
  p.arm = [sess](std::function<void()> wake) { sess->Lines().SetWake(std::move(wake)); };
  p.take = [sess, id]() -> MsgPtr {
    base::Chan<sshx::Line>& q = sess->Lines();
    std::vector<sshx::Line> lines;
    // Room for a whole burst: the storage goes to the session for its next one.
    lines.reserve(kPumpBatch);
    if (q.TryRecvSome(lines, kPumpBatch) == 0) {
      if (q.Drained()) return makeMsg(StreamClosedMsg{id, std::nullopt});
      return nullptr;
    }
    return makeMsg(StreamLinesMsg{id, std::move(lines)});
  };
  p.last = [](const Msg& m) { return std::holds_alternative<StreamClosedMsg>(m.v); };
  return Cmd::Read(std::move(p));
}

std::pair<int, int> deviceOpenSize(const Context& c) { return {std::max(paneWidth(c), 40), paneHeight(c)}; }

std::pair<int, int> shellSize(const Context& c) {
  const int pw = paneWidth(c), ph = paneHeight(c);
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

StreamOpen openStream(Context& c, const config::Device& dev) {
  const StreamID id = c.newStreamID();
  sshx::Options opts = sshx::DefaultOptions();
  opts.Pty = true;
  opts.DialTimout = std::chrono::seconds(12);
  std::tie(opts.Cols, opts.Rows) = deviceOpenSize(c);
  return {id, Cmd::Run([id, dev, opts](std::stop_token stop) -> MsgPtr {
    auto r = sshx::Open(dev, opts, stop);
    if (!r.ok()) {
      if (stop.stop_requested()) return nullptr;  // the interface is ending
      return makeMsg(StreamOpenedMsg{id, dev, nullptr, r.error()});
    }
    return opened(id, dev, std::move(*r), stop);
  })};
}

StreamOpen openLocalStream(Context& c) {
  const StreamID id = c.newStreamID();
  sshx::LocalOptions opts;
  std::tie(opts.Cols, opts.Rows) = shellSize(c);
  const config::Device dev = localDevice();
  opts.Title = dev.Name;
  return {id, Cmd::Run([id, dev, opts](std::stop_token stop) -> MsgPtr {
    auto r = sshx::OpenLocal(opts);
    if (!r.ok()) return makeMsg(StreamOpenedMsg{id, dev, nullptr, r.error()});
    return opened(id, dev, std::move(*r), stop);
  })};
}

void resizeStreams(Context& c) {
  const auto [cols, rows] = shellSize(c);
  for (const auto& [id, st] : c.openStreams()) {
    if (st->sess) (void)st->sess->Resize(cols, rows);
  }
}

void closeStream(Context& c, StreamID id) {
  if (auto st = c.findStream(id); st && st->sess) (void)st->sess->Close();
}

void closeStreams(Context& c) {
  for (const auto& [id, st] : c.openStreams()) {
    if (st->sess) (void)st->sess->Close();
  }
}

}  // namespace trel::tui
