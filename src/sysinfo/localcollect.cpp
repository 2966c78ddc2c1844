#include "sysinfo/localcollect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <utmp.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <vector>

#include "base/fd.hpp"
#include "base/time.hpp"
#include "sysinfo/collector_parts.hpp"
#include "sysinfo/defaults.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/ifstate.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {
namespace {

using Fd = base::UniqueFd;

// The watched units, in the order of their "key" lines.
constexpr std::array<std::string_view, 8> kWatched = {
    "ssh", "sshd", "systemd-timesyncd", "systemd-networkd", "NetworkManager", "cron", "docker", "nginx"};

// ---- Reading as the script reads -------------------------------------------

// A whole file, or nullopt when it cannot be opened or read (a vanished
// process, a sysfs attribute that refuses, as for grep -s).
std::optional<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > kMaxCollectorOutput) return std::nullopt;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    return out;
  }
}

// A file's lines joined by "\n", as grep prints them and the report joins
// them: the text without its final line break; empty when unreadable.
std::string fileText(const std::string& path) {
  std::string s = readFile(path).value_or("");
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

bool readable(const char* path) { return ::access(path, R_OK) == 0; }

bool isDir(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first line of a text.
std::string_view first(std::string_view s) { return s.substr(0, s.find('\n')); }

// awk's default field splitting: runs of blanks, tabs and line breaks.
bool awkBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::vector<std::string_view> awkFields(std::string_view s) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && awkBlank(s[i])) ++i;
    if (i >= s.size()) break;
    size_t e = i;
    while (e < s.size() && !awkBlank(s[e])) ++e;
    f.push_back(s.substr(i, e - i));
    i = e;
  }
  return f;
}

std::string_view field(const std::vector<std::string_view>& f, size_t n) {
  return n >= 1 && n <= f.size() ? f[n - 1] : std::string_view();
}

