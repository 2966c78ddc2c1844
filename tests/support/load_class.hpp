// Under ctest every test case carries TREL_TEST_LOAD, the class its suite is
// listed under in tests/CMakeLists.txt: "tmux" (drives the binary in tmux;
// one such test at a time), "peer" (starts sshd, a telnet or rlogin daemon
// or a network namespace; one at a time per test program), else "light".
// What starts such a peer checks that its test is listed, so that a new
// suite cannot quietly run many of them at once on a small machine.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace trel::testing {

inline void ExpectLoadClass(const std::string& what, std::initializer_list<const char*> allowed) {
  const char* got = std::getenv("TREL_TEST_LOAD");
  if (got == nullptr) return;  // run by hand, not by ctest
  for (const char* a : allowed) {
    if (std::string(got) == a) return;
  }
  const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
  ADD_FAILURE() << (t != nullptr ? std::string(t->test_suite_name()) : std::string("this suite")) << " starts " << what
                << " but is listed as \"" << got << "\": add it to the "
                << (std::string(*allowed.begin()) == "tmux" ? "tmux" : "peer") << " suites in tests/CMakeLists.txt";
}

}  // namespace trel::testing
