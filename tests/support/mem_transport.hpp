// An in-memory transport for session tests: the test feeds the chunks a
// device would send and reads back what the session wrote.
//
//   auto mem = std::make_shared<trel::testing::MemState>();
//   auto s = sshx::openShell(dev, std::make_unique<trel::testing::MemTransport>(mem), "\r\n");
//   mem->Feed("Username: ");
//   mem->WaitWritten("admin\r\n");
//   mem->End();                       // the device closes the stream
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.hpp"
#include "sshx/shell.hpp"
#include "sshx/transport.hpp"

namespace trel::testing {

// What the test and the transport share; outlives the session.
struct MemState {
  // Queues a chunk for the session's reader.
  void Feed(std::string chunk) { in.Send(std::move(chunk)); }
  // Ends the stream cleanly after the queued chunks.
  void End() { in.Close(); }
  // Ends the stream with a read error after the queued chunks.
  void Fail(base::Error err) {
    {
      std::lock_guard lk(mu);
      failure = std::move(err);
    }
    in.Close();
  }
  std::string Written() {
    std::lock_guard lk(mu);
    return written;
  }
  // Waits until the written bytes equal `want`; true when they did in time.
  bool WaitWritten(const std::string& want, std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [&] { return written == want; });
  }
  int Closes() {
    std::lock_guard lk(mu);
    return closes;
  }

  base::Chan<std::string> in{1 << 16};
  std::mutex mu;
  std::condition_variable cv;
  std::string written;
  std::optional<base::Error> failure;
  std::vector<std::pair<int, int>> sizes;  // every resize
  std::string fp = "mem";
  int closes = 0;
};

class MemTransport final : public sshx::Transport {
 public:
  explicit MemTransport(std::shared_ptr<MemState> st) : st_(std::move(st)) {}

  base::Status Close() override {
    {
      std::lock_guard lk(st_->mu);
      ++st_->closes;
    }
    st_->in.Close();
    return base::Status::Ok();
  }
  sshx::ReadResult Read(std::span<char> buf) override {
    if (rest_.empty()) {
      std::optional<std::string> c = st_->in.Recv();
      if (!c) {
        std::lock_guard lk(st_->mu);
        return {0, st_->failure ? *st_->failure : sshx::EndOfStream()};
      }
      rest_ = std::move(*c);
    }
    const size_t n = std::min(buf.size(), rest_.size());
    std::memcpy(buf.data(), rest_.data(), n);
    rest_.erase(0, n);
    return {n, std::nullopt};
  }
  base::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lk(st_->mu);
    st_->written.append(bytes);
    st_->cv.notify_all();
    return bytes.size();
  }
  std::string fingerprint() override {
    std::lock_guard lk(st_->mu);
    return st_->fp;
  }
  base::Status resize(int cols, int rows) override {
    std::lock_guard lk(st_->mu);
    st_->sizes.emplace_back(cols, rows);
    return base::Status::Ok();
  }

 private:
  std::shared_ptr<MemState> st_;
  std::string rest_;  // the part of a chunk that did not fit the last read
};

}  // namespace trel::testing