std::string joinFields(const std::vector<std::string_view>& f, size_t from, size_t to, std::string_view sep) {
  std::string out;
  for (size_t i = from; i <= to && i <= f.size(); ++i) {
    if (i > from) out += sep;
    out += f[i - 1];
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  size_t pos = 0;
  for (;;) {
    const size_t nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

bool digitsOnly(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// awk's string-to-number: the leading decimal number, 0 without one.
double awkNumber(std::string_view s) {
  const std::string t(s);
  return std::strtod(t.c_str(), nullptr);
}

// A number as awk prints it: integers in full, others in six digits.
std::string awkPrint(double v) {
  if (v == static_cast<double>(static_cast<long long>(v)) && v > -1e15 && v < 1e15) {
    return fmt::format("{}", static_cast<long long>(v));
  }
  return fmt::format("{:.6g}", v);
}

// The value after a "name :" label.
std::string_view afterColon(std::string_view l) {
  size_t i = l.find(':');
  if (i == std::string_view::npos) return l;
  ++i;
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  return l.substr(i);
}

// A line that starts with `label`, then blanks or tabs, then ":".
bool labelled(std::string_view l, std::string_view label) {
  if (!l.starts_with(label)) return false;
  size_t i = label.size();
  while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
  return i < l.size() && l[i] == ':';
}

// The executable a shell's `command -v` finds on PATH.
std::optional<std::string> onPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    const size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// ---- The report ------------------------------------------------------------

class report {
 public:
  // One line; control characters are dropped, so no host text can forge
  // a line or reach a terminal.
  void emit(std::string_view key, std::string_view v) {
    out_ += key;
    out_ += ' ';
    for (const char c : v) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u != 0x7f) out_ += c;
    }
    out_ += '\n';
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// ---- The programs ----------------------------------------------------------

// Records printed by script pieces: "NAME LENGTH", a line break, then
// LENGTH bytes and a line break.
std::map<std::string, std::string> decodeRecords(std::string_view s) {
  std::map<std::string, std::string> v;
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) break;
    const std::string_view header = s.substr(pos, nl - pos);
    pos = nl + 1;
    const size_t blank = header.rfind(' ');
    if (blank == std::string_view::npos) continue;
    const std::string name(header.substr(0, blank));
    const size_t len = static_cast<size_t>(std::strtoull(std::string(header.substr(blank + 1)).c_str(), nullptr, 10));
    if (len > s.size() - pos) break;  // cut short at the time-out
    v[name] = std::string(s.substr(pos, len));
    pos += len;
    if (pos < s.size() && s[pos] == '\n') ++pos;
  }
  return v;
}

struct programsResult {
  std::map<std::string, std::string> records;
  std::optional<base::Error> err;  // canceled
};

// Runs the pieces a program answers, in one sh, when any is needed. A
// program still running at its share of the time-out is ended: what was
// recorded before it stays, the rest of the report is read all the same.
programsResult runPrograms(bool board, const std::vector<std::string>& wireless, bool services,
                           base::Clock::time_point deadline, std::chrono::nanoseconds timeout,
                           const std::stop_token& stop) {
  programsResult r;
  if (!board && wireless.empty() && !services) return r;
  const CollectorPieces p = collectorPieces();
  std::string script = "export LC_ALL=C LANG=C\n";
  script += p.Record;
  if (board) script += p.Board;
  for (const std::string& i : wireless) {
    script += "i=" + shellQuote(i) + "\n";
    script += p.Wireless;
  }
  if (services) script += p.Services;
  const base::Clock::time_point until = deadline - timeout / kLocalReadShare;
  const auto left = std::max<std::chrono::nanoseconds>(until - base::Clock::now(), std::chrono::nanoseconds(1));
  ScriptOutput out = runLocalShell(script, left, stop);
  if (stop.stop_requested()) {
    r.err = canceledError();
    return r;
  }
  r.records = decodeRecords(out.Output);
  return r;
}

// systemctl is started only where systemd is the init system, or where it
// is a script standing in for it; elsewhere it would only give up.
bool systemctlAnswers(const std::string& path) {
  if (isDir("/run/systemd/system")) return true;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return true;  // the shell's read fails too: an empty first line
  char head[2] = {0, 0};
  ssize_t n = 0;
  while ((n = ::read(fd.get(), head, sizeof head)) < 0 && errno == EINTR) {
  }
  if (n <= 0 || head[0] == '\n') return true;
  return n == 2 && head[0] == '#' && head[1] == '!';
}

// ---- Filesystems -----------------------------------------------------------

struct mountEntry {
  std::string source;
  std::string dir;
  std::string root;
  std::string type;
  dev_t dev = 0;
  bool dummy = false;
  bool remote = false;
};

// Mount table text: \040 and the like stand for the bytes.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' &&
        s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool dummyType(std::string_view t) {
  static constexpr std::string_view kDummy[] = {"autofs", "proc",  "subfs", "debugfs", "devpts",
                                                "fusectl", "fuse.portal", "mqueue", "rpc_pipefs", "sysfs",
                                                "devfs", "kernfs", "ignore", "rootfs", "none"};
  return std::find(std::begin(kDummy), std::end(kDummy), t) != std::end(kDummy);
}

bool remoteMount(std::string_view source, std::string_view type) {
  return source.find(':') != std::string_view::npos ||
         (source.starts_with("//") && (type == "smbfs" || type == "smb3" || type == "cifs")) || source == "-hosts";
}

std::vector<mountEntry> mountTable() {
  std::vector<mountEntry> v;
  const std::string text = readFile("/proc/self/mountinfo").value_or("");
  for (std::string_view l : lines(text)) {
    // ID PARENT MAJ:MIN ROOT DIR OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
    std::vector<std::string_view> f;
    size_t i = 0;
    while (i < l.size()) {
      while (i < l.size() && l[i] == ' ') ++i;
      if (i >= l.size()) break;
      size_t e = l.find(' ', i);
      if (e == std::string_view::npos) e = l.size();
      f.push_back(l.substr(i, e - i));
      i = e;
    }
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 6 || dash + 2 >= f.size()) continue;
    mountEntry m;
    unsigned maj = 0, mnr = 0;
    if (std::sscanf(std::string(f[2]).c_str(), "%u:%u", &maj, &mnr) == 2) m.dev = makedev(maj, mnr);
    m.root = unescapeMount(f[3]);
    m.dir = unescapeMount(f[4]);
    m.type = unescapeMount(f[dash + 1]);
    m.source = unescapeMount(f[dash + 2]);
    m.dummy = dummyType(m.type);
    m.remote = remoteMount(m.source, m.type);
    v.push_back(std::move(m));
  }
  return v;
}

// df's choice among entries of one device: a real device path wins, then
// the mount nearer the root, then an entry mounted over the same point.
std::vector<const mountEntry*> dfEntries(const std::vector<mountEntry>& all) {
  struct slot {
    dev_t dev;
    const mountEntry* me;
  };
  std::vector<slot> kept;
  for (const mountEntry& me : all) {
    struct stat st {};
    dev_t dev = me.dev;
    if (!me.dummy && ::stat(me.dir.c_str(), &st) == 0) dev = st.st_dev;
    auto it = std::find_if(kept.begin(), kept.end(), [&](const slot& s) { return s.dev == dev; });
    if (it == kept.end()) {
      kept.push_back({dev, &me});
      continue;
    }
    const mountEntry& old = *it->me;
    const bool nearerRoot = old.dir.size() > me.dir.size();
    const bool sourceBelowRoot = old.root.size() < me.root.size();
    if (me.remote && old.remote && old.source != me.source) {
      kept.push_back({dev, &me});
    } else if ((me.source.find('/') != std::string::npos && old.source.find('/') == std::string::npos) ||
               (nearerRoot && !sourceBelowRoot) || (old.source != me.source && old.dir == me.dir)) {
      it->me = &me;
    }
  }
  // In the order each device was first met; pseudo filesystems take part
  // in the choice but are not listed.
  std::vector<const mountEntry*> out;
  for (const slot& s : kept) {
    if (!s.me->dummy) out.push_back(s.me);
  }
  return out;
}

// Kilobytes of `n` blocks of `bs` bytes, rounded up as df rounds.
unsigned long long kilobytes(unsigned long long n, unsigned long long bs) {
  return n / 1024 * bs + (n % 1024 * bs + 1023) / 1024;
}

// df -Pk's text for the local mount table, made with statvfs.
std::string dfText(const std::vector<mountEntry>& all) {
  std::string out = "Filesystem 1024-blocks Used Available Capacity Mounted on\n";
  for (const mountEntry* me : dfEntries(all)) {
    struct statvfs sv {};
    if (::statvfs(me->dir.c_str(), &sv) != 0) continue;
    if (sv.f_blocks == 0) continue;
    const unsigned long long bs = sv.f_frsize != 0 ? sv.f_frsize : sv.f_bsize;
    const unsigned long long used = sv.f_blocks >= sv.f_bfree ? sv.f_blocks - sv.f_bfree : 0;
    const unsigned long long avail = sv.f_bavail;
    std::string pct = "-";
    if (used + avail != 0) {
      const unsigned long long total = used + avail;
      const unsigned long long u100 = used * 100;
      pct = used <= ~0ULL / 100 && total >= used
                ? fmt::format("{}%", u100 / total + (u100 % total != 0 ? 1 : 0))
                : fmt::format("{}%", static_cast<unsigned long long>(
                                         std::ceil(static_cast<double>(used) * 100 / (static_cast<double>(used) +
                                                                                     static_cast<double>(avail)))));
    }
    out += fmt::format("{} {} {} {} {} {}\n", me->source, kilobytes(sv.f_blocks, bs), kilobytes(used, bs),
                       kilobytes(avail, bs), pct, me->dir);
  }
  return out;
}

// ---- Addresses -------------------------------------------------------------

// The first IPv4 address of each interface index, as `ip -o -4 addr show`
// prints it: "address/prefix", or the local address alone before a peer.
std::map<int, std::string> firstIPv4() {
  std::map<int, std::string> out;
  Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return out;
  timeval tv{2, 0};  // the kernel answers at once; never wait on it longer
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  struct {
    nlmsghdr nh;
    ifaddrmsg ifa;
  } req{};
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.nh.nlmsg_type = RTM_GETADDR;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.ifa.ifa_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return out;
  }
  alignas(nlmsghdr) char buf[32768];
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    auto len = static_cast<unsigned>(n);
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nh, len); nh = NLMSG_NEXT(nh, len)) {
      if (nh->nlmsg_type == NLMSG_DONE || nh->nlmsg_type == NLMSG_ERROR) return out;
      if (nh->nlmsg_type != RTM_NEWADDR) continue;
      auto* ifa = static_cast<ifaddrmsg*>(NLMSG_DATA(nh));
      if (ifa->ifa_family != AF_INET) continue;
      const unsigned char* local = nullptr;
      const unsigned char* address = nullptr;
      int rlen = static_cast<int>(IFA_PAYLOAD(nh));
      for (auto* rta = IFA_RTA(ifa); RTA_OK(rta, rlen); rta = RTA_NEXT(rta, rlen)) {
        if (RTA_PAYLOAD(rta) < 4) continue;
        if (rta->rta_type == IFA_LOCAL) local = static_cast<const unsigned char*>(RTA_DATA(rta));
        if (rta->rta_type == IFA_ADDRESS) address = static_cast<const unsigned char*>(RTA_DATA(rta));
      }
      const int index = static_cast<int>(ifa->ifa_index);
      if (local == nullptr || out.count(index) != 0) continue;
      std::string a = fmt::format("{}.{}.{}.{}", local[0], local[1], local[2], local[3]);
      if (address == nullptr || std::memcmp(address, local, 4) == 0) a += fmt::format("/{}", ifa->ifa_prefixlen);
      out.emplace(index, std::move(a));
    }
  }
}

