#include "sshx/ssh.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh/libssh.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__aarch64__) || defined(__arm__)
#include <asm/hwcap.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/fd.hpp"
#include "config/files.hpp"
#include "sshx/defaults.hpp"
#include "sshx/shell.hpp"
#include "sshx/ssh_conn.hpp"
#include "sshx/tcp.hpp"
#include "sshx/transport.hpp"

namespace trel::sshx {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> socketWakeups{0};

struct KeyFree {
  void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

std::mutex& knownHostsMu() {
  static std::mutex mu;
  return mu;
}

std::string sessionError(ssh_session s) {
  const char* e = ssh_get_error(s);
  std::string text = e == nullptr || *e == 0 ? "unknown error" : e;
  // libssh capitalises its messages; ours are lower-case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] < 'A' || text[1] > 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Refuses to ask anything on the terminal; notes that a pass phrase was
// wanted.
int noPassphrase(const char* /*prompt*/, char* /*buf*/, size_t /*len*/, int /*echo*/,
                 int /*verify*/, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Private key files are small; a bigger one is not a key.
constexpr size_t kMaxKeyFile = size_t{1} << 20;

// The private key for public-key authentication (OpenSSH or PEM file).
base::Result<KeyPtr> readSigner(const std::string& path, const std::string& passphrase) {
  auto content = config::ReadWholeFile(path, kMaxKeyFile);
  if (!content.ok()) return base::Error::Wrap("read key " + path, content.error());
  ssh_key key = nullptr;
  bool wanted = false;
  int rc = ssh_pki_import_privkey_base64(content->c_str(), nullptr, noPassphrase, &wanted, &key);
  if (rc == SSH_OK) return KeyPtr(key);
  if (wanted && !passphrase.empty()) {
    bool again = false;
    rc = ssh_pki_import_privkey_base64(content->c_str(), passphrase.c_str(), noPassphrase, &again,
                                       &key);
    if (rc == SSH_OK) return KeyPtr(key);
    return base::Error("decrypt key " + path + ": pass phrase incorrect");
  }
  if (wanted) {
    return base::Error::Wrap("parse key " + path,
                             base::Error("this private key is passphrase protected"));
  }
  return base::Error::Wrap("parse key " + path,
                           base::Error("no private key in a supported format (OpenSSH or PEM)"));
}

// Makes sure the record file exists, private to the user, in a private
// directory. Anything but a file in its place (a symbolic link planted
// there) is refused: libssh would read and append through it. Any other
// failure shows when libssh records the key.
base::Status prepareKnownHosts(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) (void)config::MakeDirs(path.substr(0, slash));
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  struct stat st {};
  const bool seen = fd.valid() ? ::fstat(fd.get(), &st) == 0 : ::lstat(path.c_str(), &st) == 0;
  if (!seen || S_ISREG(st.st_mode)) return base::Status::Ok();
  if (S_ISLNK(st.st_mode)) return base::Errorf("known hosts {}: is a symbolic link; refusing to use it", path);
  return base::Errorf("known hosts {}: not a regular file", path);
}

// Checks the server's key against the record (trust on first use).
base::Status checkHostKey(ssh_session s, const std::string& addr, const std::string& fp) {
  const std::string file = KnownHostsFile();
  std::lock_guard lk(knownHostsMu());
  if (base::Status st = prepareKnownHosts(file); !st.ok()) return st;
  switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
      return base::Status::Ok();
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
      if (ssh_session_update_known_hosts(s) != SSH_OK) {
        return base::Errorf("record host key in {}: {}", file, sessionError(s));
      }
      return base::Status::Ok();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
      return base::Errorf(
          "host key for {} has changed (the server now presents {}); refusing to connect: if the "
          "change is expected, remove the entry for {} from {}",
          addr, fp, addr, file);
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return base::Errorf("read known hosts {}: {}", file, sessionError(s));
  }
}

base::Status authenticate(ssh_session s, const config::Device& dev, const KeyPtr& key) {
  std::vector<std::string> tried{"none"};
  int rc = ssh_userauth_none(s, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return base::Status::Ok();
  if (rc == SSH_AUTH_ERROR) return base::Error(sessionError(s));
  const int methods = ssh_userauth_list(s, nullptr);
  if (key) {
    // A key file is the only method: its pass phrase is never sent as a
    // password.
    if (methods & SSH_AUTH_METHOD_PUBLICKEY) {
      tried.emplace_back("publickey");
      rc = ssh_userauth_publickey(s, nullptr, key.get());
      if (rc == SSH_AUTH_SUCCESS) return base::Status::Ok();
      if (rc == SSH_AUTH_ERROR) return base::Error(sessionError(s));
    }
  } else {
    if (methods & SSH_AUTH_METHOD_PASSWORD) {
      tried.emplace_back("password");
      rc = ssh_userauth_password(s, nullptr, dev.Secret.c_str());
      if (rc == SSH_AUTH_SUCCESS) return base::Status::Ok();
      if (rc == SSH_AUTH_ERROR) return base::Error(sessionError(s));
    }
    if (methods & SSH_AUTH_METHOD_INTERACTIVE) {
      tried.emplace_back("keyboard-interactive");
      // Every question of every challenge gets the secret; a server that
      // keeps asking is given up on after a few rounds.
      for (int round = 0; round < 8; ++round) {
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        if (rc != SSH_AUTH_INFO) break;
        const int n = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < n; ++i) {
          if (ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), dev.Secret.c_str()) < 0) {
            return base::Error(sessionError(s));
          }
        }
      }
      if (rc == SSH_AUTH_SUCCESS) return base::Status::Ok();
      if (rc == SSH_AUTH_ERROR) return base::Error(sessionError(s));
    }
  }
  std::string list;
  for (const auto& m : tried) list += (list.empty() ? "" : " ") + m;
  return base::Errorf("unable to authenticate, attempted methods [{}], no supported methods remain",
                      list);
}

