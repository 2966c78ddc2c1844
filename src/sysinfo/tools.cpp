/*
 * Builds the shell commands of the diagnostic tools and starts them as streamed runs. Tools() is a
 * fixed table. ExecuteTool finds a tool there by ID, has toolCommand check the argument and build
 * the command, and opens a Stream on the target with the tool's time-out. Arguments go into
 * commands unquoted, so every argument that reaches a command first passes a check that limits its
 * characters.
 */
#include "sysinfo/tools.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sysinfo/services.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

// A letter or digit first: no argument can be read as an option.
// Compiled on first use, not at start-up.
const RE2& hostPattern() {
  static const RE2 re("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  return re;
}
// Compiled on first use, not at start-up.
const RE2& prefixPattern() {
  // Checks only the shape of three dotted groups; validPrefix checks that each group is at most
  // 255.
  static const RE2 re("^[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}$");
  return re;
}

bool matches(std::string_view s, const RE2& re) {
  // Both patterns are anchored with ^ and $, so a partial match here covers the whole text.
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

// A decimal whole number with an optional sign, as a port from 1 to 65535.
bool validPort(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    if (s.front() == '-') return false;  // below 1 whatever follows
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    // The test after each digit keeps v small: "70000" fails at its fifth digit, "0" and "000"
    // fail as below 1, and "+22" passes.
    v = v * 10 + (c - '0');
    if (v > 65535) return false;
  }
  return v >= 1;
}

std::string portScript(const std::string& host, const std::string& port) {
  // Uses nc with a 3 s wait when present, else bash's /dev/tcp, and prints "open" or "closed or
  // filtered". Host and port are placed as they are, also inside single quotes, which depends on
  // the earlier checks.
  return fmt::format(
      "echo 'checking {0}:{1}'; "
      "if command -v nc >/dev/null 2>&1; then "
      "if nc -z -w 3 {0} {1}; then echo open; else echo 'closed or filtered'; fi; "
      "elif command -v bash >/dev/null 2>&1; then "
      "if bash -c 'exec 3<>/dev/tcp/{0}/{1}' 2>/dev/null; then echo open; else echo 'closed or filtered'; fi; "
      "else echo 'neither nc nor bash is available'; fi",
      host, port);
}

std::string sweepScript(const std::string& prefix) {
  // Pings .1 to .254, each in a background subshell, and waits after every 32 launches, so at most
  // 32 pings run at once. Each address that answers prints "up ADDRESS".
  return fmt::format(
      "echo 'sweeping {0}.1-254'; n=0; i=1; "
      "while [ \"$i\" -le 254 ]; do "
      "( ping -c 1 -w 1 -n {0}.$i >/dev/null 2>&1 && echo \"up {0}.$i\" ) & "
      "n=$((n+1)); if [ \"$n\" -ge 32 ]; then wait; n=0; fi; i=$((i+1)); "
      "done; wait; echo 'sweep finished'",
      prefix);
}

// Each line is a label padded to 10 columns, then its value. vcgencmd is tried first; without it
// the temperature comes from the thermal zone in millidegrees, so 48312 prints as "48.3 C".
const char* const kThermalScript =
    "printf '%-10s%s\\n' temp \"$(vcgencmd measure_temp 2>/dev/null || "
    "awk '{printf \"%.1f C\", $1/1000}' /sys/class/thermal/thermal_zone0/temp 2>/dev/null)\"\n"
    "printf '%-10s%s\\n' throttled \"$(vcgencmd get_throttled 2>/dev/null || echo n/a)\"\n"
    "printf '%-10s%s\\n' clock \"$(vcgencmd measure_clock arm 2>/dev/null || echo n/a)\"\n"
    "printf '%-10s%s\\n' volts \"$(vcgencmd measure_volts core 2>/dev/null || echo n/a)\"\n"
    "printf '%-10s%s\\n' governor \"$(cat /sys/devices/system/cpu/cpu0/cpufreq/scaling_governor 2>/dev/null || "
    "echo n/a)\"\n"
    "printf '%-10s%s\\n' up \"$(uptime 2>/dev/null)\"";

}  // namespace

const std::vector<Tool>& Tools() {
  // toolCommand must have a branch for every ID here, else the tool fails with "unknown tool".
  static const std::vector<Tool> tools = {
      {"ping", "Ping", "4 probes: latency, packet loss", "host", "192.168.1.1", true, false},
      {"traceroute", "Traceroute", "path to a host, 12 hops max", "host", "1.1.1.1", true, true},
      {"dns", "DNS lookup", "resolve a name as this host does", "name", "example.com", false, false},
      {"port", "Port check", "is a TCP port open?", "host:port", "192.168.1.1:22", false, false},
      {"sweep", "Ping sweep", "which addresses answer in a /24", "prefix", "192.168.1", false, true},
      {"arp", "Neighbour table", "ARP/IP neighbours with MACs", "", "", false, false},
      {"route", "Routes", "the routing table", "", "", false, false},
      {"ifaces", "Interfaces", "addresses, state and MTU", "", "", false, false},
      {"listen", "Listening ports", "ss/netstat: what is listening here", "", "", false, false},
      {"journal", "Journal", "recent warnings and errors (or one unit)", "unit (optional)", "sshd", false, false},
      {"storage", "Storage", "filesystems and block devices", "", "", false, false},
      {"bigfiles", "Disk usage", "top-level space per directory", "", "", false, true},
      {"thermal", "Thermals", "temperature, throttle flags, clock (Pi)", "", "", false, false},
  };
  return tools;
}

