// The levels a host's gauges and health word are drawn in: each rule at
// its edges, where a > for a >= moves a gauge's colour.

#include "app/levels.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace trel::tui {
namespace {

using ui::Level;

// Each case probes one rule just either side of an edge, so swapping > for >= in any rule fails
// exactly the case named for that edge.
TEST(Levels, EachRuleAtItsEdges) {
  struct Case {
    std::string what;
    // Each case's call is wrapped in a function, so its rule runs only inside the loop below, one
    // case at a time.
    std::function<Level()> level;
    Level want;
  };
  // Load turns Warn just above the core count (4.01 over 4) and Crit above twice it (8.01).
  // Temperature and disk are inclusive at 70/80 and 0.85/0.92. Zero cores give OK even at load 50.
  const std::vector<Case> cases = {
      {"health ok", [] { return levelOf(sysinfo::Severity::OK); }, Level::OK},
      {"health warn", [] { return levelOf(sysinfo::Severity::Warn); }, Level::Warn},
      {"health crit", [] { return levelOf(sysinfo::Severity::Crit); }, Level::Crit},
      {"load at the cores", [] { return loadLevel(4, 4); }, Level::OK},
      {"load above the cores", [] { return loadLevel(4.01, 4); }, Level::Warn},
      {"load at twice the cores", [] { return loadLevel(8, 4); }, Level::Warn},
      {"load above twice the cores", [] { return loadLevel(8.01, 4); }, Level::Crit},
      {"load, cores unknown", [] { return loadLevel(50, 0); }, Level::OK},
      {"temp below 70", [] { return tempLevel(69.9); }, Level::OK},
      {"temp at 70", [] { return tempLevel(70); }, Level::Warn},
      {"temp at 80", [] { return tempLevel(80); }, Level::Crit},
      {"disk below 0.85", [] { return diskLevel(0.849); }, Level::OK},
      {"disk at 0.85", [] { return diskLevel(0.85); }, Level::Warn},
      {"disk at 0.92", [] { return diskLevel(0.92); }, Level::Crit},
  };
  // All cases share one assertion, so the case's name goes into the failure message to tell which
  // edge broke.
  for (const Case& c : cases) EXPECT_EQ(c.level(), c.want) << c.what;
}

}  // namespace
}  // namespace trel::tui