// Shuts the socket down at the deadline unless disarmed first, so that no
// step of the set-up (key exchange, authentication) can outlast it.
class Watchdog {
 public:
  Watchdog(int fd, Clock::time_point deadline)
      : th_([this, fd, deadline](std::stop_token st) {
          std::unique_lock lk(mu_);
          if (!cv_.wait_until(lk, st, deadline, [] { return false; }) && !st.stop_requested()) {
            fired_ = true;
            shutdown(fd, SHUT_RDWR);
          }
        }) {}
  ~Watchdog() { disarm(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Stops the timer; true when it had already fired.
  bool disarm() {
    if (th_.joinable()) {
      th_.request_stop();
      th_.join();
    }
    std::lock_guard lk(mu_);
    return fired_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool fired_ = false;
  std::jthread th_;
};

// The time-out of libssh's blocking calls on the session.
void setTimeoutFor(ssh_session s, std::chrono::microseconds t) {
  if (t.count() < 1000) t = std::chrono::microseconds(1000);
  long sec = static_cast<long>(t.count() / 1'000'000);
  long usec = static_cast<long>(t.count() % 1'000'000);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &sec);
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT_USEC, &usec);
}

void setTimeout(ssh_session s, Clock::time_point deadline) {
  setTimeoutFor(s, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()));
}

// libssh's process-wide logging stays off: it would write over the
// full-screen interface.
void initLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    ssh_set_log_level(SSH_LOG_NOLOG);
  });
}

// libssh's default ciphers, in its order but for AES-GCM moved to the front;
// a list names every cipher offered, and libssh leaves out any it lacks.
constexpr const char* kAESFirst =
    "aes256-gcm@openssh.com,aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";

// Whether the processor does AES and the carry-less multiply of GCM itself.
bool aesInHardware() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool yes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
#elif defined(__aarch64__)
  static const bool yes = (getauxval(AT_HWCAP) & HWCAP_AES) != 0 && (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#elif defined(__arm__)
  // A 32-bit program on an ARMv8 core (a Pi 3, 4 or 5 on a 32-bit OS)
  // finds the crypto extensions in the second word of capabilities.
  static const bool yes = (getauxval(AT_HWCAP2) & HWCAP2_AES) != 0 && (getauxval(AT_HWCAP2) & HWCAP2_PMULL) != 0;
#else
  static const bool yes = false;
#endif
  return yes;
}

// Reads what the channel holds without waiting; 0 when nothing is buffered
// (the remote's end of output included), < 0 on failure.
int readSome(ssh_channel ch, char* buf, size_t size, int isStderr) {
  const auto n32 = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));
  const int n = ssh_channel_read_nonblocking(ch, buf, n32, isStderr);
  return n == SSH_EOF ? 0 : n;
}