// ---- Sessions --------------------------------------------------------------

// One record of the utmp file as the system's login programs write it.
// Where the platform's utmp keeps 32-bit seconds (every 32-bit target, and
// x86-64 for its 32-bit neighbour) the record is that 384-byte layout
// whatever our own time_t: glibc's struct utmp grows to 400 bytes with
// -D_TIME_BITS=64 while the file keeps its records. Those seconds are read
// unsigned, as glibc reads them, so a login after January 2038 keeps its
// date. Elsewhere (arm64) glibc's record is the file's.
#if __WORDSIZE == 32 || (defined(__WORDSIZE_TIME64_COMPAT32) && __WORDSIZE_TIME64_COMPAT32)
using utmpWord = int32_t;
using utmpSeconds = uint32_t;
#else
using utmpWord = int64_t;
using utmpSeconds = int64_t;
#endif
struct utmpRecord {
  int16_t type;
  int32_t pid;
  char line[32];
  char id[4];
  char user[32];
  char host[256];
  int16_t exit[2];
  utmpWord session;
  utmpSeconds sec;
  utmpWord usec;
  int32_t addr[4];
  char reserved[20];
};
#if __WORDSIZE == 32
static_assert(sizeof(utmpRecord) == 384);
#else
// A 64-bit time_t is the platform's own: glibc's record is the file's.
static_assert(sizeof(utmpRecord) == sizeof(utmp) && offsetof(utmpRecord, sec) == offsetof(utmp, ut_tv));
#endif

}  // namespace

