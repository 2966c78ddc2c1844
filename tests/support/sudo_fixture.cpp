#include "support/sudo_fixture.hpp"
#include "support/users.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/standins.hpp"

namespace trel::testing {
namespace {

// A sudo stand-in: "-n" works only once the file nopasswd exists; "-S -p ''"
// runs the command when the line that arrived on its standard input is the
// password in the file `password`, else it answers as sudo does.
constexpr const char* kFakeSudo = R"SH(dir=$TREL_STANDIN_DIR
case "$1" in
  -n) shift
      if [ -f "$dir/nopasswd" ]; then exec "$@"; fi
      echo "sudo: a password is required" >&2; exit 1 ;;
  -S) shift 3
      n=$(grep -c '^sudo' "$TREL_STANDIN_LOG")
      pw=$(cat "$TREL_STANDIN_STDIN/sudo.$n.stdin")
      if [ "$pw" = "$(cat "$dir/password")" ]; then exec "$@"; fi
      echo "Sorry, try again." >&2
      echo "sudo: 1 incorrect password attempt" >&2
      exit 1 ;;
esac
exit 1
)SH";

// Each log line is one call with tab-separated fields. Fields are joined by single spaces and an
// empty field shows as '', so "sudo\t-n\t\ttrue" becomes "sudo -n '' true".
std::vector<std::string> parseLog(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::string call;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) {
      if (!call.empty()) call += ' ';
      call += f.empty() ? "''" : f;
    }
    calls.push_back(call);
  }
  return calls;
}

// argv[0] becomes the program and the rest its arguments, so argv must not be empty. An empty
// input sends no stdin text. On a nonzero status, the error starts with the whole command line,
// such as "/usr/sbin/visudo -cf DRAFT: ".
base::Status run(const std::vector<std::string>& argv, const std::string& input = "") {
  ProcessOptions o;
  o.program = argv.front();
  if (!input.empty()) o.stdin_text = input;
  o.timeout = std::chrono::minutes(2);
  ProcessResult r = RunProcess({argv.begin() + 1, argv.end()}, o);
  if (r.status == 0) return base::Status::Ok();
  std::string cmd;
  for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
  return base::Errorf("{}: {}", cmd, r.Describe());
}

}  // namespace

// The fake sudo and its password go under scripts/, which Environment() exports as
// TREL_STANDIN_DIR. id reports uid 1000 until Uid() rewrites it.
StandinHost::StandinHost() {
  dir_.Write("scripts/sudo.sh", kFakeSudo);
  dir_.Write("scripts/password", kPassword);
  ::mkdir(dir_.Path("stdin").c_str(), 0755);
  Uid(1000);
}

