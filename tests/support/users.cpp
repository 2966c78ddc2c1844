// Included by name from its own folder so that the exec benchmark can
// compile it into itself beside the sshd fixture.
#include "users.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace trel::testing {

namespace {

// Test user names are fixed words of the tests; nothing outside reaches
// these command lines.
base::Status addUser(const std::string& name) {
  const std::string cmd = "/usr/sbin/useradd -m -s /bin/sh " + name + " >/dev/null 2>&1";
  int rc = std::system(cmd.c_str());
  if (rc != 0) return base::Errorf("useradd {} failed (status {})", name, rc);
  return {};
}

base::Status setPassword(const std::string& name, const std::string& password) {
  FILE* p = popen("/usr/sbin/chpasswd", "w");
  if (p == nullptr) return base::Error::FromErrno("start chpasswd", errno);
  std::fputs((name + ":" + password + "\n").c_str(), p);
  int rc = pclose(p);
  if (rc != 0) return base::Errorf("chpasswd for {} failed (status {})", name, rc);
  return {};
}

}  // namespace

base::Status EnsureUser(const std::string& name, const std::string& password) {
  int lock = open("/tmp/trel-test-users.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return base::Error::FromErrno("open user lock", errno);
  while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
  }
  base::Status st;
  if (getpwnam(name.c_str()) == nullptr) st = addUser(name);
  if (st.ok()) st = setPassword(name, password);
  flock(lock, LOCK_UN);
  close(lock);
  return st;
}

}  // namespace trel::testing