// The remote's end of output, asked before a round of reads. Reading one
// stream takes in whatever packets have come, so the other stream's last
// data can arrive together with the end during that same round: only a
// round that began after the end was known and found both streams empty
// has drained the channel.
bool endKnown(ssh_channel ch) { return ssh_channel_is_eof(ch) != 0; }

// Commands, each on a channel of its own, over one connection.
class sshClient final : public SSHClient {
 public:
  explicit sshClient(std::shared_ptr<sshConn> conn) : conn_(std::move(conn)) {}
  ~sshClient() override { Close(); }
  std::string Fingerprint() const override { return conn_->fp; }
  ChannelOutcome RunCommand(const std::string& command, std::string_view input,
                            const std::function<void(std::string_view)>& on_output,
                            std::stop_token stop) override;
  // Without the lock: a command stuck in a libssh call lets go at once.
  void Close() override { conn_->Shut(); }

 private:
  std::shared_ptr<sshConn> conn_;
};

// One command on its own channel, in three steps: start (channel, command,
// input and end of input), drain (output until the remote's end of output)
// and wait (the exit status). A step that returns false has ended the run
// and put the reason in the outcome. The connection's lock is let go only
// while output is passed on or the socket is waited for; the channel is
// freed under it.
class commandRun {
 public:
  commandRun(sshConn& conn, std::stop_token stop)
      : conn_(conn), waiter_(conn), lk_(conn.mu), stop_(std::move(stop)) {}
  ~commandRun() {
    if (!lk_.owns_lock()) lk_.lock();
    // Freeing an open channel closes it and may wait for the close to go out,
    // reading whatever arrives meanwhile.
    takeInGuard kick(conn_, waiter_.fd());
    ch_.reset();
  }
  commandRun(const commandRun&) = delete;
  commandRun& operator=(const commandRun&) = delete;

  bool start(const std::string& command, std::string_view input);
  bool drain(const std::function<void(std::string_view)>& on_output);
  void wait();
  ChannelOutcome& outcome() { return out_; }
  // Ends a wait for the socket (a stop request).
  void wake() const { waiter_.Wake(); }

 private:
  bool lockUnlessEnded();
  bool fail(std::string text, base::ErrorKind kind = base::ErrorKind::kGeneric) {
    out_.Err = base::Error(std::move(text), kind);
    return false;
  }

  sshConn& conn_;
  connWaiter waiter_;
  std::unique_lock<std::mutex> lk_;  // declared before ch_: the channel goes first
  ChannelPtr ch_;
  std::stop_token stop_;
  ChannelOutcome out_;
};

bool commandRun::start(const std::string& command, std::string_view input) {
  if (conn_.closed) return fail("connection is closed", base::ErrorKind::kClosed);
  // Opening and writing wait for the peer's replies and read what comes with
  // them, on every path out, a failed one too.
  takeInGuard kick(conn_, waiter_.fd());
  ssh_session s = conn_.session;
  ch_.reset(ssh_channel_new(s));
  if (!ch_ || ssh_channel_open_session(ch_.get()) != SSH_OK) return fail("open session: " + sessionError(s));
  if (ssh_channel_request_exec(ch_.get(), command.c_str()) != SSH_OK) {
    return fail("start command: " + sessionError(s));
  }
  out_.Started = true;
  while (!input.empty()) {
    const int n = ssh_channel_write(ch_.get(), input.data(),
                                    static_cast<uint32_t>(std::min<size_t>(input.size(), 32768)));
    if (n < 0) return fail("write input: " + sessionError(s));
    // The remote's window stayed shut for the whole time-out.
    if (n == 0) return fail("write input: timed out", base::ErrorKind::kTimeout);
    input.remove_prefix(static_cast<size_t>(n));
  }
  ssh_channel_send_eof(ch_.get());
  conn_.Kick(waiter_.fd());
  return true;
}

// Takes the lock for one more step (it is let go while waiting), or records
// why the run ends: a stop request (the command is interrupted) or a closed
// connection.
bool commandRun::lockUnlessEnded() {
  if (!lk_.owns_lock()) lk_.lock();
  if (stop_.stop_requested()) {
    if (!conn_.closed) {
      takeInGuard kick(conn_, waiter_.fd());
      ssh_channel_request_send_signal(ch_.get(), "INT");
      ssh_channel_close(ch_.get());
    }
    return fail("canceled", base::ErrorKind::kCanceled);
  }
  if (conn_.closed) return fail("connection is closed", base::ErrorKind::kClosed);
  return true;
}

