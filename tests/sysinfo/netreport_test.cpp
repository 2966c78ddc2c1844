// The network report: its parsers on captured sections, the script for real
// on this machine, inside a namespace of the test's own and over SSH.
#include "sysinfo/netreport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/netns.hpp"
#include "support/sshd.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Target with no device, used to run the report on this machine.
const Target kLocal{"local", std::nullopt};

// Interface names in report order, for comparing orderings.
Strings names(const std::vector<Iface>& ifaces) {
  Strings out;
  for (const Iface& i : ifaces) out.push_back(i.Name);
  return out;
}

// Points into r.Ifaces and stays valid only while r lives; returns nullptr when no interface has
// that name.
const Iface* find(const NetReport& r, const std::string& name) {
  for (const Iface& i : r.Ifaces) {
    if (i.Name == name) return &i;
  }
  return nullptr;
}

// A report as a host with wi-fi and NetworkManager prints it.
constexpr const char* kFullOutput = R"(garbage before the first header
@@host
pi.example.lan
@@backend
NetworkManager
@@radio
Enabled.
@@rfkill
	Soft blocked: no
	Hard blocked: yes
@@ifaces
iface|lo|unknown|1|00:00:00:00:00:00||0
iface|eth0|up|1|dc:a6:32:00:00:01|1000|0
iface|wlan0|up|1|dc:a6:32:00:00:02||1
iface|docker0|down|0|02:42:ac:11:00:01|-1|0
iface|broken|up|1|aa:bb
@@addr
1: lo    inet 127.0.0.1/8 scope host lo\       valid_lft forever preferred_lft forever
2: eth0    inet 10.0.0.5/16 brd 10.0.255.255 scope global eth0
3: wlan0    inet 192.168.1.20/24 brd 192.168.1.255 scope global dynamic wlan0
3: wlan0    inet 192.168.1.21 scope global secondary wlan0
@@addr6
3: wlan0    inet6 2001:db8::1/64 scope global dynamic mngtmpaddr
3: wlan0    inet6 2001:db8::abcd/64 scope global temporary dynamic
3: wlan0    inet6 2001:db8::dead/64 scope global deprecated
@@route
default via 192.168.1.1 dev wlan0 proto dhcp metric 600
default via 10.0.0.1 dev eth0 proto static metric 100
@@nmstate
wlan0:wifi:connected:Home
eth0:ethernet:connected:Wired connection 1
docker0:bridge:unmanaged:--
@@wifi
 :Neighbour:6:80:130 Mbit/s:WPA2
*:Home:36:71:270 Mbit/s:WPA2
@@dns
1.1.1.1
192.168.1.1
@@done
)";