std::vector<std::string> sessionLines(const std::string& utmpPath) {
  std::vector<std::string> out;
  const std::optional<std::string> data = readFile(utmpPath);
  if (!data) return out;
  for (size_t off = 0; off + sizeof(utmpRecord) <= data->size(); off += sizeof(utmpRecord)) {
    utmpRecord u;
    std::memcpy(&u, data->data() + off, sizeof u);
    if (u.type != USER_PROCESS || u.user[0] == '\0') continue;
    if (u.pid > 0 && ::kill(u.pid, 0) < 0 && errno == ESRCH) continue;
    const std::string user(u.user, ::strnlen(u.user, sizeof u.user));
    const std::string line(u.line, ::strnlen(u.line, sizeof u.line));
    // who's date in the C locale, "%b %e %H:%M", with the month names of
    // that locale whatever ours is.
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::optional<std::tm> local = base::LocalClock(static_cast<int64_t>(u.sec));
    std::string when;
    if (local && local->tm_mon >= 0 && local->tm_mon < 12) {
      when = fmt::format("{} {:2} {:02}:{:02}", kMonths[local->tm_mon], local->tm_mday, local->tm_hour, local->tm_min);
    }
    out.push_back(user + " " + line + " " + when);
  }
  return out;
}

namespace {

// ---- Processes -------------------------------------------------------------

// "pid ppid utime stime rss name" of one /proc/PID/stat text, or empty.
std::string pstatLine(std::string_view s) {
  const size_t open = s.find('(');
  const size_t close = s.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  const std::vector<std::string_view> f = awkFields(s.substr(close + 1));
  if (f.size() < 22) return {};
  const std::vector<std::string_view> head = awkFields(s.substr(0, 64));
  return fmt::format("{} {} {} {} {} {}", field(head, 1), f[1], f[11], f[12], f[21],
                     s.substr(open + 1, close - open - 1));
}

// Every process's line, in the order of /proc.
void processLines(report& out) {
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return;
  std::string path;
  while (dirent* e = ::readdir(d)) {
    if (!digitsOnly(e->d_name)) continue;
    path.assign("/proc/").append(e->d_name).append("/stat");
    const std::optional<std::string> s = readFile(path);
    if (!s) continue;
    std::string_view text(*s);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const std::string l = pstatLine(text);
    if (!l.empty()) out.emit("pstat", l);
  }
  ::closedir(d);
}

// ---- Units -----------------------------------------------------------------

void unitLines(report& out, const std::map<std::string, std::string>& v) {
  const auto units = v.find("units");
  std::map<std::string, std::string, std::less<>> state;
  std::vector<std::string> failed, running;
  if (units != v.end()) {
    for (std::string_view l : lines(units->second)) {
      const auto f = awkFields(l);
      if (f.empty()) continue;
      state[std::string(f[0])] = std::string(field(f, 3));
      const std::string ref = std::string(f[0]) + " " + std::string(field(f, 3));
      if (field(f, 2) == "failed" || field(f, 3) == "failed" || field(f, 4) == "failed") {
        failed.push_back(ref);
      } else if (f[0].ends_with(".service") && field(f, 4) == "running") {
        running.push_back(ref);
      }
    }
  }
  const bool listed = units != v.end();
  out.emit("failed", listed ? std::to_string(failed.size()) : "");
  out.emit("running", listed ? std::to_string(running.size()) : "");
  for (size_t j = 0; j < failed.size() && j < 7; ++j) out.emit("failedunit", failed[j]);
  for (size_t j = 0; j < running.size() && j < 499; ++j) out.emit("rununit", running[j]);

  std::map<std::string, size_t, std::less<>> asked;
  if (auto a = v.find("ask"); a != v.end()) {
    const auto names = awkFields(a->second);
    for (size_t j = 0; j < names.size(); ++j) asked[std::string(names[j])] = j;
  }
  std::vector<std::string_view> keys;
  if (auto k = v.find("keys"); k != v.end()) keys = lines(k->second);
  for (std::string_view x : kWatched) {
    std::string s;
    if (auto one = v.find("key:" + std::string(x)); one != v.end()) {
      s = first(one->second);
    } else if (auto at = asked.find(x); at != asked.end()) {
      s = at->second < keys.size() ? std::string(keys[at->second]) : "";
    } else if (v.count("listed") != 0) {
      auto st = state.find(std::string(x) + ".service");
      s = st != state.end() ? st->second : "inactive";
    }
    if (!s.empty()) out.emit("key", std::string(x) + " " + s);
  }
}

std::string bootTime(std::string_view btime) {
  if (!digitsOnly(btime)) return {};
  const std::optional<std::tm> local = base::LocalClock(std::strtoll(std::string(btime).c_str(), nullptr, 10));
  return local ? base::FormatClock(*local, "%Y-%m-%d %H:%M:%S") : std::string();
}

// The value after the first "=" of the first line.
std::string after(std::string_view s) {
  s = first(s);
  const size_t eq = s.find('=');
  return std::string(eq == std::string_view::npos ? s : s.substr(eq + 1));
}

std::string without(std::string s, std::string_view chars) {
  std::erase_if(s, [&](char c) { return chars.find(c) != std::string_view::npos; });
  return s;
}

// The number of processors a cpu list such as "0-3,5" names, or nullopt.
std::optional<double> ncpu(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == ',' || c == '-'; })) {
    return std::nullopt;
  }
  double n = 0;
  size_t pos = 0;
  for (;;) {
    const size_t comma = s.find(',', pos);
    const std::string_view part = s.substr(pos, comma - pos);
    const size_t dash = part.find('-');
    // awk's split of a range by "-" that gives exactly two parts.
    if (dash != std::string_view::npos && part.find('-', dash + 1) == std::string_view::npos && !part.empty()) {
      n += awkNumber(part.substr(dash + 1)) - awkNumber(part.substr(0, dash)) + 1;
    } else {
      n += 1;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return n;
}

// The "disk" lines of df -P text (its header first), as the script prints
// them: pseudo and snap filesystems left out, at most ten.
std::string diskLines(std::string_view df) {
  static constexpr std::string_view kPseudo[] = {"tmpfs", "devtmpfs", "none", "overlay",
                                                 "shm",   "udev",     "ramfs", "squashfs"};
  report out;
  size_t kept = 0;
  const auto ls = lines(df);
  for (size_t j = 1; j < ls.size() && kept < 10; ++j) {
    const auto f = awkFields(ls[j]);
    const size_t k = f.size();
    auto pctMark = [](std::string_view p) {
      return p == "-" || (p.size() >= 2 && p.back() == '%' && digitsOnly(p.substr(0, p.size() - 1)));
    };
    // The three numbers and the capacity mark where the source (which may
    // hold blanks) ends and the mount point begins.
    size_t i = 2;
    for (; i + 3 <= k; ++i) {
      if (digitsOnly(f[i - 1]) && digitsOnly(f[i]) && digitsOnly(f[i + 1]) && pctMark(f[i + 2])) break;
    }
    if (i + 4 > k) continue;
    const std::string source = joinFields(f, 1, i - 1, " ");
    if (std::find(std::begin(kPseudo), std::end(kPseudo), source) != std::end(kPseudo)) continue;
    const std::string mount = joinFields(f, i + 4, k, "\\040");
    if (mount.starts_with("/snap")) continue;
    ++kept;
    out.emit("disk", fmt::format("{} {} {} {} {}", mount, f[i - 1], f[i], f[i + 1], f[i + 2]));
  }
  return out.take();
}

// The interfaces other than lo, in order, and those of them that are wireless
// with no speed of their own (the programs asked for their rate).
struct interfaceNames {
  std::vector<std::string> nets;
  std::vector<std::string> wireless;
};

interfaceNames interfaces() {
  interfaceNames out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir("/sys/class/net")) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& i : names) {
    const std::string dir = "/sys/class/net/" + i;
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || IsLoopbackName(i)) continue;
    out.nets.push_back(i);
    if (isDir((dir + "/wireless").c_str()) || ::stat((dir + "/phy80211").c_str(), &st) == 0) {
      std::string speed(first(readFile(dir + "/speed").value_or("")));
      speed.erase(0, speed.find_first_not_of(" \t"));
      if (speed.find_last_not_of(" \t") != std::string::npos) speed.erase(speed.find_last_not_of(" \t") + 1);
      if (speed.empty()) out.wireless.push_back(i);
    }
  }
  return out;
}