bool commandRun::drain(const std::function<void(std::string_view)>& on_output) {
  ssh_session s = conn_.session;
  std::vector<char> buf(16384), ebuf(16384);
  for (;;) {
    if (!lockUnlessEnded()) return false;
    const uint64_t taken = conn_.TakenIn();
    const bool ended = endKnown(ch_.get());
    const int n = readSome(ch_.get(), buf.data(), buf.size(), 0);
    const int m = n < 0 ? 0 : readSome(ch_.get(), ebuf.data(), ebuf.size(), 1);
    // Reading one stream takes in what the socket holds, for the other
    // stream too (read already this round) and for other channels: a round
    // that took anything in is followed by another before any wait.
    const bool tookIn = conn_.TakenIn() != taken;
    if (tookIn) conn_.Kick(waiter_.fd());
    const bool alive = ssh_is_connected(s) != 0;
    // The end arrived during this round: one more round, without waiting
    // for the socket, drains whatever came with it.
    const bool endedNow = !ended && endKnown(ch_.get());
    std::string err = (n < 0 || m < 0 || !alive) ? sessionError(s) : std::string();
    const bool writePending = waiter_.WritePending();
    lk_.unlock();
    if (n > 0 && on_output) on_output(std::string_view(buf.data(), static_cast<size_t>(n)));
    if (m > 0 && on_output) on_output(std::string_view(ebuf.data(), static_cast<size_t>(m)));
    if (n > 0 || m > 0 || endedNow || tookIn) continue;
    // The remote's end of output counts even when the connection went away
    // right after it (some servers hang up once the channel is done).
    if (ended) return true;
    if (n < 0 || m < 0 || !alive) {
      lk_.lock();
      return fail("connection lost: " + err);
    }
    waiter_.Wait(writePending);
  }
}

// The exit status comes after the end of output, but a command that closed
// its output early may still run: it is waited for on the socket, where a
// stop request or Close still gets through.
void commandRun::wait() {
  ssh_session s = conn_.session;
  for (;;) {
    if (!lockUnlessEnded()) return;
    const uint64_t taken = conn_.TakenIn();
    setTimeoutFor(s, std::chrono::milliseconds(1));
    const int status = ssh_channel_get_exit_status(ch_.get());
    setTimeoutFor(s, conn_.opTimeout);
    const bool tookIn = conn_.TakenIn() != taken;
    if (tookIn) conn_.Kick(waiter_.fd());
    if (status >= 0 || ssh_channel_is_closed(ch_.get()) != 0) {
      out_.ExitStatus = status >= 0 ? status : -1;
      return;
    }
    if (ssh_is_connected(s) == 0) {
      fail("connection lost: " + sessionError(s));
      return;
    }
    if (tookIn) continue;
    const bool writePending = waiter_.WritePending();
    lk_.unlock();
    waiter_.Wait(writePending);
  }
}

ChannelOutcome sshClient::RunCommand(const std::string& command, std::string_view input,
                                     const std::function<void(std::string_view)>& on_output,
                                     std::stop_token stop) {
  commandRun run(*conn_, stop);
  std::stop_callback onStop(stop, [&run] { run.wake(); });
  if (run.start(command, input) && run.drain(on_output)) run.wait();
  return std::move(run.outcome());
}

// The remote shell of an interactive session.
class sshTransport final : public Transport {
 public:
  sshTransport(std::shared_ptr<sshConn> conn, ChannelPtr ch, bool pty)
      : conn_(std::move(conn)), waiter_(*conn_), ch_(std::move(ch)), pty_(pty) {}
  ~sshTransport() override {
    std::lock_guard lk(conn_->mu);
    takeInGuard kick(*conn_, waiter_.fd());
    ch_.reset();
  }

