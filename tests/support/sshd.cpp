// Included by name from its own folder so that the exec benchmark can
// compile this file into itself.
#include "sshd.hpp"

#include "listener.hpp"
#include "users.hpp"
// The benchmarks compile this file into themselves, without GoogleTest.
#ifdef TREL_TEST_HARNESS
#include "load_class.hpp"
#endif

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.hpp"

#ifndef TREL_SOURCE_DIR
#error "TREL_SOURCE_DIR must name the source tree"
#endif

namespace trel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Holds a child's outcome: status stays -1 when the pipes or the fork fail, otherwise it is the
// exit code, or 128 plus the signal number when a signal ended the child.
struct RunResult {
  int status = -1;
  std::string out;
};

// Puts the child's signal state back to defaults before exec.
void cleanSignals() {
  // A forked child inherits the blocked mask and any ignored signals, and both survive exec;
  // emptying the mask and resetting each handler keeps the SIGPIPE that run() ignores from
  // reaching ssh-keygen or sshd.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
}

// Runs argv (argv[0] an absolute path) to completion with `input` on its standard input; standard
// output and error are collected together.
RunResult run(const std::vector<std::string>& argv, const std::string& input = "") {
  // Output and error share one pipe, so their lines come back interleaved in the order the child
  // wrote them.
  RunResult r;
  auto in = base::MakePipe();
  auto out = base::MakePipe();
  if (!in.ok() || !out.ok()) return r;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  // In the child, the pipe ends become descriptors 0, 1 and 2; execv does no PATH search, and 127
  // reports an exec that failed.
  if (pid == 0) {
    cleanSignals();
    dup2(in->read.get(), 0);
    dup2(out->write.get(), 1);
    dup2(out->write.get(), 2);
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops the child's ends so that a read sees end of file once the child exits and a
  // write fails once the child stops reading.
  in->read.reset();
  out->write.reset();
  if (pid < 0) return r;
  // With SIGPIPE ignored, a child that exits before taking all its input makes write() fail
  // instead of killing the test program; this stays set for the whole process.
  signal(SIGPIPE, SIG_IGN);
  size_t off = 0;
  while (off < input.size()) {
    ssize_t n = write(in->write.get(), input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // Closing our write end gives the child end of file on its input; a child reading until then
  // would otherwise never exit.
  in->write.reset();
  char buf[4096];
  for (;;) {
    ssize_t n = read(out->read.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  out->read.reset();
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // For example, a child ended by SIGKILL (9) gives status 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// On failure the text holds the command joined by spaces, its status and everything it printed.
base::Status runOK(const std::vector<std::string>& argv, const std::string& input = "") {
  RunResult r = run(argv, input);
  if (r.status == 0) return base::Status::Ok();
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
  return base::Errorf("{}: status {}: {}", cmd, r.status, r.out);
}

// A file that cannot be opened gives an empty string, not an error.
std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Opening with O_TRUNC overwrites an existing file, and open's mode is masked by the umask and
// ignored for an existing file, so fchmod sets the exact mode afterwards; a close error is
// reported like a short write.
base::Status writeFile(const std::string& path, const std::string& text, mode_t mode) {
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return base::Error::FromErrno("open " + path, errno);
  bool ok = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd.get(), mode);
  ok = fd.Close(path).ok() && ok;
  if (!ok) return base::Errorf("write {}: short write", path);
  return base::Status::Ok();
}

// Keys and users are the same for every server a test program starts, so
// they are made once per machine in this private cache, under a lock every
// test program shares (parallel useradd runs would fight over /etc/passwd,
// and RSA keys take a moment each).
constexpr const char* kCacheDir = "/tmp/trel-sshd-cache-v1";
constexpr const char* kCacheLock = "/tmp/trel-sshd-cache-v1.lock";

// A file name in the cache and the ssh-keygen arguments that make it.
struct KeySpec {
  const char* file;
  std::vector<std::string> args;
};

// Built once on first use; Start copies every entry, and makeKeys regenerates any that is missing.
const std::vector<KeySpec>& keySpecs() {
  static const std::vector<KeySpec> specs = {
      {"host_ed25519", {"-t", "ed25519", "-N", ""}},
      {"id_ed25519", {"-t", "ed25519", "-N", ""}},
      {"id_ed25519_pass", {"-t", "ed25519", "-N", kKeyPassphrase}},
      {"id_rsa_pem", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", ""}},
      {"id_rsa_pem_pass", {"-t", "rsa", "-b", "2048", "-m", "PEM", "-N", kKeyPassphrase}},
      {"id_other", {"-t", "ed25519", "-N", ""}},
  };
  return specs;
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The cache directory, refused unless it is root's own private directory.
base::Status checkCacheDir() {
  // An existing directory is accepted; lstat is used so a symlink at that path fails the directory
  // check.
  if (mkdir(kCacheDir, 0700) != 0 && errno != EEXIST) return base::Error::FromErrno("mkdir cache", errno);
  struct stat st {};
  if (lstat(kCacheDir, &st) != 0) return base::Error::FromErrno("lstat cache", errno);
  // The directory must belong to the effective user with no group or other bits: 0700 passes, 0750
  // fails.
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return base::Errorf("{} is not a private directory of this user", kCacheDir);
  }
  return base::Status::Ok();
}

// A key is made again when either its private or its public half is missing.
base::Status makeKeys() {
  std::vector<const KeySpec*> missing;
  for (const auto& k : keySpecs()) {
    const std::string base = std::string(kCacheDir) + "/" + k.file;
    if (!exists(base) || !exists(base + ".pub")) missing.push_back(&k);
  }
  // Each worker writes only its own slot, so the vector needs no lock.
  std::vector<base::Status> results(missing.size());
  {
    // The jthreads join when this block ends, so every result is filled in before it is checked.
    std::vector<std::jthread> workers;
    for (size_t i = 0; i < missing.size(); ++i) {
      workers.emplace_back([&, i] {
        const std::string base = std::string(kCacheDir) + "/" + missing[i]->file;
        // Leftover halves are removed first so that ssh-keygen finds no file to overwrite.
        std::remove(base.c_str());
        std::remove((base + ".pub").c_str());
        std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-C", "", "-f", base};
        argv.insert(argv.end(), missing[i]->args.begin(), missing[i]->args.end());
        results[i] = runOK(argv);
      });
    }
  }
  // The first failed key decides the error; the others are not reported.
  for (const auto& r : results) TREL_RETURN_IF_ERROR(r);
  return base::Status::Ok();
}

// Creates the test users when missing and sets their passwords, unless that
// was done since /etc/shadow last changed.
base::Status makeUsers() {
  // The marker's modification time records when the users were last set up.
  const std::string marker = std::string(kCacheDir) + "/users-done";
  struct stat shadow {}, done {};
  // Compares seconds, then nanoseconds, so equal times count as not older.
  auto notOlder = [](const timespec& a, const timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
  };
  // Fresh only when both files exist and the marker is at least as new as /etc/shadow.
  bool fresh = stat("/etc/shadow", &shadow) == 0 && stat(marker.c_str(), &done) == 0 &&
               notOlder(done.st_mtim, shadow.st_mtim);
  const std::pair<const char*, const char*> users[] = {
      {kServerUser, kServerPassword}, {kKbdUser, kKbdPassword}, {kNetworkUser, kNetworkPassword},
      {kReplayUser, kReplayPassword}};
  // Any test user missing from the password database forces the setup to run again.
  for (const auto& [user, pass] : users) {
    if (getpwnam(user) == nullptr) fresh = false;
  }
  if (fresh) return base::Status::Ok();
  for (const auto& [user, pass] : users) TREL_RETURN_IF_ERROR(EnsureUser(user, pass));
  // Written after chpasswd, so it is not older than the shadow file.
  return writeFile(marker, "", 0600);
}

base::Status prepareShared() {
  // O_NOFOLLOW refuses a symlink at the lock path; the exclusive flock waits for any other test
  // program that is preparing, and is retried when a signal interrupts it.
  base::UniqueFd lock(open(kCacheLock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return base::Error::FromErrno("open cache lock", errno);
  while (flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  // Each step runs only when the one before it succeeded, and the lock is released whatever the
  // outcome.
  base::Status st = checkCacheDir();
  if (st.ok()) st = makeKeys();
  if (st.ok()) st = makeUsers();
  flock(lock.get(), LOCK_UN);
  return st;
}

// A private copy of a cached file (sshd refuses host keys others can read).
base::Status copyFromCache(const std::string& name, const std::string& to, mode_t mode) {
  std::ifstream in(std::string(kCacheDir) + "/" + name, std::ios::binary);
  if (!in) return base::Errorf("read {}/{}", kCacheDir, name);
  std::stringstream ss;
  ss << in.rdbuf();
  return writeFile(to, ss.str(), mode);
}

// Binding port 0 on loopback lets the kernel choose a port; the socket closes on return, so the
// port is free but not reserved, which is why launch retries.
int freePort() {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  return port;
}

// True once something on the port greets with an SSH banner.
bool greets(int port) {
  // Waits up to two seconds for the first bytes; the buffer starts zeroed and at most 63 bytes are
  // read, so it stays terminated.
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = false;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    pollfd p{fd.get(), POLLIN, 0};
    char buf[64] = {};
    if (poll(&p, 1, 2000) == 1 && read(fd.get(), buf, sizeof buf - 1) > 0) {
      ok = std::strncmp(buf, "SSH-2.0-", 8) == 0;
    }
  }
  return ok;
}

// The global options come first because sshd applies a Match block to every line up to the next
// Match or the end of the file.
std::string sshdConfig(const std::string& dir, int port, const std::string& serverCommand) {
  std::string c;
  c += "ListenAddress 127.0.0.1:" + std::to_string(port) + "\n";
  c += "HostKey " + dir + "/host_ed25519\n";
  c += "PidFile none\n";
  // %u expands to the login name, so each user has its own file; Start writes one only for
  // kServerUser.
  c += "AuthorizedKeysFile " + dir + "/authorized_keys/%u\n";
  c += "StrictModes no\n";
  c += "UsePAM yes\n";
  c += "PasswordAuthentication yes\n";
  c += "KbdInteractiveAuthentication yes\n";
  c += "PubkeyAuthentication yes\n";
  c += "PermitRootLogin no\n";
  c += "PrintMotd no\n";
  c += "PrintLastLog no\n";
  c += "UseDNS no\n";
  c += "LogLevel VERBOSE\n";
  c += "MaxStartups 200\n";
  c += "MaxSessions 50\n";
  c += "MaxAuthTries 20\n";
  c += "LoginGraceTime 30\n";
  c += "AcceptEnv none\n";
  // Under qemu user mode a program of the target that sshd starts (the
  // replay device) finds its libraries only through this variable, which
  // sshd does not hand on by itself.
  if (const char* prefix = std::getenv("QEMU_LD_PREFIX"); prefix != nullptr && *prefix != '\0') {
    c += std::string("SetEnv QEMU_LD_PREFIX=") + prefix + "\n";
  }
  c += std::string("Match User ") + kKbdUser + "\n";
  c += "  AuthenticationMethods keyboard-interactive\n";
  c += "  PermitTTY no\n";
  c += std::string("Match User ") + kNetworkUser + "\n";
  // The network user's sessions all run fake_device.sh, given the shared state directory.
  c += "  ForceCommand /bin/sh " + dir + "/fake_device.sh " + dir + "/state\n";
  if (!serverCommand.empty()) {
    c += std::string("Match User ") + kServerUser + "\n";
    c += "  ForceCommand " + serverCommand + "\n";
  }
#ifdef TREL_REPLAY_DEVICE
  c += std::string("Match User ") + kReplayUser + "\n";
  // The platform is read from a file at login, so ReplayDevice can change it without restarting
  // sshd.
  c += "  ForceCommand " + dir + "/replay_device --platform-file " + dir + "/state/replay-platform\n";
#endif
  return c;
}

std::mutex& sharedMu() {
  static std::mutex mu;
  return mu;
}

}  // namespace

base::Result<std::unique_ptr<Sshd>> Sshd::Start(std::string serverCommand) {
#ifdef TREL_TEST_HARNESS
  ExpectLoadClass("sshd", {"peer", "tmux"});
#endif
  // The constructor is called directly rather than through make_unique.
  std::unique_ptr<Sshd> s(new Sshd());
  s->serverCommand_ = std::move(serverCommand);
  // mkdtemp creates the directory 0700; the forced commands run as the test users, so it is opened
  // to 0755 and the state directory to 0777, with chmod because mkdir's mode is masked by the
  // umask.
  char tmpl[] = "/tmp/trel-sshd-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return base::Error::FromErrno("mkdtemp", errno);
  s->dir_ = tmpl;
  chmod(s->dir_.c_str(), 0755);
  const std::string& d = s->dir_;
  mkdir((d + "/authorized_keys").c_str(), 0755);
  mkdir((d + "/state").c_str(), 0777);
  chmod((d + "/state").c_str(), 0777);
  // The call's error is ignored, so a directory that already exists is fine.
  mkdir("/run/sshd", 0755);

  // Keys and users are prepared under the shared lock before any file is copied out of the cache.
  TREL_RETURN_IF_ERROR(prepareShared());
  for (const auto& k : keySpecs()) {
    TREL_RETURN_IF_ERROR(copyFromCache(k.file, d + "/" + k.file, 0600));
    TREL_RETURN_IF_ERROR(copyFromCache(std::string(k.file) + ".pub", d + "/" + k.file + ".pub", 0644));
  }

  std::string auth;
  // id_other is left out, so the kUnauthorized key is refused.
  for (const char* k : {"id_ed25519", "id_ed25519_pass", "id_rsa_pem", "id_rsa_pem_pass"}) {
    auth += readAll(d + "/" + k + ".pub");
  }
  TREL_RETURN_IF_ERROR(writeFile(d + "/authorized_keys/" + kServerUser, auth, 0644));
  s->hostPub_ = readAll(d + "/host_ed25519.pub");
  // Drops the trailing newline and spaces so the host key can be compared as a single line.
  while (!s->hostPub_.empty() && (s->hostPub_.back() == '\n' || s->hostPub_.back() == ' ')) {
    s->hostPub_.pop_back();
  }
  RunResult fp = run({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", d + "/host_ed25519.pub"});
  if (fp.status != 0) return base::Errorf("ssh-keygen -l: {}", fp.out);
  // "256 SHA256:xxxx no comment (ED25519)"
  std::istringstream fields(fp.out);
  std::string bits;
  // The first field, the bit count, is discarded; the second, the SHA256: fingerprint, is kept.
  fields >> bits >> s->hostFp_;

  TREL_RETURN_IF_ERROR(writeFile(d + "/fake_device.sh",
                                 readAll(std::string(TREL_SOURCE_DIR) + "/tests/support/fake_device.sh"),
                                 0755));
#ifdef TREL_REPLAY_DEVICE
  // TREL_REPLAY_DEVICE names the built replay binary, which is copied in as an executable.
  TREL_RETURN_IF_ERROR(writeFile(d + "/replay_device", readAll(TREL_REPLAY_DEVICE), 0755));
#endif
  TREL_RETURN_IF_ERROR(s->launch());
  return s;
}

base::Status Sshd::launch() {
  std::string lastErr = "no attempt";
  // A port picked free may be taken by a parallel test before sshd binds
  // it; such a start is retried on another port.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = freePort();
    if (port_ <= 0) return base::Error("no free port");
    const std::string conf = dir_ + "/sshd_config";
    TREL_RETURN_IF_ERROR(writeFile(conf, sshdConfig(dir_, port_, serverCommand_), 0644));
    const std::string log = dir_ + "/sshd.log";
    base::UniqueFd logFd(open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!logFd) return base::Error::FromErrno("open " + log, errno);
    // The parent's pid is taken before the fork: if the parent dies before prctl runs, no death
    // signal will come, and getppid then differs, so the child quits.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      // Its own process group lets stop() signal sshd and every session it forked at once.
      setpgid(0, 0);
      // The server dies with the test program, even when that crashes.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      cleanSignals();
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
      dup2(logFd.get(), 1);
      dup2(logFd.get(), 2);
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", conf.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    logFd.reset();
    if (pid < 0) return base::Error::FromErrno("fork", errno);
    // The parent sets the group too, so it exists before the parent uses it, whichever process
    // runs first.
    setpgid(pid, pid);
    pid_ = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    bool exited = false;
    bool taken = false;
    // Polls every 20 ms for up to 15 s, until sshd exits or something answers on the port.
    while (Clock::now() < deadline) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exited = true;
        pid_ = -1;
        break;
      }
      if (greets(port_)) {
        // A banner only counts when the listener belongs to our process group.
        if (ListenerInGroup(port_, pid_)) return base::Status::Ok();
        // Another test's server took the port before ours bound it, and
        // answered in its place; ours is stopped and another port tried.
        taken = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lastErr = Log();
    if (taken) {
      stop();
      lastErr = "port " + std::to_string(port_) + " was taken by another server";
      continue;
    }
    if (!exited) {
      stop();
      return base::Errorf("sshd did not answer on port {} within 15s: {}", port_, lastErr);
    }
    // Only an exit caused by a port in use is retried ("ddress" matches either capitalisation);
    // any other exit stops the loop.
    if (lastErr.find("ddress already in use") == std::string::npos) break;
  }
  return base::Errorf("sshd did not start: {}", lastErr);
}

void Sshd::stop() {
  // SIGTERM goes to the whole group; after 3 s without an exit the group gets SIGKILL, and ECHILD
  // means the child was already reaped.
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_ || (r < 0 && errno == ECHILD)) break;
    if (Clock::now() >= deadline) {
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
}

Sshd::~Sshd() {
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    // Errors are collected in ec and ignored, so the destructor never throws.
    std::filesystem::remove_all(dir_, ec);
  }
}

// One server per process, started on first call under the mutex; a failed start is remembered, and
// every later call returns that error without trying again.
base::Result<Sshd*> Sshd::Shared() {
  std::lock_guard lk(sharedMu());
  static std::unique_ptr<Sshd> shared;
  static std::string failure;
  if (shared) return shared.get();
  if (!failure.empty()) return base::Error(failure);
  auto s = Start();
  if (!s.ok()) {
    failure = s.error().text();
    return s.error();
  }
  shared = std::move(*s);
  return shared.get();
}

std::string Sshd::Addr() const { return Host() + ":" + std::to_string(port_); }

std::string Sshd::KeyPath(ClientKey key) const {
  switch (key) {
    case ClientKey::kEd25519:
      return dir_ + "/id_ed25519";
    case ClientKey::kEd25519Passphrase:
      return dir_ + "/id_ed25519_pass";
    case ClientKey::kRsaPem:
      return dir_ + "/id_rsa_pem";
    case ClientKey::kRsaPemPassphrase:
      return dir_ + "/id_rsa_pem_pass";
    case ClientKey::kUnauthorized:
      return dir_ + "/id_other";
  }
  // Reached only for a value outside the enumerators, and gives an empty path.
  return {};
}

std::string Sshd::Log() const { return readAll(dir_ + "/sshd.log"); }

// The base device; the other builders copy it and change the name, user and secret.
config::Device Sshd::PasswordDevice() const {
  config::Device d;
  d.Name = "srv";
  d.Host = Host();
  d.Port = port_;
  d.Protocol = "ssh";
  d.Type = "server";
  d.User = kServerUser;
  d.Secret = kServerPassword;
  return d;
}

config::Device Sshd::KeyDevice(ClientKey key) const {
  config::Device d = PasswordDevice();
  d.Name = "srv-key";
  d.KeyPath = KeyPath(key);
  // Passphrase keys carry the passphrase as their secret; the other keys carry an empty one.
  d.Secret = (key == ClientKey::kEd25519Passphrase || key == ClientKey::kRsaPemPassphrase)
                 ? kKeyPassphrase
                 : "";
  return d;
}

config::Device Sshd::KbdDevice() const {
  config::Device d = PasswordDevice();
  d.Name = "kbd";
  d.User = kKbdUser;
  d.Secret = kKbdPassword;
  return d;
}

config::Device Sshd::NetworkDevice() const {
  config::Device d = PasswordDevice();
  d.Name = "sw1";
  d.Type = "network";
  d.User = kNetworkUser;
  d.Secret = kNetworkPassword;
  return d;
}

base::Result<config::Device> Sshd::ReplayDevice(const std::string& platform) const {
  // There is one platform file per server, so the last call decides the platform for every later
  // login as the replay user.
  TREL_RETURN_IF_ERROR(writeFile(StateDir() + "/replay-platform", platform + "\n", 0644));
  config::Device d = PasswordDevice();
  d.Name = platform;
  d.Type = "network";
  d.User = kReplayUser;
  d.Secret = kReplayPassword;
  return d;
}

}  // namespace trel::testing