TEST(NetReportParse, FullReport) {
  // Garbage before the first header and the five-field broken iface line are dropped, leaving four
  // interfaces.
  const NetReport r = readNetReport(kFullOutput, std::nullopt);
  ASSERT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Host, "pi.example.lan");
  EXPECT_EQ(r.Backend, "NetworkManager");
  EXPECT_EQ(r.Radio, "enabled");
  // The two rfkill lines are trimmed and joined with a middle dot.
  EXPECT_EQ(r.Blocked, "Soft blocked: no · Hard blocked: yes");
  EXPECT_EQ(names(r.Ifaces), (Strings{"wlan0", "eth0", "docker0", "lo"}));
  // Both default routes carry a gateway; the first one listed wins even though eth0's metric is
  // lower.
  EXPECT_EQ(r.Gateway, "192.168.1.1");
  EXPECT_EQ(r.GateIface, "wlan0");
  EXPECT_EQ(r.DNS, (Strings{"1.1.1.1", "192.168.1.1"}));

  const Iface* wlan = find(r, "wlan0");
  ASSERT_NE(wlan, nullptr);
  EXPECT_EQ(wlan->Kind, IfaceKind::Wifi);
  EXPECT_EQ(wlan->KindLabel(), "wi-fi");
  // The IPv4 and IPv6 sections are merged in order, leaving out the temporary and deprecated IPv6
  // addresses.
  EXPECT_EQ(wlan->IPs, (Strings{"192.168.1.20/24", "192.168.1.21", "2001:db8::1/64"}));
  EXPECT_EQ(wlan->Prefix, 24);  // the last address with a prefix
  EXPECT_EQ(wlan->Address(), "192.168.1.20/24");
  EXPECT_EQ(wlan->SSID, "Home");
  // SSID and signal come from the wifi line marked '*'; the Neighbour line is ignored.
  EXPECT_EQ(wlan->Signal, 71);
  EXPECT_EQ(wlan->Conn, "Home");
  EXPECT_EQ(wlan->ManagedBy, "connected");
  EXPECT_EQ(wlan->Speed, "");

  const Iface* eth = find(r, "eth0");
  ASSERT_NE(eth, nullptr);
  // A numeric speed field gets the Mb/s unit, while wlan0's empty field and docker0's -1 give an
  // empty speed.
  EXPECT_EQ(eth->Speed, "1000 Mb/s");
  EXPECT_EQ(eth->Conn, "Wired connection 1");
  EXPECT_EQ(eth->SSID, "");  // the in-use network belongs to wi-fi interfaces only
  const Iface* docker = find(r, "docker0");
  ASSERT_NE(docker, nullptr);
  EXPECT_EQ(docker->Kind, IfaceKind::Virtual);
  EXPECT_EQ(docker->KindLabel(), "virtual");
  EXPECT_EQ(docker->Speed, "");
  // nmcli's -- placeholder for no connection becomes empty.
  EXPECT_EQ(docker->Conn, "");
  EXPECT_EQ(docker->ManagedBy, "unmanaged");
  // Carrier comes from the fourth iface field, which is 0 for docker0.
  EXPECT_FALSE(docker->Carrier);

  auto [wifi, found] = r.WifiIface();
  EXPECT_TRUE(found);
  EXPECT_EQ(wifi.Name, "wlan0");
}

TEST(NetReportParse, EmptyPartialAndOddSections) {
  // Whitespace-only output with no transport error is itself an error.
  NetReport r = readNetReport(" \n\t\n", std::nullopt);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "the host returned no network information");
  EXPECT_TRUE(r.Ifaces.empty());
  EXPECT_EQ(r.Backend, "");
  EXPECT_EQ(r.Radio, "");

  // With nothing received, the transport error becomes the report's error.
  r = readNetReport("", base::Error("ssh 10.0.0.9:22: connection refused"));
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->text(), "ssh 10.0.0.9:22: connection refused");

  // Cut off after the interfaces: what arrived counts, the rest defaults.
  r = readNetReport("@@host\nh1\n@@ifaces\niface|eth0|||||0\n", base::Error("timed out"));
  // Sections arrived, so the transport error is dropped. Missing sections take defaults (backend
  // none, radio unknown), and an empty state field becomes unknown.
  ASSERT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Host, "h1");
  EXPECT_EQ(r.Backend, "none");
  EXPECT_EQ(r.Radio, "unknown");
  ASSERT_EQ(r.Ifaces.size(), 1u);
  EXPECT_EQ(r.Ifaces[0].State, "unknown");
  EXPECT_FALSE(r.Ifaces[0].Carrier);
  auto [wifi, found] = r.WifiIface();
  EXPECT_FALSE(found);
  EXPECT_EQ(wifi.Name, "");

  struct Case {
    std::string radio, want;
  };
  for (const Case& c : std::vector<Case>{{"Enabled.", "enabled"},
                                         {"disabled", "disabled"},
                                         {"DISABLED.", "disabled"},
                                         {"Missing", "missing"},
                                         {"  \n\t", "unknown"}}) {
    // Radio text is trimmed, lower-cased and stripped of a trailing period; blank text becomes
    // unknown.
    r = readNetReport("@@radio\n" + c.radio + "\n@@done\n", std::nullopt);
    EXPECT_EQ(r.Radio, c.want) << c.radio;
  }
}

TEST(NetReportParse, SplitSectionsFirstLineAndNonEmptyLines) {
  // Text before the first header and the lines after a bare @@ are dropped. Header names are
  // trimmed, and a repeated name replaces the earlier body.
  auto s = splitSections("x\n@@a\n one \n@@\nlost\n@@ b \n1\n@@a\n2\n");
  EXPECT_EQ(s.size(), 2u);
  EXPECT_EQ(s["a"], "2\n");  // a later section of the same name wins
  EXPECT_EQ(s["b"], "1\n");
  // firstLine skips blank lines and trims the first real one; nonEmptyLines trims every line and
  // drops the empty ones.
  EXPECT_EQ(firstLine("\n  \n  two words \nthree"), "two words");
  EXPECT_EQ(firstLine(" \n"), "");
  EXPECT_EQ(nonEmptyLines(" a \n\n\tb\n  "), (Strings{"a", "b"}));
}

