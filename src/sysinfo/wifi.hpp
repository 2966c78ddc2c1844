// Wi-fi on the monitored host through NetworkManager (nmcli), with iw for
// scanning where NetworkManager is missing: scan, join, leave, forget, the
// radio switch and renewing an interface, and the checks of what users type.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sysinfo/privilege.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// One network of a scan.
struct WifiNetwork {
  std::string SSID;
  int Signal = 0;  // 0-100
  std::string Security;
  std::string Channel;
  std::string Rate;
  bool InUse = false;
  bool Saved = false;  // set by callers from SavedProfiles

  // No security: empty, "--", "none" or "open".
  [[nodiscard]] bool Open() const;
};

// A request to join a network.
struct WifiRequest {
  std::string Iface;  // empty: NetworkManager chooses
  std::string SSID;
  std::string Password;  // empty: an open network
  bool Hidden = false;
};

// What a change on the host gave: its trimmed output, a one-line message
// and whether it took effect. Err is set only when the input was refused
// before anything ran, or when a stop ended the change (canceledError());
// a command that ran and failed is OK false, with the reason as a value.
struct ActionOutcome {
  std::string Output;
  std::string Message;
  bool OK = false;
  std::optional<base::Error> Err;
  ActionReason Reason = ActionReason::kNone;  // set when OK is false
};

// The networks in range. An empty interface name means the report's first
// wireless interface. A time-out that is not positive means 30 s. A stop
// ends the scan with canceledError().
[[nodiscard]] base::Result<std::vector<WifiNetwork>> WifiScan(const Target& target, const std::string& iface,
                                                              const std::string& sudo_password,
                                                              std::chrono::nanoseconds timeout,
                                                              std::stop_token stop = {});
// "NetworkManager", "wpa_supplicant" (iw present) or "none"; empty when the
// check could not run.
[[nodiscard]] std::string detectBackend(const Target& target, std::stop_token stop = {});
[[nodiscard]] std::vector<WifiNetwork> parseNMWifi(std::string_view output);
[[nodiscard]] std::vector<WifiNetwork> parseIwScan(std::string_view output);

// Interface names: 1-32 of letters, digits and "_.:@-", no "..", not
// beginning with "-" (it would read as an option).
[[nodiscard]] bool ValidIfaceName(std::string_view name);
[[nodiscard]] base::Status ValidSSID(std::string_view ssid);
[[nodiscard]] base::Status ValidWifiPassword(std::string_view password);

// The passphrase reaches the host on standard input only, never in a
// command line. A time-out that is not positive means 45 s.
[[nodiscard]] ActionOutcome WifiConnect(const Target& target, const WifiRequest& req,
                                        const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                        std::stop_token stop = {});
// The reason a join failed, from nmcli's words, as the command line words
// it, and as a value.
[[nodiscard]] std::string wifiFailureHint(std::string_view output);
[[nodiscard]] ActionReason wifiFailureReason(std::string_view output);
[[nodiscard]] ActionOutcome WifiDisconnect(const Target& target, const std::string& iface,
                                           const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                           std::stop_token stop = {});
[[nodiscard]] ActionOutcome WifiForget(const Target& target, const std::string& ssid,
                                       const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                       std::stop_token stop = {});
[[nodiscard]] ActionOutcome WifiRadio(const Target& target, bool on, const std::string& sudo_password,
                                      std::chrono::nanoseconds timeout, std::stop_token stop = {});
[[nodiscard]] ActionOutcome NetRenew(const Target& target, const std::string& iface,
                                     const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                     std::stop_token stop = {});
// The saved wireless profiles' names; empty when they cannot be read or a
// stop ended the read. A time-out that is not positive means 12 s.
[[nodiscard]] std::vector<std::string> SavedProfiles(const Target& target, std::chrono::nanoseconds timeout,
                                                     std::stop_token stop = {});

}  // namespace trel::sysinfo