  base::Status Close() override {
    // A write waiting for a peer that does not read holds the connection's
    // lock; after a short wait the socket is cut, which makes it let go.
    std::unique_lock lk(conn_->mu, std::try_to_lock);
    for (const auto giveUp = Clock::now() + kCloseGrace; !lk.owns_lock();) {
      if (Clock::now() >= giveUp) {
        conn_->Shut();
        lk.lock();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      (void)lk.try_lock();
    }
    if (chClosed_) return base::Status::Ok();
    chClosed_ = true;
    base::Status st;
    if (!conn_->closed && ssh_channel_is_closed(ch_.get()) == 0) {
      // The goodbye gets as long again; a peer that does not take it is cut.
      Watchdog dog(conn_->fd, Clock::now() + std::chrono::duration_cast<Clock::duration>(kCloseGrace));
      ssh_channel_send_eof(ch_.get());
      if (ssh_channel_close(ch_.get()) != SSH_OK && !dog.disarm()) {
        st = base::Error("close session: " + sessionError(conn_->session));
      }
    }
    conn_->DisconnectLocked();
    return st;
  }

  ReadResult Read(std::span<char> buf) override {
    for (;;) {
      std::unique_lock lk(conn_->mu);
      if (chClosed_ || conn_->closed) return {0, EndOfStream()};
      const uint64_t taken = conn_->TakenIn();
      const bool ended = endKnown(ch_.get());
      int n = readSome(ch_.get(), buf.data(), buf.size(), 0);
      // What came in a burst goes out in one chunk: the buffer is filled
      // with what libssh holds or the socket already has, without waiting.
      for (int more = n; more > 0 && static_cast<size_t>(n) < buf.size(); n += more) {
        more = readSome(ch_.get(), buf.data() + n, buf.size() - static_cast<size_t>(n), 0);
        if (more < 0) break;  // the failure shows on the next call, after these bytes
      }
      if (n == 0) n = readSome(ch_.get(), buf.data(), buf.size(), 1);
      // What the stderr read took in may be stdout data: look again before
      // waiting (and let other channels look too).
      const bool tookIn = conn_->TakenIn() != taken;
      if (tookIn) conn_->Kick(waiter_.fd());
      if (n > 0) {
        gather_ = static_cast<size_t>(n) >= kGatherMin;
        return {static_cast<size_t>(n), std::nullopt};
      }
      // The remote's end of output is a clean end, even when the server
      // hangs up right after it; a connection that went away without it is
      // a failure.
      if (ended) return {0, EndOfStream()};
      if (endKnown(ch_.get())) continue;  // it came with this round: drain at once
      if (n < 0 || ssh_is_connected(conn_->session) == 0) {
        return {0, base::Error("connection lost: " + sessionError(conn_->session))};
      }
      if (tookIn) continue;
      const bool writePending = waiter_.WritePending();
      lk.unlock();
      // A stream in full flow is let gather for a moment and taken in one
      // round, rather than in one wake-up per packet.
      if (std::exchange(gather_, false)) {
        std::this_thread::sleep_for(kGather);
        continue;
      }
      waiter_.Wait(writePending);
    }
  }

  base::Result<size_t> Write(std::string_view bytes) override {
    std::lock_guard lk(conn_->mu);
    if (chClosed_ || conn_->closed) return base::Error("write: session is closed", base::ErrorKind::kClosed);
    size_t done = 0;
    while (done < bytes.size()) {
      int n = ssh_channel_write(ch_.get(), bytes.data() + done,
                                static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 32768)));
      if (n < 0) return base::Error("write: " + sessionError(conn_->session));
      // The remote's window stayed shut for the whole time-out.
      if (n == 0) return base::Error("write: timed out", base::ErrorKind::kTimeout);
      done += static_cast<size_t>(n);
      // Waiting for the window, the write may have taken in the reader's data.
      conn_->Kick();
    }
    return done;
  }

  std::string fingerprint() override { return conn_->fp; }

  base::Status resize(int cols, int rows) override {
    if (!pty_) return base::Status::Ok();
    std::lock_guard lk(conn_->mu);
    if (chClosed_ || conn_->closed) return base::Error("resize: session is closed");
    const int rc = ssh_channel_change_pty_size(ch_.get(), cols, rows);
    conn_->Kick();
    if (rc != SSH_OK) return base::Error("window change: " + sessionError(conn_->session));
    return base::Status::Ok();
  }

 private:
  std::shared_ptr<sshConn> conn_;
  connWaiter waiter_;  // the reader's
  ChannelPtr ch_;
  const bool pty_;
  bool chClosed_ = false;  // under conn_->mu
  bool gather_ = false;    // the last read was a busy one (the reader's own)
};

std::atomic<std::chrono::nanoseconds::rep> handshakeBound{kHandshakeTimeout.count()};

}  // namespace

void SetHandshakeTimeout(std::chrono::nanoseconds bound) { handshakeBound.store(bound.count()); }

std::chrono::nanoseconds HandshakeTimeout() { return std::chrono::nanoseconds(handshakeBound.load()); }

void ChannelFree::operator()(ssh_channel c) const {
  if (c != nullptr) ssh_channel_free(c);
}

