#include "support/users.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "support/process.hpp"

namespace trel::testing {

namespace {

base::Status runOK(const std::vector<std::string>& argv, std::optional<std::string> input = std::nullopt) {
  ProcessOptions o;
  o.program = argv.front();
  o.stdin_text = std::move(input);
  o.timeout = std::chrono::seconds(30);
  auto r = RunProcess({argv.begin() + 1, argv.end()}, o);
  if (r.status != 0) return base::Errorf("{} failed: {}", argv.front(), r.Describe());
  return {};
}

}  // namespace

base::Status EnsureUser(const std::string& name, const std::string& password) {
  int lock = open("/tmp/trel-sshd-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return base::Error::FromErrno("open user lock", errno);
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  base::Status st;
  if (getpwnam(name.c_str()) == nullptr) st = runOK({"/usr/sbin/useradd", "-m", "-s", "/bin/sh", name});
  if (st.ok()) st = runOK({"/usr/sbin/chpasswd"}, name + ":" + password + "\n");
  flock(lock, LOCK_UN);
  close(lock);
  return st;
}

}  // namespace trel::testing
