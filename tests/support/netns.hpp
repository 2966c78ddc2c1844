// A network namespace of the test's own, for interfaces the tests may
// create and change: everything happens inside it, never on this machine's
// interfaces, and the namespace goes away with the object (interfaces and
// all), also when the test fails.
//
//   auto ns = trel::testing::NetNs::Create();
//   ASSERT_TRUE(ns.ok()) << ns.error().text();
//   ASSERT_TRUE((*ns)->Ip({"link", "add", "br0", "type", "bridge"}).ok());
//
// The real ip(8) is called by its absolute path: the stand-in first on PATH
// refuses every change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/process.hpp"

namespace trel::testing {

class NetNs {
 public:
  // A fresh namespace named trel-test-PID-N; an error when this machine
  // cannot make one (no ip, no rights).
  [[nodiscard]] static base::Result<std::unique_ptr<NetNs>> Create();
  ~NetNs();
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  const std::string& Name() const { return name_; }
  // "ip -n NAME ARGS..." with the real ip.
  [[nodiscard]] base::Status Ip(const std::vector<std::string>& args) const;
  // argv run inside the namespace (ip netns exec, which also gives it its
  // own /sys/class/net).
  [[nodiscard]] ProcessResult Exec(const std::vector<std::string>& argv) const;

 private:
  NetNs() = default;
  std::string ip_;
  std::string name_;
};

// The real ip(8), empty when it is not installed.
std::string RealIp();

}  // namespace trel::testing
