// The doctor's local-shell probe on a real pty, on a deadline of the test's
// own: one far beyond the probe's normal run, so that "it did not wait for
// the deadline" needs no tight bound.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "cli/doctor.hpp"
#include "support/tempdir.hpp"

namespace trel::cli {
namespace {

using namespace std::chrono_literals;

struct ProbeCase {
  const char* shell;     // the script run as the shell
  const char* want;      // the start of the reason; nullptr: the probe passes
};

TEST(DoctorProbe, EndsWithTheShellNotAtTheDeadline) {
  const ProbeCase cases[] = {
      {"#!/bin/sh\nexit 0\n", "the shell closed"},
      {"#!/bin/sh\nexec /bin/sh -i\n", nullptr},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.shell);
    trel::testing::TempDir dir{"trel-doctor-probe"};
    ASSERT_TRUE(dir.Write("shell", c.shell, 0755));
    sshx::LocalOptions opts;
    opts.Shell = dir.Path("shell");
    opts.Dir = dir.path();
    const auto start = std::chrono::steady_clock::now();
    const std::optional<std::string> err = probeLocalShell(opts, 1h);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.want == nullptr) {
      EXPECT_FALSE(err.has_value()) << *err;
    } else {
      ASSERT_TRUE(err.has_value());
      EXPECT_EQ(err->rfind(c.want, 0), 0U) << *err;
    }
    // A probe that waited for its hour would be killed long before; one
    // that ends with the shell takes a second or two even on a busy machine.
    EXPECT_LT(took, 2min);
  }
}

}  // namespace
}  // namespace trel::cli
