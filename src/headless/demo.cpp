/*
 * Builds the fixed sample data used to draw screens without real devices or a real host: a
 * throwaway store in a fresh temporary directory, a board snapshot, metric histories, session and
 * shell output, a service list, a ping run, a network report and a Wi-Fi scan. The seedDemo
 * overloads and demoSession put that data straight into screen state and mark it loaded or
 * connected, so a view draws as if the work had already finished. A caller of demoStore must call
 * its cleanup once the store is no longer in use; the cleanup removes the directory.
 */
#include "headless/demo.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "sshx/lines.hpp"
#include "style/glyphs.hpp"
#include "root/app.hpp"
#include "screens/network/network.hpp"
#include "screens/services/services.hpp"
#include "screens/tools/tools.hpp"
#include "screens/session/session.hpp"

namespace trel::tui {

namespace {

// Moves t back by d on its nanosecond clock. For example, a d of 17 minutes times 3 lowers
// unix_nanos by 3,060,000,000,000.
base::Time minus(base::Time t, std::chrono::nanoseconds d) {
  t.unix_nanos -= static_cast<int64_t>(d.count());
  return t;
}

// An unset TMPDIR and an empty one both fall back to /tmp.
std::string tempRoot() {
  const char* t = std::getenv("TMPDIR");
  return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

// The error_code overload means a failed removal, or a directory that no longer exists, never
// throws, so the cleanup lambdas can run from destructors.
void removeAll(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Only the six fields passed in are set; every other field keeps its config::Device default.
config::Device device(std::string name, std::string host, std::string proto, std::string type, std::string user,
                      std::string category) {
  config::Device d;
  d.Name = std::move(name);
  d.Host = std::move(host);
  d.Protocol = std::move(proto);
  d.Type = std::move(type);
  d.User = std::move(user);
  d.Category = std::move(category);
  return d;
}

// Placed in front of each command row by demoShellLines, never in front of output rows.
const char* const kShellPrompt = "\x1b[1mpi@raspberrypi\x1b[0m:\x1b[1;34m~\x1b[0m$ ";

}  // namespace

DemoStore demoStore() {
  DemoStore out;
  // The cleanup starts as a no-op, so callers can call it even when mkdtemp fails.
  out.cleanup = [] {};
  // mkdtemp needs the trailing XXXXXX and rewrites it in place inside tmpl's buffer, so after the
  // call tmpl holds the path that was created.
  std::string tmpl = tempRoot() + "/tessarn-frameXXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) {
    out.err = base::Error::FromErrno("make demonstration directory", errno);
    return out;
  }
  const std::string dir = tmpl;
  // This is set before the store opens, so a failed Open still gets its directory removed.
  out.cleanup = [dir] { removeAll(dir); };
  auto opened = config::Store::Open(dir);
  if (!opened.ok()) {
    out.err = opened.error();
    return out;
  }
  out.store = std::move(*opened);
  config::Store& st = *out.store;
  // The sample data needs no checking: a failed save still leaves it in memory.
  (void)st.UpsertDevice(device("core-1", "10.0.0.1", "ssh", "network", "netops", "core"));
  (void)st.UpsertDevice(device("sw-2", "10.0.0.2", "telnet", "network", "admin", "access"));
  (void)st.UpsertDevice(device("pi-lab", "192.168.1.6", "ssh", "pi", "master", "lab"));
  (void)st.UpsertDevice(device("edge-fw", "10.0.0.254", "ssh", "server", "ops", "edge"));
  (void)st.UpsertTemplate(config::Template{"daily-health", "pi", {"uptime", "vcgencmd measure_temp", "df -h /"}});
  (void)st.UpsertTemplate(
      config::Template{"vlan-audit", "network", {"show vlan brief", "show interfaces status"}});
  // A single now for all six entries keeps them exactly 17 minutes apart: k from 0 to 5 gives 0,
  // 17, 34, 51, 68 and 85 minutes ago. Only k == 2, the one 34 minutes ago, is an error.
  const base::Time now = base::Now();
  for (int k = 0; k < 6; ++k) {
    config::HistoryEntry e;
    e.Time = minus(now, std::chrono::minutes(17) * k);
    e.Device = "core-1";
    e.Host = "10.0.0.1";
    e.Command = "show version";
    e.Source = "manual";
    e.Status = k == 2 ? "error" : "ok";
    e.DurationMS = 412;
    e.ExitCode = 0;
    (void)st.AddHistory(e);
  }
  return out;
}

// Every value is fixed. At is two seconds old so the sample reads as fresh, and UptimeSec 274320
// is 3 days, 4 hours and 12 minutes.
std::shared_ptr<sysinfo::Snapshot> demoSnapshot(const std::string& target) {
  auto s = std::make_shared<sysinfo::Snapshot>();
  s->At = minus(base::Now(), std::chrono::seconds(2));
  s->Target = target;
  s->Host = "raspberrypi";
  s->Kernel = "Linux 6.12.25+rpt-rpi-v8";
  s->Distro = "Debian GNU/Linux 13 (trixie)";
  s->Arch = "aarch64";
  s->Model = "Raspberry Pi 3 Model B Rev 1.2";
  s->UptimeSec = 274320;
  s->Boot = "2026-09-14 08:12";
  s->Cores = 4;
  s->Load1 = 0.42;
  s->Load5 = 0.31;
  s->Load15 = 0.28;
  s->TempC = 51.4;
  s->HasTemp = true;
  s->FreqMHz = 600;
  s->CurFreqMHz = 600;
  s->MaxFreqMHz = 1500;
  s->Governor = "ondemand";
  s->ClockMHz = 600;
  s->VoltV = 1.2;
  s->Mem = sysinfo::MemInfo{968704, 0, 626688, 98304, 411648, 342016, 0.36};
  s->Swap = sysinfo::MemInfo{1048576, 1036288, 0, 0, 0, 12288, 0.01};
  s->Disks = {
      sysinfo::Disk{"/", 31457280, 11534336, 18874368, 0.38, false},
      sysinfo::Disk{"/boot/firmware", 524288, 94208, 430080, 0.18, false},
  };
  sysinfo::NetIface eth;
  eth.Name = "eth0";
  eth.Addr = "192.168.1.6/24";
  // The state goes through SetState rather than a plain field assignment.
  eth.SetState("up");
  eth.Speed = "100 Mb/s";
  eth.RxBytes = 851443712;
  eth.TxBytes = 100663296;
  eth.RxRate = 12400;
  eth.TxRate = 3210;
  sysinfo::NetIface wlan;
  wlan.Name = "wlan0";
  wlan.SetState("down");
  // wlan0 gets only a name and a state, so it shows down with no address and no traffic.
  s->Nets = {eth, wlan};
  s->Procs = {
      sysinfo::Proc{812, "tessarn-trel", 6.2, 0.8, 7168},
      sysinfo::Proc{421, "sshd", 1.1, 0.5, 4096},
      sysinfo::Proc{233, "systemd-journald", 0.4, 1.2, 11264},
  };
  s->RunningServices = 24;
  s->FailedServices = 1;
  // This single failed unit agrees with FailedServices = 1 and with the failed unit at the top of
  // demoServices.
  s->FailedUnits = {{"openvpn.service", "failed"}};
  s->KeyServices = {
      {"ssh.service", "running"},
      {"cron.service", "running"},
      {"systemd-timesyncd.service", "running"},
      {"docker.service", "stopped"},
  };
  s->Users = {"master pts/0 192.168.1.20"};
  s->CPUPct = 12.4;
  s->HasCPUPct = true;
  return s;
}

// Each series steps a multiplier through a modulus it shares no factor with, so the 60 points jump
// about instead of climbing. Temperature stays between 46 and about 51.5, load between 0.2 and
// about 0.66, and CPU between 4 and about 20.9. At i = 1 the temperature is 46 + 7·6/11 ≈ 49.8.
void seedHistory(App& app, const std::string& target) {
  std::vector<double> temps, loads, cpu;
  for (int i = 0; i < 60; ++i) {
    temps.push_back(46 + ((7 * i) % 11) * 6.0 / 11);
    loads.push_back(0.2 + ((5 * i) % 13) * 0.5 / 13);
    cpu.push_back(4 + ((3 * i) % 17) * 18.0 / 17);
  }
  app.sampler->SeedHistory(target, temps, loads, cpu);
  // The sampler owns the history. app.series is read back from it after seeding so the screen
  // draws exactly what was seeded.
  app.series = app.sampler->History(target);
}

std::vector<sshx::Line> demoShellLines() {
  const base::Time now = base::Now();
  const std::string p = kShellPrompt;
  // texts and outputs are parallel arrays. At each index exactly one of them is non-null: a
  // command gets the prompt in front, and an output row stands alone. Both must stay twelve
  // entries long to match the loop below.
  const char* const texts[] = {
      "uname -sr",
      nullptr,
      "vcgencmd measure_temp",
      nullptr,
      "apt list --upgradable 2>/dev/null | tail -3",
      nullptr,
      nullptr,
      "systemctl is-active ssh cron",
      nullptr,
      nullptr,
      "sudo shutdown -r +5",
      nullptr,
  };
  const char* const outputs[] = {
      nullptr,
      "Linux 6.12.25+rpt-rpi-v8",
      nullptr,
      "temp=51.4'C",
      nullptr,
      "libc6/stable 2.41-12+rpt1 arm64 [upgradable from: 2.41-11]",
      "raspi-utils/stable 20260101 arm64 [upgradable from: 20251215]",
      nullptr,
      "active",
      "active",
      nullptr,
      "Shutdown scheduled for Sun 2026-09-20 21:40:00 UTC, use 'shutdown -c' to cancel.",
  };
  std::vector<sshx::Line> out;
  for (size_t i = 0; i < 12; ++i) {
    out.push_back(sshx::makeLine(texts[i] != nullptr ? p + texts[i] : std::string(outputs[i]), now));
  }
  return out;
}

// Five header lines, the last of them empty, then n port rows. A negative n yields only the
// header, and the reserve clamps it to zero.
std::vector<sshx::Line> demoLines(int n) {
  const base::Time now = base::Now();
  std::vector<sshx::Line> out;
  out.reserve(static_cast<size_t>(std::max(n, 0)) + 6);
  for (const char* t : {"\x1b[1mshow version\x1b[0m", "Cisco IOS XE Software, Version 17.09.04a",
                        "cisco C9300-48P (X86) processor with 1234567K/6147K bytes of memory.",
                        "System image file is \"flash:packages.conf\"", ""}) {
    out.push_back(sshx::makeLine(t, now));
  }
  for (int i = 0; i < n; ++i) {
    // Rows 0, 17, 34 and so on show a down port. The other rows cycle through ports 1 to 48, so i
    // = 49 gives Gi1/0/2.
    if (i % 17 == 0) {
      out.push_back(sshx::makeLine("\x1b[33mGi2/0/3   down   notconnect   auto   auto   auto\x1b[0m", now));
    } else {
      out.push_back(sshx::makeLine(fmt::format("Gi1/0/{}   up     connected    \x1b[32m1000baseTX\x1b[0m  a-full  "
                                               "a-1G  \x1b[1muplink\x1b[0m",
                                               i % 48 + 1),
                                   now));
    }
  }
  return out;
}

std::vector<sysinfo::Service> demoServices() {
  auto svc = [](std::string unit, std::string active, std::string sub, std::string desc, bool enabled) {
    sysinfo::Service s;
    s.Unit = std::move(unit);
    s.Active = std::move(active);
    s.Sub = std::move(sub);
    s.Description = std::move(desc);
    s.Enabled = enabled;
    return s;
  };
  // The failed unit comes first, ahead of the running and stopped ones.
  return {
      svc("openvpn.service", "failed", "failed", "OpenVPN service", true),
      svc("ssh.service", "active", "running", "OpenBSD Secure Shell server", true),
      svc("cron.service", "active", "running", "Regular background program processing daemon", true),
      svc("systemd-timesyncd.service", "active", "running", "Network Time Synchronization", true),
      svc("docker.service", "inactive", "dead", "Docker Application Container Engine", true),
      svc("nginx.service", "inactive", "dead", "A high performance web server", false),
      svc("smbd.service", "inactive", "dead", "Samba SMB Daemon", false),
      svc("udisks2.service", "active", "running", "Disk Manager", true),
  };
}

std::vector<std::string> demoServiceStatus() {
  return {
      style::ActiveGlyphs().Dot + " ssh.service - OpenBSD Secure Shell server",
      "     Loaded: loaded (/lib/systemd/system/ssh.service; enabled; preset: enabled)",
      "     Active: active (running) since Mon 2026-09-14 08:12:41 UTC; 3 days ago",
      "       Docs: man:sshd(8)",
      "   Main PID: 621 (sshd)",
      "      Tasks: 1 (limit: 1083)",
      "     Memory: 4.4M",
      "        CPU: 2.512s",
      "",
      "Sep 14 08:12:41 raspberrypi systemd[1]: Starting ssh.service - OpenBSD Secure Shell server...",
      "Sep 17 09:41:02 raspberrypi sshd[21012]: Accepted password for master from 192.168.1.20",
  };
}

DemoToolOutput demoToolOutput() {
  // The command also appears as the first output line, with "$ " in front of it.
  return {"ping -c 4 -w 8 -n 192.168.1.6",
          {
              "$ ping -c 4 -w 8 -n 192.168.1.6",
              "PING 192.168.1.6 (192.168.1.6) 56(84) bytes of data.",
              "64 bytes from 192.168.1.6: icmp_seq=1 ttl=64 time=2.41 ms",
              "64 bytes from 192.168.1.6: icmp_seq=2 ttl=64 time=1.98 ms",
              "64 bytes from 192.168.1.6: icmp_seq=3 ttl=64 time=2.04 ms",
              "64 bytes from 192.168.1.6: icmp_seq=4 ttl=64 time=2.11 ms",
              "",
              "--- 192.168.1.6 ping statistics ---",
              "4 packets transmitted, 4 received, 0% packet loss, time 3005ms",
              "rtt min/avg/max/mdev = 1.982/2.135/2.410/0.159 ms",
              "— finished in 3s",
          }};
}

// Only wlan0 is up and carries the gateway. eth0 is down with no address, and lo keeps its
// loopback address with state unknown.
sysinfo::NetReport demoNetReport() {
  sysinfo::NetReport r;
  r.Host = "raspberrypi";
  r.Backend = "NetworkManager";
  r.Radio = "enabled";
  r.Gateway = "192.168.1.1";
  r.GateIface = "wlan0";
  r.DNS = {"192.168.1.1", "1.1.1.1"};
  sysinfo::Iface wlan;
  wlan.Name = "wlan0";
  wlan.Kind = sysinfo::IfaceKind::Wifi;
  wlan.SetState("up");
  wlan.Carrier = true;
  wlan.MAC = "d8:3a:dd:4f:21:0b";
  wlan.IPs = {"192.168.1.6/24"};
  wlan.Prefix = 24;
  wlan.SSID = "Tessarn-Lab";
  wlan.Signal = 72;
  wlan.Conn = "Tessarn-Lab";
  wlan.ManagedBy = "connected";
  sysinfo::Iface eth;
  eth.Name = "eth0";
  eth.Kind = sysinfo::IfaceKind::Ethernet;
  eth.SetState("down");
  eth.MAC = "d8:3a:dd:4f:21:0a";
  eth.ManagedBy = "unavailable";
  sysinfo::Iface lo;
  lo.Name = "lo";
  lo.Kind = sysinfo::IfaceKind::Loopback;
  lo.SetState("unknown");
  lo.Carrier = true;
  lo.MAC = "00:00:00:00:00:00";
  lo.IPs = {"127.0.0.1/8"};
  lo.Prefix = 8;
  r.Ifaces = {wlan, eth, lo};
  return r;
}

std::vector<sysinfo::WifiNetwork> demoWifi() {
  // Only the first entry, the network the report is connected to, has both flags set. lab-open has
  // an empty security field.
  return {
      sysinfo::WifiNetwork{"Tessarn-Lab", 72, "WPA2", "6", "130 Mbit/s", true, true},
      sysinfo::WifiNetwork{"Tessarn-Guest", 54, "WPA2", "11", "117 Mbit/s", false, false},
      sysinfo::WifiNetwork{"TP-LINK_2G", 31, "WPA2", "1", "72 Mbit/s", false, false},
      sysinfo::WifiNetwork{"bench-ap", 24, "WPA3", "36", "433 Mbit/s", false, false},
      sysinfo::WifiNetwork{"lab-open", 18, "", "3", "54 Mbit/s", false, false},
  };
}

// Shares its host, protocol, type and user with the stored core-1 but has no category, so it can
// be used without any store.
config::Device demoSwitch(std::string name) {
  config::Device d;
  d.Name = std::move(name);
  d.Host = "10.0.0.1";
  d.Protocol = "ssh";
  d.Type = "network";
  d.User = "netops";
  return d;
}

// A BufferLines below 1 is raised to 1. The state is set to connected without any connection being
// made.
std::unique_ptr<SessionScreen> demoSession(const App& app, const config::Device& dev) {
  auto s = newSessionScreen(dev, std::max(1, app.context().settings().BufferLines));
  s->state = SessionState::kConnected;
  return s;
}

void seedDemo(ServicesScreen& s) {
  // Setting loaded makes the screen draw the list instead of its loading state.
  s.loaded = true;
  s.list = demoServices();
  s.title = "ssh.service · status";
  s.detail.set(demoServiceStatus());
}

void seedDemo(ToolsScreen& s) {
  DemoToolOutput out = demoToolOutput();
  // The lines are handed over before the command is moved out of out.
  s.out.set(out.lines);
  s.command = std::move(out.command);
}

void seedDemo(NetScreen& s) {
  // Both the report and the scan come from the sample data. The flags are set afterwards so the
  // screen skips its loading view.
  acceptReport(s, demoNetReport(), {"Tessarn-Lab"});
  acceptWifi(s, base::Now(), demoWifi(), std::nullopt);
  s.loaded = true;
  s.loading = false;
}

Environment demoEnvironment() {
  // A fixed host name, system description, config directory, data file and platform.
  return Environment{"raspberrypi", "Debian GNU/Linux 13 (trixie), kernel 6.12.25+rpt-rpi-v8",
                     "/home/pi/.config/tessarn-trel", "/home/pi/.config/tessarn-trel/data.json", "linux/arm64"};
}

}  // namespace trel::tui
