// The platforms x cases table of the replaying device: what each case
// should come back as, derived from the device's own description, and how a
// case's problems are held against the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/replay/platforms.hpp"

namespace trel::testing::replay {


inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The device, playing its part command by command, as the engine should
// report it: each command's output and the mode it leaves behind.
struct Expect {
  explicit Expect(const Platform& platform) : p(platform) {}
  std::string output(const std::string& cmd) {
    const auto r = Respond(p, mode, cmd);
    mode = r.mode;
    return joined(r.lines) + p.prompt[static_cast<int>(mode)];
  }
  std::string status(const std::string& cmd) const {
    return cmd == p.bogusCmd && p.errorMarked ? "error" : "ok";
  }
  const Platform& p;
  Mode mode = Mode::kExec;
};

// The commands of a sequence: the outputs with hard lines, an unknown
// command, and a round through the configuration modes and back.
inline std::vector<std::string> allCommands(const Platform& p) {
  std::vector<std::string> c = {p.versionCmd, p.cpuCmd, p.cryptoCmd, p.longCmd, p.bogusCmd};
  for (const std::string* m : {&p.enableCmd, &p.configCmd, &p.ifaceCmd, &p.endCmd}) {
    if (!m->empty()) c.push_back(*m);
  }
  c.push_back(p.versionCmd);
  return c;
}

// Problems found, one text each; none is a pass.
using Problems = std::vector<std::string>;

inline std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl = s.find('\n'); nl != std::string::npos; nl = s.find('\n', from)) {
    out.push_back(s.substr(from, nl - from));
    from = nl + 1;
  }
  out.push_back(s.substr(from));
  return out;
}

// A wrong result as its status and the first line where it parts from the
// wanted output.
inline void compare(Problems& out, const std::string& what, const std::string& gotStatus, const std::string& gotOutput,
                    const std::string& status, const std::string& output) {
  if (gotStatus == status && gotOutput == output) return;
  const auto g = split(gotOutput), w = split(output);
  size_t i = 0;
  while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
  auto at = [](const std::vector<std::string>& v, size_t n) { return n < v.size() ? "\"" + v[n] + "\"" : "(end)"; };
  out.push_back(what + ": " + gotStatus + " (want " + status + "), line " + std::to_string(i + 1) + " of " +
                std::to_string(g.size()) + " (want " + std::to_string(w.size()) + "): " + at(g, i) + " want " +
                at(w, i));
}

// Holds the problems of one case against the build; the line printed for
// each case makes the run's log a platforms x cases table.
inline void judge(const std::string& platform, const std::string& kase, const Problems& problems) {
  std::string text;
  for (const auto& p : problems) text += "  " + p + "\n";
  std::printf("[replay] %s %s: %s\n", platform.c_str(), kase.c_str(), problems.empty() ? "pass" : "FAIL");
  EXPECT_TRUE(problems.empty()) << platform << " " << kase << ":\n" << text;
}

inline std::vector<std::string> platformIds() {
  std::vector<std::string> ids;
  for (const auto& p : Platforms()) ids.push_back(p.id);
  return ids;
}

}  // namespace trel::testing::replay
