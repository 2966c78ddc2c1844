// The network of the monitored host in one report: host name, wi-fi
// service, radio and rfkill state, interfaces with addresses and wi-fi
// association, default gateway and DNS servers, gathered by one script run.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "sysinfo/ifstate.hpp"
#include "sysinfo/target.hpp"

namespace re2 {
class RE2;
}

namespace trel::sysinfo {

// What an interface is, told by its name and whether it is wireless.
enum class IfaceKind { Virtual, Loopback, Wifi, Bridge, Ethernet };
// "loopback", "wifi", "bridge", "ethernet" or "virtual": the word the JSON
// report writes.
[[nodiscard]] std::string_view IfaceKindWord(IfaceKind k);

// One network interface of a report.
struct Iface {
  std::string Name;
  IfaceKind Kind = IfaceKind::Virtual;
  std::string State;  // the kernel's operstate; "unknown" when it gave nothing
  OperState Oper = OperState::Other;  // State parsed; SetState sets the two
  bool Carrier = false;
  std::string MAC;
  std::string Speed;             // "1000 Mb/s", or empty
  std::vector<std::string> IPs;  // IPv4 first, then global stable IPv6
  int Prefix = 0;                // of the last IPv4 address with a prefix
  std::string SSID;
  int Signal = 0;  // 0-100, 0 when unknown
  std::string Conn;       // the active NetworkManager profile
  std::string ManagedBy;  // NetworkManager's state word for the device

  // The first address, empty when there is none.
  [[nodiscard]] std::string Address() const { return IPs.empty() ? std::string() : IPs.front(); }
  // "wi-fi", "bridge", "ethernet", "loopback", else "virtual".
  [[nodiscard]] std::string KindLabel() const;
  // The state word as the kernel gave it, and what it means.
  void SetState(std::string word) {
    Oper = ParseOperState(word);
    State = std::move(word);
  }
  [[nodiscard]] bool Up() const { return Oper == OperState::Up; }
  // An ethernet port with nothing plugged in: no carrier, and not up.
  [[nodiscard]] bool NoCable() const { return Kind == IfaceKind::Ethernet && !Carrier && !Up(); }
};

// The service that runs a host's wi-fi, as the report's backend word names
// it: "NetworkManager", "wpa_supplicant", "none"; Unread when the word is
// empty (nothing read yet).
enum class WifiBackend { Unread, None, NetworkManager, WpaSupplicant, Other };
[[nodiscard]] WifiBackend ParseWifiBackend(std::string_view word);

// The wi-fi radio as a report gives it.
enum class RadioState { Unknown, On, Off };

struct NetReport {
  std::string Host;
  std::string Backend;  // "NetworkManager", "wpa_supplicant" or "none"
  std::string Radio;    // "enabled", "disabled", another word, or "unknown"
  std::string Blocked;  // rfkill lines joined with " · "
  std::vector<Iface> Ifaces;
  std::string Gateway;
  std::string GateIface;
  std::vector<std::string> DNS;
  // Set only when nothing could be read; every other field is then empty.
  std::optional<base::Error> Err;

  // "enabled" is on and "disabled" off, in any letter case; any other word
  // is unknown.
  [[nodiscard]] RadioState RadioNow() const;
  // Whether NetworkManager runs the host's wi-fi.
  [[nodiscard]] bool ManagedByNetworkManager() const {
    return ParseWifiBackend(Backend) == WifiBackend::NetworkManager;
  }
  // Whether the host has a wi-fi service at all (known, and not "none").
  [[nodiscard]] bool HasWifiService() const {
    const WifiBackend b = ParseWifiBackend(Backend);
    return b != WifiBackend::Unread && b != WifiBackend::None;
  }
  // The first wireless interface, when there is one.
  [[nodiscard]] std::pair<Iface, bool> WifiIface() const;
};

// The report script (POSIX sh); its sections are "@@host" ... "@@done".
[[nodiscard]] std::string_view NetReportScript();

// Runs the script on the target and reads its report. A time-out that is not
// positive means 20 s. A stop ends the run; the report then holds only
// canceledError().
[[nodiscard]] NetReport Networking(const Target& target, std::chrono::nanoseconds timeout,
                                   std::stop_token stop = {});

// The report from the script's output and the run's error: only the error
// (or "the host returned no network information") when the output is blank.
[[nodiscard]] NetReport readNetReport(std::string_view output, const std::optional<base::Error>& run_error);

// The script's output as a table from section name to its lines (each line
// kept untrimmed and ending in a line feed).
[[nodiscard]] std::map<std::string, std::string> splitSections(std::string_view output);
// The first line that is not blank, trimmed; empty when there is none.
[[nodiscard]] std::string firstLine(std::string_view text);
// The lines trimmed, blank ones left out.
[[nodiscard]] std::vector<std::string> nonEmptyLines(std::string_view text);
[[nodiscard]] std::vector<Iface> parseIfaces(std::string_view section);
[[nodiscard]] IfaceKind ifaceKind(std::string_view name, bool wireless);
void applyAddresses(std::vector<Iface>& ifaces, std::string_view section);
void applyNMBridge(std::vector<Iface>& ifaces, std::string_view section);
void applyWifiRuntime(std::vector<Iface>& ifaces, std::string_view section);
// The fields of one line of nmcli's terse output ("\:" is a literal colon).
[[nodiscard]] std::vector<std::string> nmcliFields(std::string_view line);
// The gateway and the interface of the first default route.
[[nodiscard]] std::pair<std::string, std::string> parseDefaultRoute(std::string_view section);
// A copy in display order: addressed wi-fi first, loopback last.
[[nodiscard]] std::vector<Iface> sortIfaces(const std::vector<Iface>& ifaces);

// A decimal integer with an optional sign, the whole text; nullopt otherwise.
[[nodiscard]] std::optional<int> parseDecimal(std::string_view s);

// Patterns for the values users type, compiled once at start-up.
[[nodiscard]] const re2::RE2& IfaceNamePattern();
[[nodiscard]] const re2::RE2& IPv4Pattern();

}  // namespace trel::sysinfo