// df -P text of the mounted filesystems; those whose statvfs may hang are
// left to df, which the time-out can end. Nullopt: stopped.
std::optional<std::string> filesystems(base::Clock::time_point deadline, const std::stop_token& stop) {
  const std::vector<mountEntry> mounts = mountTable();
  const bool risky = std::any_of(mounts.begin(), mounts.end(),
                                 [](const mountEntry& m) { return m.remote || m.type.starts_with("fuse"); });
  std::string df;
  if (risky) {
    const auto left = std::max<std::chrono::nanoseconds>(deadline - base::Clock::now(), std::chrono::nanoseconds(1));
    ScriptOutput r = runLocalShell("df -Pk", left, stop);
    if (stop.stop_requested()) return std::nullopt;
    df = std::move(r.Output);
  } else {
    df = dfText(mounts);
  }
  if (stop.stop_requested()) return std::nullopt;
  return df;
}

void hostLines(report& out) {
  const std::string ks = "/proc/sys/kernel/";
  if (readable("/proc/sys/kernel/ostype") && readable("/proc/sys/kernel/osrelease") &&
      readable("/proc/sys/kernel/hostname")) {
    out.emit("host", joinFields(awkFields(fileText(ks + "hostname")), 1, 1 << 20, " "));
    out.emit("kernel", std::string(first(fileText(ks + "ostype"))) + " " + std::string(first(fileText(ks + "osrelease"))));
    if (readable("/proc/sys/kernel/arch")) {
      out.emit("arch", first(fileText(ks + "arch")));
    } else {
      utsname u{};
      out.emit("arch", ::uname(&u) == 0 ? u.machine : "");
    }
    return;
  }
  utsname u{};
  if (::uname(&u) == 0) {
    const std::string text = fmt::format("{} {} {} {}", u.sysname, u.nodename, u.release, u.machine);
    const auto f = awkFields(text);
    const size_t k = f.size();
    out.emit("host", k >= 4 ? joinFields(f, 2, k - 2, " ") : "");
    out.emit("kernel", k >= 3 ? std::string(f[0]) + " " + std::string(f[k - 2]) : "");
    out.emit("arch", k >= 4 ? f[k - 1] : "");
  } else {
    out.emit("host", "");
    out.emit("kernel", "");
    out.emit("arch", "");
  }
}

