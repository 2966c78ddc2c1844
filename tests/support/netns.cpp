/*
 * Wraps a network namespace that is made and removed with the ip program RealIp finds, running
 * each ip call through RunProcess. Create checks the test's load class, builds a name unique per
 * process and per call, and returns the first error it meets. The destructor deletes the namespace
 * only when a name was set.
 */
#include "support/netns.hpp"
#include "support/load_class.hpp"

#include <unistd.h>

#include <atomic>

namespace trel::testing {
namespace {

// Exit status 0 means success. Any other status, including -1 after a time-out, becomes an error
// naming the command and carrying Describe's report.
base::Status ran(const std::string& what, const ProcessResult& r) {
  if (r.status == 0) return base::Status::Ok();
  return base::Errorf("{}: {}", what, r.Describe());
}

}  // namespace

std::string RealIp() {
  // Only these absolute paths are tried; there is no PATH lookup.
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

base::Result<std::unique_ptr<NetNs>> NetNs::Create() {
  ExpectLoadClass("a network namespace", {"peer", "tmux"});
  static std::atomic<int> counter{0};
  const std::string ip = RealIp();
  if (ip.empty()) return base::Error("ip is not installed");
  std::unique_ptr<NetNs> ns(new NetNs());
  ns->ip_ = ip;
  const std::string name = "trel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  ProcessOptions o;
  o.program = ip;
  TREL_RETURN_IF_ERROR(ran("ip netns add " + name, RunProcess({"netns", "add", name}, o)));
  // name_ is set only after the add succeeded, so when this function returns early the destructor
  // deletes nothing.
  ns->name_ = name;
  return ns;
}

NetNs::~NetNs() {
  if (name_.empty()) return;
  ProcessOptions o;
  o.program = ip_;
  (void)RunProcess({"netns", "delete", name_}, o);
}

base::Status NetNs::Ip(const std::vector<std::string>& args) const {
  // Putting "-n NAME" first makes ip apply args inside the namespace; for example, a failure reads
  // "ip -n trel-test-42-0 link add br0: ...".
  std::vector<std::string> argv = {"-n", name_};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions o;
  o.program = ip_;
  std::string what = "ip";
  for (const auto& a : argv) what += " " + a;
  return ran(what, RunProcess(argv, o));
}

ProcessResult NetNs::Exec(const std::vector<std::string>& argv) const {
  std::vector<std::string> full = {"netns", "exec", name_};
  full.insert(full.end(), argv.begin(), argv.end());
  ProcessOptions o;
  o.program = ip_;
  // Exec has its own two-minute bound; Create, Ip and the destructor use the default timeout of
  // ProcessOptions.
  o.timeout = std::chrono::minutes(2);
  return RunProcess(full, o);
}

}  // namespace trel::testing
