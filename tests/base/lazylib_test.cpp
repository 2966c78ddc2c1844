// Libraries opened on first use: a present one resolves its symbols, a
// missing one gives nullptr and says why; the program itself starts
// without libssh or libcrypto mapped, opening them only for a session; and
// in the sanitizer build, the thread-local storage such a library gets in
// a thread leaves the leak scan at exit whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

#if defined(__SANITIZE_ADDRESS__)
// Gives a thread a TLS block for the probe library that starts 16 bytes
// into a page, as libssh's block sometimes does in a loaded run, and exits
// while that thread still runs, so that the leak scan at exit walks it.
[[noreturn]] void exitWithABlockAtPageOffset16() {
  static LazyLib probe(TREL_TLS_PROBE);
  auto* touch = reinterpret_cast<void* (*)()>(probe.Sym("trel_tls_probe"));
  if (touch == nullptr) {
    std::fprintf(stderr, "probe library: %s\n", probe.Error().c_str());
    std::_Exit(3);
  }
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::atomic<int> landed{-1};
    std::thread t([&] {
      // Blocks of one size come from one run of chunks: the next address
      // follows from the last two, and the TLS block, of that size, takes it.
      std::vector<void*> held;
      held.reserve(4096);
      held.push_back(std::malloc(16));
      while (held.size() < 4096) {
        held.push_back(std::malloc(16));
        const auto last = reinterpret_cast<uintptr_t>(held.back());
        const auto step = last - reinterpret_cast<uintptr_t>(held[held.size() - 2]);
        if ((last + step) % 4096 == 16) break;
      }
      const bool there = reinterpret_cast<uintptr_t>(touch()) % 4096 == 16;
      landed = there ? 1 : 0;
      landed.notify_one();
      if (!there) {
        for (void* p : held) std::free(p);
        return;
      }
      for (;;) pause();
    });
    landed.wait(-1);
    if (landed == 1) {
      t.detach();
      std::fprintf(stderr, "block at page offset 16\n");
      std::exit(0);
    }
    t.join();
  }
  std::fprintf(stderr, "no block landed at page offset 16\n");
  std::_Exit(4);
}
#endif

TEST(LazyLib, ThreadLocalsOfAnOpenedLibraryLeaveTheExitLeakScanWhole) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWithABlockAtPageOffset16(), ::testing::ExitedWithCode(0), "block at page offset 16");
#else
  GTEST_SKIP() << "the leak scan at exit belongs to the sanitizer build";
#endif
}

}  // namespace
}  // namespace trel::base
