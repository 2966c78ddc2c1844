#include "sysinfo/parse.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "sysinfo/defaults.hpp"

namespace trel::sysinfo {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// At most max bytes of s, not splitting a UTF-8 sequence.
std::string_view cut(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// Host text as kept: at most max bytes, control characters dropped (a tab
// reads as a blank), so nothing a host prints can reach a terminal as an
// escape sequence.
std::string hostText(std::string_view v, size_t max) {
  v = cut(v, max);
  size_t i = 0;
  while (i < v.size() && static_cast<unsigned char>(v[i]) >= 0x20 && v[i] != 0x7f) ++i;
  if (i == v.size()) return std::string(v);
  std::string out(v.substr(0, i));
  for (; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c == '\t') out += ' ';
    else if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  }
  return out;
}

// Walks the white-space separated fields of a text without allocating.
class fieldIter {
 public:
  explicit fieldIter(std::string_view s) : s_(s) {}
  bool next(std::string_view& out) {
    while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return false;
    size_t e = pos_;
    while (e < s_.size() && !isSpace(s_[e])) ++e;
    out = s_.substr(pos_, e - pos_);
    pos_ = e;
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// Up to N leading fields and the count of all fields.
template <size_t N>
struct fields {
  std::string_view f[N];
  size_t n = 0;
  explicit fields(std::string_view s) {
    fieldIter it(s);
    std::string_view x;
    while (it.next(x)) {
      if (n < N) f[n] = x;
      ++n;
    }
  }
  std::string_view at(size_t i) const { return i < n && i < N ? f[i] : std::string_view(); }
};

// An optional "+" is accepted before digits, as the host tools may print one.
std::string_view dropPlus(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}

// A whole-text integer, or false.
template <typename T>
bool strictInt(std::string_view s, T& out) {
  s = dropPlus(trim(s));
  if (s.empty()) return false;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

// Integer fields take the number truncated toward zero; digits alone are
// read exactly, so large counters keep every digit.
int64_t parseInt64(std::string_view s) {
  int64_t v = 0;
  if (strictInt(s, v)) return v;
  const double x = parseFloat(s);
  if (!(x > -9.2e18 && x < 9.2e18)) return 0;
  return static_cast<int64_t>(x);
}

int parseInt(std::string_view s) {
  const int64_t v = parseInt64(s);
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(v);
}

// A value in 0..max, else 0: nothing a real host reports, so missing.
int64_t within(int64_t v, int64_t max) { return v >= 0 && v <= max ? v : 0; }
double within(double v, double max) { return v >= 0 && v <= max ? v : 0; }

int64_t parseKB(std::string_view s) { return within(parseInt64(s), kMaxKB); }
int64_t parseCounter(std::string_view s) { return within(parseInt64(s), kMaxCounter); }

bool parseHex64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  out = v;
  return true;
}

void applyMem(Snapshot& snap, std::string_view rest) {
  fields<2> f(rest);
  if (f.n < 2) return;
  std::string_view name = f.f[0];
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  const int64_t v = parseKB(f.f[1]);
  if (name == "MemTotal") snap.Mem.TotalKB = v;
  else if (name == "MemFree") snap.Mem.FreeKB = v;
  else if (name == "MemAvailable") snap.Mem.AvailableKB = v;
  else if (name == "Buffers") snap.Mem.BuffersKB = v;
  else if (name == "Cached") snap.Mem.CachedKB = v;
  else if (name == "SwapTotal") snap.Swap.TotalKB = v;
  else if (name == "SwapFree") snap.Swap.FreeKB = v;
}

bool parseDisk(std::string_view rest, Disk& d) {
  fields<5> f(rest);
  if (f.n < 5) return false;
  d.Mount = hostText(f.f[0], kMaxHostText);
  d.SizeKB = parseKB(f.f[1]);
  d.UsedKB = parseKB(f.f[2]);
  d.AvailKB = parseKB(f.f[3]);
  std::string_view pct = f.f[4];
  if (!pct.empty() && pct.back() == '%') pct.remove_suffix(1);
  d.Pct = within(parseFloat(pct), kMaxPercent) / 100;
  return true;
}

bool absent(std::string_view v) { return v.empty() || v == "-"; }

bool parseNet(std::string_view rest, NetIface& n) {
  fields<7> f(rest);
  if (f.n < 3) return false;
  n.Name = hostText(f.f[0], kMaxNameText);
  n.RxBytes = parseCounter(f.f[1]);
  n.TxBytes = parseCounter(f.f[2]);
  n.SetState(f.n >= 4 ? hostText(f.f[3], kMaxNameText) : "unknown");
  const std::string_view speed = f.at(4);
  if (!absent(speed) && speed != "-1" && speed != "0") n.Speed = hostText(speed, kMaxNameText) + " Mb/s";
  if (!absent(f.at(5))) n.Addr = hostText(f.at(5), kMaxNameText);
  if (!absent(f.at(6))) {
    const double dbm = parseFloat(f.at(6));
    if (std::fabs(dbm) <= kMaxSignalDBm) {
      n.Signal = dbm;
      n.HasSignal = true;
    }
  }
  return true;
}

// "pid ppid utime stime rss name": five single blanks, the name keeps the rest.
bool parseProcStat(std::string_view rest, int& pid, procCounter& pc) {
  std::string_view part[6];
  size_t n = 0;
  size_t start = 0;
  for (size_t i = 0; i < rest.size() && n < 5; ++i) {
    if (rest[i] == ' ') {
      part[n++] = rest.substr(start, i - start);
      start = i + 1;
    }
  }
  if (n < 5) return false;
  part[5] = rest.substr(start);
  int p = 0;
  if (!strictInt(part[0], p) || p < 1) return false;
  pid = p;
  int ppid = 0;
  pc.ppid = strictInt(part[1], ppid) ? ppid : 0;
  pc.u = parseCounter(part[2]);
  pc.s = parseCounter(part[3]);
  pc.rssPages = parseKB(part[4]);
  pc.name = hostText(trim(part[5]), kMaxNameText);
  return true;
}

bool parseProc(std::string_view rest, Proc& p) {
  fieldIter it(rest);
  std::string_view x;
  int i = 0;
  while (it.next(x)) {
    switch (i++) {
      case 0: {
        int pid = 0;
        p.PID = strictInt(x, pid) ? pid : 0;
        break;
      }
      case 1: p.CPU = within(parseFloat(x), kMaxPercent); break;
      case 2: p.Mem = within(parseFloat(x), kMaxPercent); break;
      case 3: p.RSSKB = parseKB(x); break;
      default:
        if (p.Name.size() >= kMaxNameText) break;
        if (!p.Name.empty()) p.Name += ' ';
        p.Name += hostText(x, kMaxNameText);
    }
  }
  p.Name = std::string(cut(p.Name, kMaxNameText));
  return true;
}

// Sums that saturate: a host may print any numbers.
int64_t satAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t satSub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// total = the sum of all fields; idle = the 4th (idle) plus the 5th (I/O wait).
cpuCounters parseCPUStat(std::string_view rest) {
  cpuCounters c;
  fieldIter it(rest);
  std::string_view x;
  for (int i = 0; it.next(x); ++i) {
    const int64_t v = parseCounter(x);
    c.total = satAdd(c.total, v);
    if (i == 3 || i == 4) c.idle = satAdd(c.idle, v);
  }
  return c;
}

}  // namespace

double parseFloat(std::string_view s) {
  s = dropPlus(trim(s));
  if (s.empty()) return 0;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return 0;
  return v;
}

namespace {

// What one pass over the collector's lines builds: the snapshot, its
// private counters (only the parser sets them, so they are handed in), and
// the "proc" fallback lines.
struct parseState {
  Snapshot& s;
  procTable& rawProcs;
  netTable& rawNets;
  cpuCounters& rawCPU;
  int& shellPID;
  int64_t& pagesKB;
  std::vector<Proc> procLines;
  bool sawProc = false;
  bool sawPstat = false;
};

using lineParser = void (*)(parseState&, std::string_view rest);

// A float field stored as it reads, when a real host could report it. The
// bound is passed by address: clang before 18 takes no floating-point
// template argument.
template <double Snapshot::*Field, const double* Max>
void floatField(parseState& st, std::string_view rest) {
  st.s.*Field = within(parseFloat(rest), *Max);
}

// A text field stored without control characters, cut at its bound.
template <std::string Snapshot::*Field>
void textField(parseState& st, std::string_view rest) {
  st.s.*Field = hostText(rest, kMaxHostText);
}

// A unit name as kept: a longer one is dropped, as a cut one would name
// another unit.
bool unitName(std::string_view unit) { return unit.size() <= kMaxUnitName; }

double parseTemp(std::string_view s, double scale) { return within(parseFloat(s) / scale, kMaxTempC); }

// The line keys of the collector and what each fills in. Looked up in this
// order, most frequent first: a busy host prints mostly "pstat" lines.
// Unknown keys are ignored, so an older program reads a newer collector.
constexpr struct {
  std::string_view key;
  lineParser parse;
} kLineKeys[] = {
    {"pstat",
     [](parseState& st, std::string_view rest) {
       int pid = 0;
       procCounter pc;
       if (parseProcStat(rest, pid, pc)) {
         st.rawProcs.emplace_back(pid, std::move(pc));
         st.sawPstat = true;
       }
     }},
    {"rununit",
     [](parseState& st, std::string_view rest) {
       fieldIter it(rest);
       std::string_view unit;
       if (it.next(unit) && unitName(unit) && st.s.KeyServices.size() < kMaxKeyServices) {
         st.s.KeyServices.push_back(ServiceRef{hostText(unit, kMaxUnitName), "running"});
       }
     }},
    {"net",
     [](parseState& st, std::string_view rest) {
       NetIface n;
       if (st.s.Nets.size() < kMaxNets && parseNet(rest, n)) {
         st.rawNets[n.Name] = {n.RxBytes, n.TxBytes};
         st.s.Nets.push_back(std::move(n));
       }
     }},
    {"mem", [](parseState& st, std::string_view rest) { applyMem(st.s, rest); }},
    {"disk",
     [](parseState& st, std::string_view rest) {
       Disk d;
       if (st.s.Disks.size() < kMaxDisks && parseDisk(rest, d)) st.s.Disks.push_back(std::move(d));
     }},
    {"proc",
     [](parseState& st, std::string_view rest) {
       if (st.procLines.size() >= kTopProcs) return;
       Proc p;
       parseProc(rest, p);
       st.procLines.push_back(std::move(p));
       st.sawProc = true;
     }},
    {"host", textField<&Snapshot::Host>},
    {"kernel", textField<&Snapshot::Kernel>},
    {"arch", textField<&Snapshot::Arch>},
    {"cores",
     [](parseState& st, std::string_view rest) {
       const int n = parseInt(rest);
       st.s.Cores = n >= 0 && n <= kMaxCores ? n : 0;
     }},
    {"distro", textField<&Snapshot::Distro>},
    {"model", textField<&Snapshot::Model>},
    {"cpuinfo",
     [](parseState& st, std::string_view rest) {
       // The board's own model line wins over the processor's name.
       if (st.s.Model.empty()) st.s.Model = hostText(rest, kMaxHostText);
     }},
    {"uptime", [](parseState& st, std::string_view rest) { st.s.UptimeSec = within(parseInt64(rest), kMaxUptimeSec); }},
    {"boot", textField<&Snapshot::Boot>},
    {"load",
     [](parseState& st, std::string_view rest) {
       fields<3> f(rest);
       if (f.n >= 3) {
         st.s.Load1 = within(parseFloat(f.f[0]), kMaxLoad);
         st.s.Load5 = within(parseFloat(f.f[1]), kMaxLoad);
         st.s.Load15 = within(parseFloat(f.f[2]), kMaxLoad);
       } else if (f.n == 1) {
         st.s.Load1 = within(parseFloat(f.f[0]), kMaxLoad);
       }
     }},
    {"stat", [](parseState& st, std::string_view rest) { st.rawCPU = parseCPUStat(rest); }},
    {"freq", floatField<&Snapshot::FreqMHz, &kMaxMHz>},
    {"curfreq", floatField<&Snapshot::CurFreqMHz, &kMaxMHz>},
    {"maxfreq", floatField<&Snapshot::MaxFreqMHz, &kMaxMHz>},
    {"governor", textField<&Snapshot::Governor>},
    {"temp",
     [](parseState& st, std::string_view rest) {
       const double t = parseTemp(rest, 1);
       if (t > 0) {
         st.s.TempC = t;
         st.s.HasTemp = true;
       }
     }},
    {"thermal",
     [](parseState& st, std::string_view rest) {
       // Millidegrees of the first thermal zone, when the firmware gave none.
       const double t = parseTemp(rest, 1000);
       if (!st.s.HasTemp && t > 0) {
         st.s.TempC = t;
         st.s.HasTemp = true;
       }
     }},
    {"volts", floatField<&Snapshot::VoltV, &kMaxVolts>},
    {"clock", [](parseState& st, std::string_view rest) { st.s.ClockMHz = within(parseFloat(rest) / 1000000, kMaxMHz); }},
    {"throttled",
     [](parseState& st, std::string_view rest) {
       std::string_view h = rest;
       if (h.empty()) return;
       if (h.substr(0, 2) == "0x") h.remove_prefix(2);
       uint64_t w = 0;
       if (parseHex64(h, w)) {
         st.s.Throttle = w;
         st.s.HasThrottle = true;
       }
     }},
    {"pshell",
     [](parseState& st, std::string_view rest) {
       int pid = 0;
       st.shellPID = strictInt(rest, pid) ? pid : 0;
     }},
    {"psize",
     [](parseState& st, std::string_view rest) {
       const int64_t kb = parseInt64(rest) / 1024;
       if (kb > 0 && kb <= kMaxPageKB) st.pagesKB = kb;
     }},
    {"failed", [](parseState& st, std::string_view rest) { st.s.FailedServices = parseInt(rest); }},
    {"running", [](parseState& st, std::string_view rest) { st.s.RunningServices = parseInt(rest); }},
    {"failedunit",
     [](parseState& st, std::string_view rest) {
       fields<2> f(rest);
       if (f.n >= 1 && unitName(f.f[0]) && st.s.FailedUnits.size() < kMaxFailedUnits) {
         st.s.FailedUnits.push_back(ServiceRef{hostText(f.f[0], kMaxUnitName), hostText(f.at(1), kMaxNameText)});
       }
     }},
    {"key",
     [](parseState& st, std::string_view rest) {
       fields<2> f(rest);
       if (f.n >= 2 && unitName(f.f[0]) && st.s.KeyServices.size() < kMaxKeyServices) {
         st.s.KeyServices.push_back(ServiceRef{hostText(f.f[0], kMaxUnitName), hostText(f.f[1], kMaxNameText)});
       }
     }},
    {"user",
     [](parseState& st, std::string_view rest) {
       // The user, the terminal and the login date, joined by single blanks.
       fields<3> f(rest);
       if (f.n < 1 || st.s.Users.size() >= kMaxUsers) return;
       std::string u = hostText(f.f[0], kMaxNameText);
       for (size_t i = 1; i < std::min<size_t>(f.n, 3); ++i) {
         u += ' ';
         u += hostText(f.f[i], kMaxNameText);
       }
       st.s.Users.push_back(std::move(u));
     }},
};

lineParser parserOf(std::string_view key) {
  for (const auto& k : kLineKeys) {
    if (k.key == key) return k.parse;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<Snapshot> parseSnapshot(std::string_view text) {
  auto snap = std::make_shared<Snapshot>();
  Snapshot& s = *snap;
  parseState st{s, s.rawProcs_, s.rawNets_, s.rawCPU_, s.shellPID_, s.pagesKB_, {}, false, false};
  // Most of a busy host's output is pstat lines of about 40 bytes.
  s.rawProcs_.reserve(text.size() / 48);

  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const size_t blank = line.find(' ');
    const std::string_view key = line.substr(0, blank);
    if (const lineParser parse = parserOf(key)) {
      parse(st, blank == std::string_view::npos ? std::string_view() : trim(line.substr(blank + 1)));
    }
  }

  if (st.sawPstat) {
    // One entry per pid, the last line of a pid winning. The collector
    // lists pids in text order ("10" before "9"): sort keys of pid and line
    // index, then move each entry once.
    auto& t = s.rawProcs_;
    std::vector<uint64_t> keys(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      keys[i] = (static_cast<uint64_t>(static_cast<uint32_t>(t[i].first)) << 32) | i;
    }
    std::sort(keys.begin(), keys.end());
    procTable sorted;
    sorted.reserve(t.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      if (k + 1 < keys.size() && (keys[k + 1] >> 32) == (keys[k] >> 32)) continue;
      sorted.push_back(std::move(t[keys[k] & 0xffffffffu]));
    }
    t = std::move(sorted);
  }
  if (st.sawProc) {
    s.Procs = std::move(st.procLines);
    s.ProcsHaveCPU = true;
  }
  if (s.Mem.TotalKB > 0) s.Mem.UsedKB = satSub(s.Mem.TotalKB, s.Mem.AvailableKB);
  if (s.Swap.TotalKB > 0) s.Swap.UsedKB = satSub(s.Swap.TotalKB, s.Swap.FreeKB);
  for (MemInfo* m : {&s.Mem, &s.Swap}) {
    m->Pct = m->TotalKB > 0 ? static_cast<double>(m->UsedKB) / static_cast<double>(m->TotalKB) : 0;
  }
  if (s.FailedServices == 0 && !s.FailedUnits.empty()) s.FailedServices = static_cast<int>(s.FailedUnits.size());
  std::stable_sort(s.Disks.begin(), s.Disks.end(), [](const Disk& a, const Disk& b) { return a.Mount < b.Mount; });
  return snap;
}

}  // namespace trel::sysinfo
