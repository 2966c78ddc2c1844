// The entry of every test program. Before any test runs, the stand-ins go
// first on PATH, and the run stops unless every name that could power off
// the machine, change its network or gain privileges resolves to one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sshx/ssh.hpp"
#include "support/standins.hpp"

int main(int argc, char** argv) {
  // A program started in the background by a non-interactive shell (a CI
  // script, `cmd &`) inherits SIGINT and SIGQUIT ignored, and every child
  // inherits that in turn: the tests that interrupt the binary would then
  // wait out its time-outs. The tests start from the default dispositions.
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // The test sshd greets within a user's 12 s on a quiet machine, but not
  // always on one busier than its cores: the suite's handshake bound is far
  // from both. The tests of the bound itself set the program's own.
  trel::sshx::SetHandshakeTimeout(std::chrono::minutes(2));
  testing::InitGoogleTest(&argc, argv);
  if (!trel::testing::GuardStandins()) return 3;
  return RUN_ALL_TESTS();
}
