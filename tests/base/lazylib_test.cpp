// Libraries opened on first use: a present one resolves its symbols, a
// missing one gives nullptr and says why; and the program itself starts
// without libssh or libcrypto mapped, opening them only for a session.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "base/lazylib.hpp"

namespace trel::base {
namespace {

TEST(LazyLib, OpensOnFirstUseOrSaysWhy) {
  LazyLib m("libm.so.6");
  auto* cosine = reinterpret_cast<double (*)(double)>(m.Sym("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0), 1.0);
  EXPECT_EQ(m.Sym("no_such_symbol_here"), nullptr);
  EXPECT_EQ(m.Error(), "");

  LazyLib missing("libtrel-no-such-library.so.7");
  EXPECT_EQ(missing.Sym("cos"), nullptr);
  EXPECT_NE(missing.Error().find("libtrel-no-such-library.so.7"), std::string::npos) << missing.Error();
}

TEST(LazyLib, TestProgramStartsWithoutSshOrCrypto) {
  // This test program links every component, as the program does: neither
  // library is mapped until something calls it.
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  EXPECT_EQ(all.str().find("libssh.so"), std::string::npos);
  EXPECT_EQ(all.str().find("libcrypto.so"), std::string::npos);
}

}  // namespace
}  // namespace trel::base