TEST(NetReportParse, InterfaceLinesAndKinds) {
  // Only lines starting with iface and carrying seven |-separated fields are kept, with
  // surrounding spaces trimmed. A non-numeric or negative speed gives no speed.
  const auto ifaces = parseIfaces(
      "iface|eth0|up|1|m0|100|0\n"
      "iface|eth1|up|1|m1|-1\n"          // six fields: skipped
      "  iface|wlan1|down|0|m2|abc|0  \n"  // wlan without the wireless marker
      "other|x|up|1|m|1|1\n"
      "iface|wg0|unknown|1|||0\n");
  ASSERT_EQ(names(ifaces), (Strings{"eth0", "wlan1", "wg0"}));
  EXPECT_EQ(ifaces[0].Speed, "100 Mb/s");
  // The last field is the wireless marker; wlan1 has 0, so its name alone does not make it wi-fi.
  EXPECT_EQ(ifaces[1].Kind, IfaceKind::Ethernet);
  EXPECT_EQ(ifaces[1].Speed, "");
  EXPECT_EQ(ifaces[2].Kind, IfaceKind::Virtual);

  struct Case {
    std::string name;
    bool wireless;
    std::string kind;
  };
  for (const Case& c : std::vector<Case>{{"lo", true, "loopback"},
                                         {"wlp2s0", true, "wifi"},
                                         {"br-1a2b", false, "bridge"},
                                         {"br0", false, "bridge"},
                                         {"br1", false, "virtual"},
                                         {"virbr0", false, "bridge"},
                                         {"eth0", false, "ethernet"},
                                         {"enp1s0", false, "ethernet"},
                                         {"wlan0", false, "ethernet"},
                                         {"docker0", false, "virtual"},
                                         {"veth12", false, "virtual"},
                                         {"tailscale0", false, "virtual"}}) {
    // From the table: lo is loopback even when marked wireless, and the marker decides wi-fi
    // regardless of the name. br- names, br0 and virbr0 are bridges while br1 is virtual, and
    // unrecognised names are virtual.
    EXPECT_EQ(IfaceKindWord(ifaceKind(c.name, c.wireless)), c.kind) << c.name;
  }
}