std::optional<Tool> ToolByID(std::string_view id) {
  for (const Tool& t : Tools()) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

std::string Tool::DefaultArg(const Target& target) const {
  // Only tools flagged UseTargetArg, and only on a target with a device host, get a default; a
  // local target gets an empty string.
  if (UseTargetArg && target.Device && !target.Device->Host.empty()) return target.Device->Host;
  return "";
}

std::optional<base::Error> validHost(std::string_view host) {
  if (host.empty()) return base::Error("enter a host or IP address");
  if (!matches(host, hostPattern())) return base::Error(base::Quote(host) + " is not a valid host name");
  return std::nullopt;
}

std::optional<base::Error> validPrefix(std::string_view prefix) {
  if (!matches(prefix, prefixPattern())) {
    return base::Error(base::Quote(prefix) + " is not a valid /24 prefix (use 192.168.1)");
  }
  // The pattern allows up to three digits per group, so part is at most 999: "192.168.300" fails
  // when part reaches 300.
  int part = 0;
  for (char c : prefix) {
    if (c == '.') {
      part = 0;
      continue;
    }
    part = part * 10 + (c - '0');
    if (part > 255) return base::Error(base::Quote(prefix) + " is not a valid /24 prefix");
  }
  return std::nullopt;
}

base::Result<std::string> toolCommand(const Tool& tool, std::string_view raw_arg) {
  // The argument is trimmed once, and the trimmed text is both checked and used.
  const std::string arg(base::TrimSpace(raw_arg));
  const std::string& id = tool.ID;
  if (id == "ping") {
    if (auto err = validHost(arg)) return *err;
    return "ping -c 4 -w 8 -n " + arg;
  }
  if (id == "traceroute") {
    if (auto err = validHost(arg)) return *err;
    return fmt::format(
        "if command -v traceroute >/dev/null 2>&1; then traceroute -m 12 -w 2 -q 1 {0}; "
        "else tracepath -m 12 {0}; fi",
        arg);
  }
  if (id == "dns") {
    if (auto err = validHost(arg)) return *err;
    // Whether getent failed is told by its empty answer: a pipeline's status
    // is that of its last command.
    return fmt::format(
        "r=$(getent ahosts {0} 2>/dev/null | awk '{{print $1}}' | sort -u); "
        "if [ -n \"$r\" ]; then printf '%s\\n' \"$r\"; else nslookup {0} 2>&1; fi",
        arg);
  }
  if (id == "port") {
    // The split is at the first colon, so "h:1:2" leaves port "1:2", which validPort refuses.
    const size_t colon = arg.find(':');
    if (colon == std::string::npos) return base::Error("use host:port, for example 192.168.1.1:22");
    const std::string host = arg.substr(0, colon), port = arg.substr(colon + 1);
    if (auto err = validHost(host)) return *err;
    if (!validPort(port)) return base::Error(base::Quote(port) + " is not a valid port");
    return portScript(host, port);
  }
  if (id == "sweep") {
    if (auto err = validPrefix(arg)) return *err;
    return sweepScript(arg);
  }
  if (id == "arp") return std::string("ip neigh show 2>/dev/null || arp -an 2>/dev/null");
  if (id == "route") return std::string("ip route show 2>/dev/null || route -n 2>/dev/null");
  if (id == "ifaces") return std::string("ip -br addr 2>/dev/null || ifconfig -a 2>/dev/null");
  if (id == "listen") return std::string("ss -tulpn 2>/dev/null || netstat -tulpn 2>/dev/null");
  if (id == "journal") {
    // With no unit: the last 80 warnings from the journal, else the last 80 lines of syslog or
    // messages.
    if (arg.empty()) {
      return std::string(
          "journalctl -n 80 --no-pager -p warning 2>/dev/null || tail -n 80 /var/log/syslog 2>/dev/null || "
          "tail -n 80 /var/log/messages 2>/dev/null");
    }
    if (!ValidUnit(arg)) return base::Error(base::Quote(arg) + " is not a valid unit name");
    return "journalctl -u " + arg + " -n 80 --no-pager 2>&1";
  }
  // The trailing true makes the run succeed even when lsblk is missing, since the list's status is
  // its last command's.
  if (id == "storage") return std::string("df -h 2>/dev/null; echo; lsblk 2>/dev/null || true");
  // -x keeps du on the root filesystem and d1 stops at top-level directories; sort -h orders the
  // human-readable sizes, and the tail keeps the 12 largest.
  if (id == "bigfiles") return std::string("du -xhd1 / 2>/dev/null | sort -h | tail -n 12");
  if (id == "thermal") return std::string(kThermalScript);
  return base::Error("unknown tool " + base::Quote(id));
}

std::chrono::nanoseconds toolTimeout(const Tool& tool, std::chrono::nanoseconds timeout) {
  // A slow tool always gets kSlowToolTimeout, whatever the caller passed.
  if (tool.Slow) return kSlowToolTimeout;
  return OrDefault(timeout, kToolTimeout);
}

ToolRun ExecuteTool(const Target& target, std::string_view id, std::string_view arg,
                    std::chrono::nanoseconds timeout, std::stop_token stop) {
  ToolRun run;
  const std::optional<Tool> tool = ToolByID(id);
  if (!tool) {
    run.Err = base::Error("unknown tool " + base::Quote(id));
    return run;
  }
  auto command = toolCommand(*tool, arg);
  if (!command.ok()) {
    run.Err = command.error();
    return run;
  }
  // Command is set before the stream opens, so a run that fails to open still reports what it
  // would have run.
  run.Command = std::move(*command);
  auto stream = OpenStream(target, run.Command, toolTimeout(*tool, timeout), std::move(stop));
  if (!stream.ok()) {
    run.Err = stream.error();
    return run;
  }
  // The command now runs in the stream's worker; the caller reads its lines from run.Stream.
  run.Stream = std::move(*stream);
  return run;
}

}  // namespace trel::sysinfo