// What /proc/cpuinfo says: the processor count, the first model name and
// the first clock.
struct cpuInfo {
  std::string model;
  std::string mhz;
  int processors = 0;
};

cpuInfo readCpuInfo() {
  cpuInfo c;
  const std::string cpuinfo = fileText("/proc/cpuinfo");
  bool haveModel = false, haveMhz = false;
  for (std::string_view l : lines(cpuinfo)) {
    if (labelled(l, "processor")) ++c.processors;
    if (!haveModel && (labelled(l, "model name") || labelled(l, "Hardware") || labelled(l, "Model"))) {
      c.model = afterColon(l);
      haveModel = !c.model.empty();
    }
    if (!haveMhz && labelled(l, "cpu MHz")) {
      c.mhz = afterColon(l);
      haveMhz = !c.mhz.empty();
    }
  }
  return c;
}

std::string distroName() {
  std::string d;
  const std::string osrText = fileText("/etc/os-release");
  for (std::string_view l : lines(osrText)) {
    if (l.starts_with("PRETTY_NAME=")) {
      d = l.substr(12);
      break;
    }
  }
  if (d.size() >= 2 && ((d.front() == '"' && d.back() == '"') || (d.front() == '\'' && d.back() == '\''))) {
    d = d.substr(1, d.size() - 2);
  }
  return d;
}