TEST(NetReportParse, AddressesNmcliFieldsAndRoutes) {
  std::vector<Iface> ifaces = parseIfaces("iface|wlan0|up|1|m||1\niface|eth0|up|1|m||0\n");
  // A line needs an index, the interface name (a trailing colon is allowed), inet or inet6, and an
  // address. A bare inet line or another family word is skipped.
  applyAddresses(ifaces,
                 "3: wlan0    inet 192.168.1.20/24 brd 192.168.1.255 scope global dynamic wlan0\n"
                 "3: wlan0    inet6 fe80::1/64 scope link\n"  // kept: the script asks for global scope only
                 "2: eth0 inet\n"
                 "2: eth0: inet 10.1.2.3/8\n"
                 "2: eth0 link 10.9.9.9/8\n");
  // A second call adds to the same interfaces, but a temporary IPv6 address is not added.
  applyAddresses(ifaces, "3: wlan0    inet6 2001:db8::7/64 scope global temporary dynamic\n");
  EXPECT_EQ(ifaces[0].IPs, (Strings{"192.168.1.20/24", "fe80::1/64"}));
  EXPECT_EQ(ifaces[0].Prefix, 24);
  EXPECT_EQ(ifaces[1].IPs, (Strings{"10.1.2.3/8"}));

  struct FieldCase {
    std::string line;
    Strings want;
  };
  for (const FieldCase& c : std::vector<FieldCase>{{"AA\\:BB\\:CC", {"AA:BB:CC"}},
                                                   {"", {""}},
                                                   {"a:", {"a", ""}},
                                                   {"*:My\\\\Net:6\r\n", {"*", "My\\Net", "6"}},
                                                   {"x:y:z:w", {"x", "y", "z", "w"}}}) {
    EXPECT_EQ(nmcliFields(c.line), c.want) << c.line;
  }

  // Lines are device:type:state:connection. The -- connection becomes empty, and lines with too
  // few fields are skipped.
  applyNMBridge(ifaces, "wlan0:wifi:connected:Home\neth0:ethernet:disconnected:--\nshort:line\n");
  EXPECT_EQ(ifaces[0].ManagedBy, "connected");
  EXPECT_EQ(ifaces[0].Conn, "Home");
  EXPECT_EQ(ifaces[1].ManagedBy, "disconnected");
  EXPECT_EQ(ifaces[1].Conn, "");

  // The first field marks the network in use: YES counts like '*' and no does not. An unreadable
  // signal leaves 0.
  applyWifiRuntime(ifaces, "no:Other:1:90:x:WPA2\nYES:Caf\\:e:11:bad:x:WPA2\n");
  EXPECT_EQ(ifaces[0].SSID, "Caf:e");
  EXPECT_EQ(ifaces[0].Signal, 0);  // the signal did not read

  struct RouteCase {
    std::string section, gw, dev;
  };
  for (const RouteCase& c :
       std::vector<RouteCase>{{"default via 192.168.1.1 dev wlan0 proto dhcp metric 600\n", "192.168.1.1", "wlan0"},
                              {"10.0.0.0/8 dev eth0 scope link\n", "", ""},
                              {"default dev\ndefault dev ppp0 scope link\n", "", "ppp0"},
                              {"", "", ""}}) {
    // Only default lines count, and the first one naming a device wins; a route without via gives
    // an empty gateway.
    auto [gw, dev] = parseDefaultRoute(c.section);
    EXPECT_EQ(gw, c.gw) << c.section;
    EXPECT_EQ(dev, c.dev) << c.section;
  }
}

TEST(NetReportParse, SortRanksThenNameInByteOrder) {
  auto mk = [](std::string name, IfaceKind kind, std::string state, bool addr) {
    Iface i;
    i.Name = std::move(name);
    i.Kind = kind;
    i.SetState(std::move(state));
    if (addr) i.IPs.push_back("10.0.0.1/8");
    return i;
  };
  const std::vector<Iface> in = {
      mk("lo", IfaceKind::Loopback, "unknown", true),  mk("veth1", IfaceKind::Virtual, "down", false),
      mk("eth2", IfaceKind::Ethernet, "down", false),  mk("eth10", IfaceKind::Ethernet, "down", false),
      mk("eth1", IfaceKind::Ethernet, "down", false),  mk("tun0", IfaceKind::Virtual, "up", false),
      mk("wlan1", IfaceKind::Wifi, "down", false),     mk("br0", IfaceKind::Bridge, "up", true),
      mk("wlan0", IfaceKind::Wifi, "up", true),
  };
  // Among names of equal rank the comparison is byte by byte, so eth10 sorts before eth2.
  EXPECT_EQ(names(sortIfaces(in)),
            (Strings{"wlan0", "br0", "wlan1", "tun0", "eth1", "eth10", "eth2", "veth1", "lo"}));
  EXPECT_EQ(names(in).front(), "lo");  // the input is left as it was
}

// Runs cmd through the shell and returns its stdout. A nonzero exit status adds a FAILED: prefix,
// so a failure can never equal an expected empty string.
std::string run(const std::string& cmd) {
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) out = "FAILED: " + out;
  return out;
}

TEST(NetReportScript, PassesShellcheck) {
  // command -v prints nothing when the tool is absent.
  if (run("command -v shellcheck").empty()) GTEST_SKIP() << "shellcheck is not installed";
  testing::TempDir dir;
  ASSERT_TRUE(dir.Write("net.sh", NetReportScript()));
  // stderr is merged in, so any shellcheck message or failure makes the output non-empty.
  EXPECT_EQ(run("shellcheck -s sh " + dir.Path("net.sh") + " 2>&1"), "");
}

// The machine's own interfaces, default route and resolver, read directly.
std::set<std::string> localIfaceNames() {
  // getifaddrs yields one entry per interface and address family, so the set collapses repeats; a
  // failure gives an empty set.
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) out.insert(a->ifa_name);
  ::freeifaddrs(list);
  return out;
}

