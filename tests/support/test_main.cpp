// The entry of every test program. Before any test runs, the stand-ins go
// first on PATH, and the run stops unless every name that could power off
// the machine, change its network or gain privileges resolves to one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/standins.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!trel::testing::GuardStandins()) return 3;
  return RUN_ALL_TESTS();
}