sshConn::~sshConn() {
  std::lock_guard lk(mu);
  if (session == nullptr) return;
  // ssh_free closes the socket handed over with SSH_OPTIONS_FD;
  // ssh_disconnect would forget it without closing it.
  ssh_free(session);
}

void sshConn::Disconnect() {
  std::lock_guard lk(mu);
  DisconnectLocked();
}

void sshConn::DisconnectLocked() { Shut(); }

void sshConn::Shut() {
  if (closed.exchange(true)) return;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  Kick();
}

void sshConn::Kick(int except) {
  std::lock_guard lk(waitMu);
  const uint64_t one = 1;
  for (int w : waiters) {
    if (w != except) (void)!::write(w, &one, sizeof one);
  }
}

connWaiter::connWaiter(sshConn& conn) : conn_(conn), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (wake_ < 0) return;
  std::lock_guard lk(conn_.waitMu);
  conn_.waiters.push_back(wake_);
}

connWaiter::~connWaiter() {
  if (wake_ < 0) return;
  {
    std::lock_guard lk(conn_.waitMu);
    std::erase(conn_.waiters, wake_);
  }
  ::close(wake_);
}

bool connWaiter::WritePending() const { return (ssh_get_poll_flags(conn_.session) & SSH_WRITE_PENDING) != 0; }

void connWaiter::Wait(bool writePending) {
  const short events = static_cast<short>(POLLIN | (writePending ? POLLOUT : 0));
  pollfd p[2] = {{conn_.fd, events, 0}, {wake_, POLLIN, 0}};
  // Without a wake descriptor (none could be made) a short wait stands in.
  const bool kickable = wake_ >= 0;
  if (::poll(p, kickable ? 2 : 1, kickable ? -1 : 50) < 0 && errno != EINTR) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (kickable && p[1].revents != 0) {
    uint64_t v = 0;
    (void)!::read(wake_, &v, sizeof v);
  }
  socketWakeups.fetch_add(1, std::memory_order_relaxed);
}

void connWaiter::Wake() const {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

uint64_t SocketWakeups() { return socketWakeups.load(std::memory_order_relaxed); }

std::string FingerprintSHA256(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "";
  std::string b64(4 * ((len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), hash, static_cast<int>(len));
  ssh_clean_pubkey_hash(&hash);
  b64.resize(static_cast<size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return "SHA256:" + b64;
}

base::Result<std::shared_ptr<sshConn>> dialConn(const config::Device& device,
                                                std::chrono::nanoseconds timeout, std::stop_token stop) {
  timeout = OrDefault(timeout, kDialLimit);
  initLibrary();
  const std::string addr = device.Addr();
  const auto dialDeadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  KeyPtr key;
  if (!device.KeyPath.empty()) {
    auto k = readSigner(device.KeyPath, device.Secret);
    if (!k.ok()) return k.error();
    key = std::move(*k);
  }
  auto wrap = [&](const base::Error& e) { return WrapStop("ssh " + addr, e); };
  auto tcp = DialTCP(addr, dialDeadline - Clock::now(), {}, stop);
  if (!tcp.ok()) return wrap(tcp.error());
  const int fd = tcp->Release();
  // The time-out bounds the connect; the handshake and login get their own.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(HandshakeTimeout());

  auto conn = std::make_shared<sshConn>();
  ssh_session s = ssh_new();
  if (s == nullptr) {
    close(fd);
    return wrap(base::Error("cannot allocate a session"));
  }
  conn->session = s;
  ssh_set_counters(s, &conn->socketCounter, nullptr);
  auto [host, port] = splitHostPort(addr);
  int verbosity = SSH_LOG_NOLOG;
  ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  int noConfig = 0;
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
  ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
  unsigned int portNum = static_cast<unsigned int>(std::atoi(port.c_str()));
  ssh_options_set(s, SSH_OPTIONS_PORT, &portNum);
  if (!device.User.empty()) ssh_options_set(s, SSH_OPTIONS_USER, device.User.c_str());
  const std::string known = KnownHostsFile();
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known.c_str());
  if (aesInHardware()) {
    // The same ciphers, AES-GCM first: with the processor's AES and
    // carry-less multiply it costs a fraction of ChaCha20-Poly1305.
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, kAESFirst);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, kAESFirst);
  }
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
  socket_t sock = fd;
  ssh_options_set(s, SSH_OPTIONS_FD, &sock);
  conn->fd = fd;  // owned by libssh from here on: closed by ssh_disconnect or ssh_free
  setTimeout(s, deadline);

  Watchdog dog(fd, deadline);
  // A stop request cuts the socket, so whatever step is waiting fails at once.
  std::stop_callback onStop(stop, [c = conn.get()] { c->Shut(); });
  auto timedOut = [&](const base::Error& e) {
    if (stop.stop_requested()) return wrap(Canceled());
    // libssh's own time-out may fire a moment before the watchdog does.
    if (dog.disarm() || Clock::now() + std::chrono::milliseconds(100) >= deadline) {
      return wrap(base::Error("handshake: i/o timeout", base::ErrorKind::kTimeout));
    }
    return wrap(e);
  };
  std::lock_guard lk(conn->mu);
  if (ssh_connect(s) != SSH_OK) return timedOut(base::Error(sessionError(s)));
  ssh_key server = nullptr;
  if (ssh_get_server_publickey(s, &server) != SSH_OK) {
    return timedOut(base::Error("no host key: " + sessionError(s)));
  }
  conn->fp = FingerprintSHA256(server);
  ssh_key_free(server);
  if (stop.stop_requested()) return wrap(Canceled());
  if (auto st = checkHostKey(s, addr, conn->fp); !st.ok()) return wrap(st.error());
  setTimeout(s, deadline);
  if (auto st = authenticate(s, device, key); !st.ok()) return timedOut(st.error());
  if (dog.disarm()) return wrap(base::Error("handshake: i/o timeout", base::ErrorKind::kTimeout));
  if (stop.stop_requested()) return wrap(Canceled());
  // Later blocking requests (channel opens, writes) get the dial time-out
  // each, so a peer that stops answering cannot hold the lock for ever.
  conn->opTimeout = std::chrono::duration_cast<std::chrono::microseconds>(
      std::min<std::chrono::nanoseconds>(timeout, kDialLimit));
  setTimeoutFor(s, conn->opTimeout);
  return conn;
}