StandinHost::~StandinHost() {
  if (!applied_) return;
  for (const auto& [name, old] : saved_) {
    if (old) setenv(name.c_str(), old->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

// Rewrites bin/id as an executable script. Once the environment is applied, bin comes first on
// PATH, so every later call of id prints the new uid.
void StandinHost::Uid(int uid) { dir_.Write("bin/id", "#!/bin/sh\necho " + std::to_string(uid) + "\n", 0755); }

// The fake sudo's -n branch only tests whether this file exists, so an empty file is enough.
void StandinHost::NoPasswordNeeded() { dir_.Write("scripts/nopasswd", ""); }

void StandinHost::Script(const std::string& name, const std::string& body) {
  dir_.Write("scripts/" + name + ".sh", body);
}

// bin is put in front of whatever PATH holds at the time of the call, so its scripts win over the
// same names anywhere later on PATH.
std::map<std::string, std::string> StandinHost::Environment() const {
  const char* path = std::getenv("PATH");
  return {
      {"TREL_STANDIN_LOG", dir_.Path("log")},
      {"TREL_STANDIN_DIR", dir_.Path("scripts")},
      {"TREL_STANDIN_STDIN", dir_.Path("stdin")},
      {"PATH", dir_.Path("bin") + ":" + (path ? path : "")},
  };
}

// Only the first Apply() records prior values, so the destructor restores what was there before
// any application. A variable that was unset is saved as nullopt and unset again.
void StandinHost::Apply() {
  for (const auto& [name, value] : Environment()) {
    if (!applied_) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
  applied_ = true;
}

std::vector<std::string> StandinHost::Calls() const { return parseLog(Log()); }

std::string StandinHost::Log() const { return dir_.Read("log").value_or(""); }

std::string StandinHost::StdinOf(const std::string& name, int n) const {
  return dir_.Read("stdin/" + name + "." + std::to_string(n) + ".stdin").value_or("<none>");
}

// The fake sudo numbers its stdin files by counting sudo lines in this log, so removing the log
// also restarts that numbering.
void StandinHost::ClearLog() const { ::unlink(dir_.Path("log").c_str()); }

// Returns an error before touching the lock, sudoers or users when sudo or visudo is not
// executable.
base::Result<std::unique_ptr<SudoHost>> SudoHost::Start() {
  if (::access("/usr/bin/sudo", X_OK) != 0 || ::access("/usr/sbin/visudo", X_OK) != 0) {
    return base::Error("sudo is not installed");
  }
  auto sshd = Sshd::Shared();
  if (!sshd.ok()) return sshd.error();

  std::unique_ptr<SudoHost> h(new SudoHost());
  // One host at a time across test programs: the rule of one would send the
  // stand-in records of another into its log.
  h->lock_fd_ = ::open("/tmp/trel-sudo-host.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (h->lock_fd_ < 0) return base::Error::FromErrno("open sudo host lock", errno);
  // Blocks until no other SudoHost in any test program holds the lock, and retries when a signal
  // interrupts the wait.
  while (::flock(h->lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Holding the lock, any rule of ours still there was left by a test that
  // crashed: it goes first.
  if (DIR* d = ::opendir("/etc/sudoers.d")) {
    while (dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name).starts_with("trel-test-")) ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
  }
  // The directory is opened to 0755 so that users other than its owner can reach the log and stdin
  // paths the rule names.
  h->dir_ = std::make_unique<TempDir>("trel-sudo-host");
  ::chmod(h->dir_->path().c_str(), 0755);

  // If this fails, Start returns and h is destroyed: its destructor closes the lock, and with
  // sudoers_file_ still empty it removes no rule.
  TREL_RETURN_IF_ERROR(EnsureUser(kSudoUser, kSudoPassword));

  // Commands run through sudo find the stand-ins first, and the stand-ins
  // record into this fixture's log (sudo resets the environment, the file
  // below puts the log's path back).
  const std::string env_file = h->dir_->Path("sudo.env");
  ::mkdir(h->dir_->Path("stdin").c_str(), 0755);
  if (!h->dir_->Write("sudo.env",
                      "TREL_STANDIN_LOG=" + h->dir_->Path("log") + "\nTREL_STANDIN_STDIN=" + h->dir_->Path("stdin") +
                          "\n",
                      0644)) {
    return base::Error("write sudo.env");
  }
  const std::string defaults = std::string("Defaults:") + kSudoUser + " ";
  const std::string rule = defaults + "secure_path=\"" + StandinsDir() + ":/usr/sbin:/usr/bin:/sbin:/bin\"\n" +
                           defaults + "env_file=\"" + env_file + "\"\n" +
                           defaults + "lecture=never\n" +
                           defaults + "timestamp_timeout=0\n" +               // every run asks anew
                           kSudoUser + " ALL=(root) /usr/bin/sh, /bin/sh, /usr/bin/true, /bin/true\n";
  const std::string draft = h->dir_->Path("sudoers.draft");
  if (!h->dir_->Write("sudoers.draft", rule, 0440)) return base::Error("write sudoers draft");
  // visudo -cf checks the draft's syntax before anything goes into /etc/sudoers.d, where a
  // malformed file can stop sudo from working.
  TREL_RETURN_IF_ERROR(run({"/usr/sbin/visudo", "-cf", draft}));
  // The pid makes the name unique, and the trel-test- prefix is what the sweep above removes after
  // a crash.
  h->sudoers_file_ = "/etc/sudoers.d/trel-test-" + std::to_string(::getpid());
  const std::string tmp = h->sudoers_file_ + ".tmp";  // sudo ignores names with a dot
  // The rule is written under a dotted name and then renamed, so sudo never reads half of it. On
  // failure, the temporary file is removed and sudoers_file_ is cleared, so the destructor unlinks
  // nothing.
  if (!WriteFile(tmp, rule, 0440) || ::chmod(tmp.c_str(), 0440) != 0 ||
      ::rename(tmp.c_str(), h->sudoers_file_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    h->sudoers_file_.clear();
    return base::Error("install the sudoers rule");
  }

  // The device keeps the shared sshd's address and port but logs in as kSudoUser by password, with
  // any key path cleared.
  h->device_ = (*sshd)->PasswordDevice();
  h->device_.Name = "sudohost";
  h->device_.User = kSudoUser;
  h->device_.Secret = kSudoPassword;
  h->device_.KeyPath.clear();
  h->device_.Type = "server";
  return h;
}

// The rule is removed before the lock is released, so the next SudoHost to get the lock never
// finds it.
SudoHost::~SudoHost() {
  if (!sudoers_file_.empty()) ::unlink(sudoers_file_.c_str());
  if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
}

config::Device SudoHost::Device() const { return device_; }

std::vector<std::string> SudoHost::Calls() const { return parseLog(dir_->Read("log").value_or("")); }

std::string SudoHost::StdinOf(const std::string& name, int n) const {
  return dir_->Read("stdin/" + name + "." + std::to_string(n) + ".stdin").value_or("<none>");
}

void SudoHost::ClearLog() const { ::unlink(dir_->Path("log").c_str()); }

}  // namespace trel::testing