// Cores, distribution, model, uptime, boot time, load and the CPU counters.
void systemLines(report& out, const cpuInfo& cpu) {
  const std::optional<double> online = ncpu(first(fileText("/sys/devices/system/cpu/online")));
  out.emit("cores", online ? awkPrint(*online) : std::to_string(cpu.processors));
  if (readable("/etc/os-release")) out.emit("distro", distroName());
  out.emit("model", readable("/proc/device-tree/model") ? fileText("/proc/device-tree/model") : cpu.model);
  out.emit("cpuinfo", cpu.model);
  out.emit("uptime", field(awkFields(fileText("/proc/uptime")), 1));
  std::string st, bt;
  bool haveSt = false;
  const std::string pstatText = fileText("/proc/stat");
  for (std::string_view l : lines(pstatText)) {
    if (!haveSt && l.starts_with("cpu ")) {
      l.remove_prefix(3);
      while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
      st = l;
      haveSt = !st.empty();
    }
    if (l.starts_with("btime ")) bt = field(awkFields(l), 2);
  }
  out.emit("boot", bootTime(bt));
  const std::string loadavg = fileText("/proc/loadavg");
  const auto la = awkFields(loadavg);
  out.emit("load", fmt::format("{} {} {}", field(la, 1), field(la, 2), field(la, 3)));
  out.emit("stat", st);
  out.emit("freq", cpu.mhz);
}

// The clock, its governor and what the board's programs said of heat,
// voltage and throttling.
void clockLines(report& out, std::map<std::string, std::string>& v) {
  const std::string cf = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_";
  auto mhz = [](std::string_view s) {
    s = first(s);
    return digitsOnly(s) ? awkPrint(static_cast<double>(static_cast<long long>(awkNumber(s) / 1000))) : "0";
  };
  out.emit("curfreq", mhz(fileText(cf + "cur_freq")));
  out.emit("maxfreq", mhz(fileText(cf + "max_freq")));
  out.emit("governor", first(fileText(cf + "governor")));
  out.emit("temp", without(after(v["temp"]), "'C"));
  out.emit("thermal", first(fileText("/sys/class/thermal/thermal_zone0/temp")));
  out.emit("volts", without(after(v["volts"]), "V"));
  out.emit("clock", after(v["clock"]));
  out.emit("throttled", after(v["throttled"]));
}

void memoryLines(report& out) {
  const std::string meminfoText = fileText("/proc/meminfo");
  for (std::string_view l : lines(meminfoText)) {
    for (std::string_view name : {"MemTotal:", "MemFree:", "MemAvailable:", "Buffers:", "Cached:", "SwapTotal:",
                                  "SwapFree:"}) {
      if (l.starts_with(name)) {
        const auto f = awkFields(l);
        out.emit("mem", fmt::format("{} {}", field(f, 1), field(f, 2)));
      }
    }
  }
}

// The signal level of each wireless interface, from /proc/net/wireless.
std::map<std::string, std::string, std::less<>> signalLevels() {
  std::map<std::string, std::string, std::less<>> sig;
  const std::string wlText = fileText("/proc/net/wireless");
  for (std::string_view l : lines(wlText)) {
    const auto a = awkFields(l);
    std::string_view x = field(a, 1);
    if (x.ends_with(':')) {
      std::string s(field(a, 4));
      if (s.ends_with('.')) s.pop_back();
      sig[std::string(x.substr(0, x.size() - 1))] = s;
    }
  }
  return sig;
}