std::set<std::string> localIPv4(const std::string& name) {
  std::set<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // Skips entries with no address, non-IPv4 entries and other interfaces.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || name != a->ifa_name) continue;
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, buf, sizeof buf);
    out.insert(buf);
  }
  ::freeifaddrs(list);
  return out;
}

// The first default route of /proc/net/route: gateway and interface.
std::pair<std::string, std::string> procDefaultRoute() {
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw;
    f >> iface >> dest >> gw;
    // A default route has destination 00000000.
    if (dest != "00000000") continue;
    in_addr a{};
    // The kernel prints the stored in_addr word in hex, so putting the parsed value back unchanged
    // restores the byte order inet_ntop reads.
    a.s_addr = static_cast<in_addr_t>(std::stoul(gw, nullptr, 16));
    char buf[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return {buf, iface};
  }
  return {"", ""};
}

TEST(NetReportScript, MatchesThisMachine) {
  const NetReport r = Networking(kLocal, 0s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_FALSE(r.Host.empty());
  EXPECT_EQ(r.Backend, "NetworkManager");  // the nmcli stand-in is on PATH
  EXPECT_EQ(r.Radio, "unknown");           // ... and reports nothing

  std::set<std::string> got;
  for (const Iface& i : r.Ifaces) got.insert(i.Name);
  // The report must list exactly the interfaces getifaddrs sees.
  EXPECT_EQ(got, localIfaceNames());
  ASSERT_FALSE(r.Ifaces.empty());
  EXPECT_EQ(r.Ifaces.back().Kind, IfaceKind::Loopback);
  for (const Iface& i : r.Ifaces) {
    std::set<std::string> v4;
    for (const std::string& a : i.IPs) {
      // Only IPv4 entries (no colon) are compared, with their /prefix cut off.
      if (a.find(':') == std::string::npos) v4.insert(a.substr(0, a.find('/')));
    }
    EXPECT_EQ(v4, localIPv4(i.Name)) << i.Name;
  }

  auto [gw, dev] = procDefaultRoute();
  // Gateway and device must match the first default route in /proc/net/route.
  EXPECT_EQ(r.Gateway, gw);
  EXPECT_EQ(r.GateIface, dev);

  std::set<std::string> want;
  std::ifstream rc("/etc/resolv.conf");
  for (std::string line; std::getline(rc, line);) {
    std::istringstream f(line);
    std::string key, value;
    if (f >> key >> value && key == "nameserver") want.insert(value);
  }
  for (const std::string& d : want) {
    EXPECT_NE(std::find(r.DNS.begin(), r.DNS.end(), d), r.DNS.end()) << d;
  }
  // Every resolv.conf nameserver must appear, and the list must come back sorted.
  EXPECT_TRUE(std::is_sorted(r.DNS.begin(), r.DNS.end()));
}

TEST(NetReportScript, NetworkManagerAndRfkillSections) {
  testing::StandinHost host;
  host.Apply();
  // The scripted nmcli answers only the radio and device-status queries and prints nothing for any
  // other call.
  host.Script("nmcli",
              "case \"$*\" in\n"
              "  '-t radio wifi') echo 'Disabled.' ;;\n"
              "  '-t -f DEVICE,TYPE,STATE,CONNECTION dev status') echo 'lo:loopback:unmanaged:--' ;;\n"
              "esac\n");
  host.Script("rfkill", "printf '0: phy0: Wireless LAN\\n\\tSoft blocked: yes\\n\\tHard blocked: no\\n'\n");
  const NetReport r = Networking(kLocal, 10s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_EQ(r.Radio, "disabled");
  EXPECT_EQ(r.Blocked, "Soft blocked: yes · Hard blocked: no");
  const Iface* lo = find(r, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_EQ(lo->ManagedBy, "unmanaged");
  EXPECT_EQ(lo->Conn, "");
  // No new scan is asked for in a report.
  bool listed = false;
  // Calls holds each invocation's arguments, and at least one wifi list call must be present and
  // pass --rescan no.
  for (const std::string& c : host.Calls()) {
    if (c.find("wifi list") != std::string::npos) {
      listed = true;
      EXPECT_NE(c.find("--rescan no"), std::string::npos) << c;
    }
  }
  EXPECT_TRUE(listed);
}

TEST(NetReportScript, KindsAndOrderInANamespace) {
  auto ns = testing::NetNs::Create();
  // A namespace needs privileges that may be missing, in which case the test is skipped.
  if (!ns.ok()) GTEST_SKIP() << "no network namespace: " << ns.error().text();
  const testing::NetNs& n = **ns;
  // Two veth pairs supply ethernet-like and virtual names, two bridges cover br0 (bridge) and
  // docker0 (virtual), and br0 gets two addresses in one /16.
  for (const Strings& args : std::vector<Strings>{
           {"link", "add", "eth1", "type", "veth", "peer", "name", "enp1s0"},
           {"link", "add", "vethx", "type", "veth", "peer", "name", "eth10"},
           {"link", "add", "br0", "type", "bridge"},
           {"link", "add", "docker0", "type", "bridge"},
           {"link", "set", "lo", "up"},
           {"link", "set", "eth1", "up"},
           {"link", "set", "enp1s0", "up"},
           {"link", "set", "br0", "up"},
           {"addr", "add", "10.77.0.2/24", "dev", "enp1s0"},
           {"addr", "add", "10.88.0.1/16", "dev", "br0"},
           {"addr", "add", "10.88.0.2/16", "dev", "br0"},
           {"route", "add", "default", "via", "10.77.0.1", "dev", "enp1s0"},
       }) {
    ASSERT_TRUE(n.Ip(args).ok()) << n.Ip(args).error().text();
  }
  // The script runs inside the namespace through sh -c, and its output goes through the same
  // parser as any other.
  const testing::ProcessResult pr = n.Exec({"sh", "-c", std::string(NetReportScript())});
  ASSERT_EQ(pr.status, 0) << pr.Describe();
  const NetReport r = readNetReport(pr.out, std::nullopt);
  ASSERT_FALSE(r.Err.has_value());
  // Addressed first (by name), then up, then ethernet, then the rest; lo last.
  EXPECT_EQ(names(r.Ifaces), (Strings{"br0", "enp1s0", "eth1", "eth10", "docker0", "vethx", "lo"}));
  const Iface* br = find(r, "br0");
  ASSERT_NE(br, nullptr);
  EXPECT_EQ(br->Kind, IfaceKind::Bridge);
  EXPECT_EQ(br->IPs, (Strings{"10.88.0.1/16", "10.88.0.2/16"}));
  EXPECT_EQ(br->Prefix, 16);
  EXPECT_EQ(find(r, "enp1s0")->Kind, IfaceKind::Ethernet);
  EXPECT_EQ(find(r, "enp1s0")->State, "up");
  EXPECT_TRUE(find(r, "enp1s0")->Carrier);
  EXPECT_EQ(find(r, "eth10")->State, "down");
  EXPECT_EQ(find(r, "docker0")->Kind, IfaceKind::Virtual);
  EXPECT_EQ(find(r, "vethx")->Kind, IfaceKind::Virtual);
  EXPECT_EQ(find(r, "lo")->IPs, (Strings{"127.0.0.1/8"}));
  EXPECT_EQ(r.Gateway, "10.77.0.1");
  EXPECT_EQ(r.GateIface, "enp1s0");
}

TEST(NetReportRemote, OverSSH) {
  auto sshd = testing::Sshd::Shared();
  ASSERT_TRUE(sshd.ok()) << sshd.error().text();
  // The shared SSH server runs on this machine, so the remote report must list the same interfaces
  // getifaddrs sees locally.
  const NetReport r = Networking(Target{"srv", (*sshd)->PasswordDevice()}, 20s);
  ASSERT_FALSE(r.Err.has_value()) << r.Err->text();
  EXPECT_FALSE(r.Host.empty());
  std::set<std::string> got;
  for (const Iface& i : r.Ifaces) got.insert(i.Name);
  EXPECT_EQ(got, localIfaceNames());  // the server is this machine

  config::Device dev = (*sshd)->PasswordDevice();
  dev.Port = 1;  // nothing listens there
  // A refused connection yields an error and no interfaces.
  const NetReport bad = Networking(Target{"srv", dev}, 5s);
  ASSERT_TRUE(bad.Err.has_value());
  EXPECT_TRUE(bad.Ifaces.empty());
}

}  // namespace
}  // namespace trel::sysinfo