base::Result<std::unique_ptr<SSHClient>> DialSSH(const config::Device& device,
                                                 std::chrono::nanoseconds timeout, std::stop_token stop) {
  auto conn = dialConn(device, timeout, stop);
  if (!conn.ok()) return conn.error();
  return std::unique_ptr<SSHClient>(std::make_unique<sshClient>(std::move(*conn)));
}

base::Result<std::unique_ptr<Session>> openSSH(const config::Device& device, const Options& opts,
                                               std::stop_token stop) {
  auto connr = dialConn(device, opts.DialTimout, stop);
  if (!connr.ok()) return connr.error();
  std::shared_ptr<sshConn> conn = std::move(*connr);
  ChannelPtr ch;
  {
    std::stop_callback onStop(stop, [c = conn.get()] { c->Shut(); });
    auto failed = [&](base::Error e) -> base::Error {
      if (stop.stop_requested()) return WrapStop("ssh " + device.Addr(), Canceled());
      return e;
    };
    std::lock_guard lk(conn->mu);
    ssh_session s = conn->session;
    ch.reset(ssh_channel_new(s));
    if (!ch || ssh_channel_open_session(ch.get()) != SSH_OK) {
      base::Error e("open session: " + sessionError(s));
      ch.reset();
      conn->DisconnectLocked();
      return failed(e);
    }
    if (opts.Pty && ssh_channel_request_pty_size(ch.get(), "xterm-256color", opts.Cols, opts.Rows) != SSH_OK) {
      base::Error e = base::Error::Wrap("request pty", base::Error(sessionError(s)));
      ch.reset();
      conn->DisconnectLocked();
      return failed(e);
    }
    if (ssh_channel_request_shell(ch.get()) != SSH_OK) {
      base::Error e = base::Error::Wrap("open shell", base::Error(sessionError(s)));
      ch.reset();
      conn->DisconnectLocked();
      return failed(e);
    }
  }
  if (stop.stop_requested()) {
    std::lock_guard lk(conn->mu);
    ch.reset();
    conn->DisconnectLocked();
    return WrapStop("ssh " + device.Addr(), Canceled());
  }
  auto tr = std::make_unique<sshTransport>(conn, std::move(ch), opts.Pty);
  return std::unique_ptr<Session>(openShell(device, std::move(tr), opts.Pty ? "\n" : "\r\n"));
}

}  // namespace trel::sshx
