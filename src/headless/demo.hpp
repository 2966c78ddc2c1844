#pragma once
// The fixed sample data that headless frames, the self-test and the
// benchmark draw instead of real devices and a real host.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/environment.hpp"
#include "base/result.hpp"
#include "config/store.hpp"
#include "sshx/types.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/services.hpp"
#include "sysinfo/snapshot.hpp"
#include "sysinfo/wifi.hpp"

namespace trel::screens::network {
struct State;
}  // namespace trel::screens::network
namespace trel::screens::services {
struct State;
}  // namespace trel::screens::services
namespace trel::screens::tools {
struct State;
}  // namespace trel::screens::tools

namespace trel::screens::session {
struct SessionScreen;
}  // namespace trel::screens::session

namespace trel::tui {

using screens::session::SessionScreen;

class App;

// A store in a fresh temporary directory ("tessarn-frame…") with four
// devices, two templates and six history entries, and the clean-up that
// removes the directory. On failure the clean-up is still set (it does
// nothing, or removes the directory when only the store failed).
struct DemoStore {
  std::unique_ptr<config::Store> store;
  std::function<void()> cleanup;
  std::optional<base::Error> err;
};
[[nodiscard]] DemoStore demoStore();

// The sample of a small board, taken two seconds ago.
[[nodiscard]] std::shared_ptr<sysinfo::Snapshot> demoSnapshot(const std::string& target);
// Sixty points of temperature, load and CPU for the target.
void seedHistory(App& app, const std::string& target);
// Twelve lines of a local shell.
[[nodiscard]] std::vector<sshx::Line> demoShellLines();
// A switch's "show version" and n port lines: 5 + n lines.
[[nodiscard]] std::vector<sshx::Line> demoLines(int n);
// The sample switch the demonstration sessions show, named `name`.
[[nodiscard]] config::Device demoSwitch(std::string name = "core-1");
// A connected session screen for dev, with the settings' scroll-back.
[[nodiscard]] std::unique_ptr<SessionScreen> demoSession(const App& app, const config::Device& dev);
[[nodiscard]] std::vector<sysinfo::Service> demoServices();
// The status text of ssh.service, eleven lines.
[[nodiscard]] std::vector<std::string> demoServiceStatus();
// A ping run: its command and its eleven lines.
struct DemoToolOutput {
  std::string command;
  std::vector<std::string> lines;
};
[[nodiscard]] DemoToolOutput demoToolOutput();
// The demonstration's units on the Services screen, ssh.service's status
// open beside them.
void seedDemo(screens::services::State& s);
// The demonstration's ping run on the Tools screen, as if it had ended.
void seedDemo(screens::tools::State& s);
[[nodiscard]] sysinfo::NetReport demoNetReport();
[[nodiscard]] std::vector<sysinfo::WifiNetwork> demoWifi();
// The demonstration report and scan on the Network screen, as if both had
// arrived.
void seedDemo(screens::network::State& s);
// The machine the demonstration plays: a Raspberry Pi.
[[nodiscard]] Environment demoEnvironment();

}  // namespace trel::tui
