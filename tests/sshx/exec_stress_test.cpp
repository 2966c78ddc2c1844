// Output of exec channels under CPU load: a command reported "ok" must have
// delivered every byte. Runs for TREL_STRESS_SECONDS (default 3) with one
// busy loop per core beside it; set it higher to hunt rare losses by hand.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sshx/exec.hpp"
#include "sshx/ssh.hpp"
#include "support/sshd.hpp"

namespace trel::sshx {
namespace {

using namespace std::chrono_literals;

std::chrono::seconds stressBudget() {
  const char* v = std::getenv("TREL_STRESS_SECONDS");
  const int s = v == nullptr ? 3 : std::atoi(v);
  return std::chrono::seconds(s > 0 ? s : 3);
}

std::string seqText(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::to_string(i) + "\n";
  return s;
}

TEST(ExecStress, OkMeansEveryByteUnderLoad) {
  auto sshd = testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  char tmpl[] = "/tmp/trel-stress-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  SetKnownHostsFile(std::string(tmpl) + "/known_hosts");
  const config::Device d = (*sshd)->KeyDevice(testing::ClientKey::kEd25519);

  std::vector<std::jthread> load;
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    load.emplace_back([](std::stop_token st) {
      // At the lowest priority the loops take only idle time from the tests
      // running beside this one, yet keep every core busy.
      (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
      volatile unsigned long x = 0;
      while (!st.stop_requested()) x = x + 1;
    });
  }
  // Commands whose last bytes arrive together with the end of the channel:
  // a long stdout stream, and one that ends on standard error.
  struct Case {
    std::string cmd;
    size_t bytes;
  };
  const Case cases[] = {{"seq 1 200000", seqText(200000).size()},
                        {"seq 1 30000; seq 1 3000 >&2", seqText(30000).size() + seqText(3000).size()}};
  const std::string want = seqText(200000);
  int runs = 0, losses = 0;
  size_t bytes = 0;
  const auto end = std::chrono::steady_clock::now() + stressBudget();
  for (int i = 0; std::chrono::steady_clock::now() < end || runs < 2; ++i) {
    const Case& c = cases[i % 2];
    ExecReturn r = Exec(d, c.cmd, 60s);
    ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
    ASSERT_EQ(r.Result.Status, "ok");
    ++runs;
    bytes += r.Result.Output.size();
    const bool whole = i % 2 == 0 ? r.Result.Output == want : r.Result.Output.size() == c.bytes;
    if (!whole) ++losses;
    EXPECT_TRUE(whole) << c.cmd << ": " << r.Result.Output.size() << " of " << c.bytes << " bytes";
  }
  load.clear();
  std::cout << "exec stress: " << runs << " runs, " << bytes << " bytes, " << losses << " losses\n";
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace trel::sshx
