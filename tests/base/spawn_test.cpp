#include "base/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/fd.hpp"
#include "support/tempdir.hpp"

namespace trel::base {
namespace {

// Everything the child wrote on the pipe, and its exit status.
std::string drain(UniqueFd& r, pid_t pid, int* status) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(r.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// The child starts clean whatever this thread blocks or this process
// ignores, with its file actions done in order, in a session of its own.
TEST(Spawn, ChildStartsCleanWithItsFileActions) {
  trel::testing::TempDir dir;
  auto p = MakePipe();
  ASSERT_TRUE(p.ok()) << p.error().text();
  // Inherited by every child unless the child closes it.
  UniqueFd leaky(::fcntl(p->write.get(), F_DUPFD, 20));
  ASSERT_TRUE(leaky.valid());

  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old), 0);
  struct sigaction ign {}, oldUsr2 {};
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ign, &oldUsr2), 0);

  Spawn spawn;
  spawn.NewSession();
  spawn.Open(0, "/dev/null", O_RDONLY);
  spawn.Dup2(p->write.get(), 1);
  spawn.Dup2(1, 2);
  spawn.CloseFrom(3);
  spawn.Chdir(dir.path());
  // The masks are read with builtins only: a shell that waits for a child
  // (dash) blocks every signal meanwhile, so a forked reader could see that.
  const std::string script =
      "while read -r k v; do case $k in SigBlk:|SigIgn:) echo $v;; esac; done < /proc/$$/status; pwd; echo \"$GREETING\" >&2;"
      "test -e /proc/$$/fd/" + std::to_string(leaky.get()) + " && echo leaked;"
      "set -- $(cut -d' ' -f6 /proc/$$/stat); test \"$1\" = $$ && echo own session";
  auto pid = spawn.Run("/bin/sh", {"sh", "-c", script}, {"GREETING=hello", std::string("PATH=") + std::getenv("PATH")});

  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  ASSERT_TRUE(pid.ok()) << pid.error().text();
  p->write.reset();
  leaky.reset();
  int status = -1;
  const std::string out = drain(p->read, *pid, &status);
  ASSERT_GT(out.size(), 34u) << out;
  // The classic signals (1 to 31): glibc keeps two of its own beyond them.
  const auto classic = [&](size_t at) { return std::stoull(out.substr(at, 16), nullptr, 16) & 0x7fffffffULL; };
  EXPECT_EQ(classic(0), 0u) << "blocked: " << out;
  EXPECT_EQ(classic(17), 0u) << "ignored: " << out;
  EXPECT_EQ(out.substr(34), dir.path() + "\nhello\nown session\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Spawn, FailureNamesTheProgram) {
  Spawn spawn;
  auto pid = spawn.Run("/nonexistent/prog", {"prog"}, {});
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().text(), "fork/exec /nonexistent/prog: no such file or directory");
}

}  // namespace
}  // namespace trel::base