// The first number after the label (and "=" or ":" after "Bit Rate") in a
// wireless tool's report, then blanks or tabs; empty when there is none.
std::string bitRate(const std::string& report, std::string_view label) {
  size_t at = 0;
  while ((at = report.find(label, at)) != std::string::npos) {
    size_t b = at + label.size();
    if (label.back() != ':') {
      if (b >= report.size() || (report[b] != '=' && report[b] != ':')) {
        at += 1;
        continue;
      }
      ++b;
    }
    while (b < report.size() && (report[b] == ' ' || report[b] == '\t')) ++b;
    size_t e = b;
    while (e < report.size() && ((report[e] >= '0' && report[e] <= '9') || report[e] == '.')) ++e;
    if (e > b) return report.substr(b, e - b);
    at += 1;
  }
  return {};
}

// One "net" line per interface: counters, state, speed, address, signal.
std::string netLines(const std::vector<std::string>& nets, std::map<std::string, std::string>& v) {
  const auto sig = signalLevels();
  const std::map<int, std::string> addrs = firstIPv4();
  report nl;
  for (const std::string& i : nets) {
    const std::string p = "/sys/class/net/" + i + "/";
    std::string rx(first(fileText(p + "statistics/rx_bytes")));
    std::string tx(first(fileText(p + "statistics/tx_bytes")));
    std::string os(first(fileText(p + "operstate")));
    std::string sp(first(fileText(p + "speed")));
    if (sp.empty()) sp = bitRate(v["iw:" + i], "bitrate:");
    if (sp.empty()) sp = bitRate(v["iwc:" + i], "Bit Rate");
    std::string a4;
    const std::string index(first(fileText(p + "ifindex")));
    if (digitsOnly(index)) {
      if (auto it = addrs.find(std::atoi(index.c_str())); it != addrs.end()) a4 = it->second;
    }
    const auto s = sig.find(i);
    const std::string sg = s == sig.end() ? "" : s->second;
    nl.emit("net", fmt::format("{} {} {} {} {} {} {}", i, rx.empty() ? "0" : rx, tx.empty() ? "0" : tx,
                               os.empty() ? "unknown" : os, sp.empty() ? "-" : sp, a4.empty() ? "-" : a4,
                               sg.empty() ? "-" : sg));
  }
  return nl.take();
}

// Processes, units and the logged-in users.
void tailLines(report& tail, std::map<std::string, std::string>& v) {
  processLines(tail);
  unitLines(tail, v);
  const std::vector<std::string> who = sessionLines(_PATH_UTMP);
  for (size_t j = 0; j < who.size() && j < 5; ++j) {
    const auto f = awkFields(who[j]);
    if (!f.empty()) tail.emit("user", fmt::format("{} {} {}", field(f, 1), field(f, 2), field(f, 3)));
  }
}

}  // namespace

ScriptOutput collectLocal(std::chrono::nanoseconds timeout, std::stop_token stop) {
  const base::Clock::time_point deadline = base::Clock::now() + timeout;
  if (stop.stop_requested()) return {"", canceledError()};

  // What only a program answers, first: its processes are gone before the
  // process table is read.
  const bool board = onPath("vcgencmd").has_value();
  const std::optional<std::string> systemctl = onPath("systemctl");
  const interfaceNames ifs = interfaces();
  const bool services = systemctl && systemctlAnswers(*systemctl);
  programsResult progs = runPrograms(board, ifs.wireless, services, deadline, timeout, stop);
  if (progs.err) return {"", std::move(progs.err)};
  std::map<std::string, std::string>& v = progs.records;
  if (systemctl && !services) v["units"] = "";

  const std::optional<std::string> df = filesystems(deadline, stop);
  if (!df) return {"", canceledError()};

  report out;
  hostLines(out);
  systemLines(out, readCpuInfo());
  clockLines(out, v);
  memoryLines(out);
  std::string text = out.take();
  text += diskLines(*df);
  text += netLines(ifs.nets, v);
  report tail;
  // No shell of ours runs now: no process is the collector's own.
  tail.emit("pshell", "0");
  tail.emit("psize", std::to_string(::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096));
  if (stop.stop_requested()) return {"", canceledError()};
  tailLines(tail, v);
  text += tail.take();
  if (stop.stop_requested()) return {"", canceledError()};
  return {std::move(text), std::nullopt};
}

}  // namespace trel::sysinfo
