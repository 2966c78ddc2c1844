// The collector output parser, fed fixture outputs, and the snapshot's
// accessors.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sysinfo/parse.hpp"
#include "sysinfo/sampler.hpp"
#include "sysinfo/snapshot.hpp"

namespace trel::sysinfo {
namespace {

// A Raspberry Pi 4 as its collector reports it (vcgencmd present, thermal
// zone, cpufreq, a wireless interface).
constexpr const char* kPiOutput =
    "host pi4\n"
    "kernel Linux 6.1.21-v8+\n"
    "arch aarch64\n"
    "cores 4\n"
    "distro Debian GNU/Linux 12 (bookworm)\n"
    "model Raspberry Pi 4 Model B Rev 1.4\n"
    "cpuinfo BCM2835\n"
    "uptime 93784.52\n"
    "boot 2026-12-14 18:03:11\n"
    "load 0.52 0.58 0.59\n"
    "stat 2255 34 1267 16578 1050 0 101 0 0 0\n"
    "freq \n"
    "curfreq 1500\n"
    "maxfreq 1800\n"
    "governor ondemand\n"
    "temp 48.3\n"
    "thermal 48312\n"
    "volts 0.8500\n"
    "clock 1500398464\n"
    "throttled 0x50005\n"
    "mem MemTotal: 3884240\n"
    "mem MemFree: 2317456\n"
    "mem MemAvailable: 3126880\n"
    "mem Buffers: 63084\n"
    "mem Cached: 819920\n"
    "mem SwapTotal: 102396\n"
    "mem SwapFree: 102396\n"
    "disk /home 1000 500 500 50%\n"
    "disk / 30358348 9217368 19834540 32%\n"
    "disk /boot/firmware 522230 63450 458780 13%\n"
    "net eth0 1000 2000 down - - -\n"
    "net wlan0 123456789 98765432 up 72.2 192.168.1.23/24 -52\n"
    "pshell 4242\n"
    "psize 4096\n"
    "pstat 1 0 120 80 2500 systemd\n"
    "pstat 733 1 5000 1200 30000 Web Content\n"
    "pstat 4242 700 0 0 300 sh\n"
    "failed 1\n"
    "running 2\n"
    "failedunit bluetooth.service failed\n"
    "rununit ssh.service active\n"
    "rununit cron.service active\n"
    "key ssh active\n"
    "key docker inactive\n"
    "user pi pts/0 2026-12-15 20:01 (192.168.1.5)\n";

TEST(ParseSnapshot, RaspberryPiFixtureFillsEveryRecord) {
  auto s = parseSnapshot(kPiOutput);
  EXPECT_EQ(s->Host, "pi4");
  EXPECT_EQ(s->Kernel, "Linux 6.1.21-v8+");
  EXPECT_EQ(s->Arch, "aarch64");
  EXPECT_EQ(s->Cores, 4);
  EXPECT_EQ(s->Distro, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(s->Model, "Raspberry Pi 4 Model B Rev 1.4");
  EXPECT_EQ(s->UptimeSec, 93784);
  EXPECT_EQ(s->Boot, "2026-12-14 18:03:11");
  EXPECT_DOUBLE_EQ(s->Load1, 0.52);
  EXPECT_DOUBLE_EQ(s->Load15, 0.59);
  EXPECT_EQ(s->FreqMHz, 0);
  EXPECT_EQ(s->CurFreqMHz, 1500);
  EXPECT_EQ(s->MaxFreqMHz, 1800);
  EXPECT_EQ(s->Governor, "ondemand");
  EXPECT_TRUE(s->HasTemp);
  EXPECT_DOUBLE_EQ(s->TempC, 48.3);  // the firmware reading wins over the zone
  EXPECT_DOUBLE_EQ(s->VoltV, 0.85);
  EXPECT_NEAR(s->ClockMHz, 1500.398464, 1e-9);
  EXPECT_TRUE(s->HasThrottle);
  EXPECT_EQ(s->Throttle, 0x50005u);
  EXPECT_EQ(s->Mem.TotalKB, 3884240);
  EXPECT_EQ(s->Mem.UsedKB, 3884240 - 3126880);
  EXPECT_DOUBLE_EQ(s->Mem.Pct, (3884240.0 - 3126880.0) / 3884240.0);
  EXPECT_EQ(s->Mem.BuffersKB, 63084);
  EXPECT_EQ(s->Mem.CachedKB, 819920);
  EXPECT_EQ(s->Swap.UsedKB, 0);
  ASSERT_EQ(s->Disks.size(), 3u);
  EXPECT_EQ(s->Disks[0].Mount, "/");
  EXPECT_EQ(s->Disks[1].Mount, "/boot/firmware");
  EXPECT_EQ(s->Disks[2].Mount, "/home");
  EXPECT_EQ(s->Disks[0].SizeKB, 30358348);
  EXPECT_DOUBLE_EQ(s->Disks[0].Pct, 0.32);
  ASSERT_EQ(s->Nets.size(), 2u);
  const NetIface& w = s->Nets[1];
  EXPECT_EQ(w.Name, "wlan0");
  EXPECT_EQ(w.RxBytes, 123456789);
  EXPECT_EQ(w.State, "up");
  EXPECT_EQ(w.Speed, "72.2 Mb/s");
  EXPECT_EQ(w.Addr, "192.168.1.23/24");
  EXPECT_TRUE(w.HasSignal);
  EXPECT_EQ(w.Signal, -52);
  EXPECT_EQ(s->Nets[0].Speed, "");
  EXPECT_EQ(s->Nets[0].Addr, "");
  EXPECT_FALSE(s->Nets[0].HasSignal);
  EXPECT_TRUE(s->Procs.empty());  // pstat counters become processes in the sampler
  EXPECT_FALSE(s->ProcsHaveCPU);
  EXPECT_EQ(s->FailedServices, 1);
  EXPECT_EQ(s->RunningServices, 2);
  ASSERT_EQ(s->FailedUnits.size(), 1u);
  EXPECT_EQ(s->FailedUnits[0], (ServiceRef{"bluetooth.service", "failed"}));
  ASSERT_EQ(s->KeyServices.size(), 4u);
  EXPECT_EQ(s->KeyServices[0], (ServiceRef{"ssh.service", "running"}));
  EXPECT_EQ(s->KeyServices[3], (ServiceRef{"docker", "inactive"}));
  ASSERT_EQ(s->Users.size(), 1u);
  EXPECT_EQ(s->Users[0], "pi pts/0 2026-12-15");
}

TEST(ParseSnapshot, EmptyOutputIsAnEmptySnapshot) {
  auto s = parseSnapshot("");
  EXPECT_EQ(s->Host, "");
  EXPECT_EQ(s->Cores, 0);
  EXPECT_FALSE(s->HasTemp);
  EXPECT_FALSE(s->HasThrottle);
  EXPECT_TRUE(s->Disks.empty());
  EXPECT_TRUE(s->Nets.empty());
  EXPECT_EQ(s->Mem.Pct, 0);
}

// The parser trims surrounding spaces and all trailing carriage returns, skips blank lines and
// unknown keys, and lets a later line of the same key replace an earlier one.
TEST(ParseSnapshot, LineRules) {
  // Carriage returns, empty lines, unknown keys, a key without a rest and
  // overwriting by a later line.
  auto s = parseSnapshot("host a\r\n\r\n\nbogus 1\nhost  b  \r\r\nmodel X\nmodel\ncpuinfo Cortex-A72\n");
  // "host  b  \r\r" became "b": spaces and both carriage returns are trimmed, and this second host
  // line replaced "a".
  EXPECT_EQ(s->Host, "b");
  EXPECT_EQ(s->Model, "Cortex-A72");  // "model" with nothing set it empty, then cpuinfo filled it
  // cpuinfo only fills Model while Model is still empty, so a real model line wins here.
  auto t = parseSnapshot("model Pi\ncpuinfo Cortex-A72\n");
  EXPECT_EQ(t->Model, "Pi");
}

// Every control character is dropped from host text, and a tab becomes a space. The printable
// bytes between escape codes survive.
TEST(ParseSnapshot, HostTextLosesControlCharacters) {
  // A host that does not run our script unchanged may print anything.
  auto s = parseSnapshot(
      "host evil\033]0;title\007name\nmodel a\tb\x7f\npstat 5 1 0 0 1 x\033[2Jy\nuser r\033oot tty1 d\n"
      "net e\033th0 1 2 u\bp\n");
  // Only ESC and BEL were removed, so the printable "]0;title" from the escape sequence stays in
  // the name.
  EXPECT_EQ(s->Host, "evil]0;titlename");
  // The tab turned into a space and the trailing DEL byte was removed.
  EXPECT_EQ(s->Model, "a b");
  ASSERT_EQ(s->Users.size(), 1u);
  EXPECT_EQ(s->Users[0], "root tty1 d");
  ASSERT_EQ(s->Nets.size(), 1u);
  // ESC inside the interface name and the backspace inside "u\bp" are removed field by field,
  // giving "eth0" and "up".
  EXPECT_EQ(s->Nets[0].Name, "eth0");
  EXPECT_EQ(s->Nets[0].State, "up");
}

// With no MemAvailable line, used memory is the whole total rather than total minus MemFree: 1000
// kB used, not 990, so Pct is 1. A zero swap total gives Pct 0 without dividing.
TEST(ParseSnapshot, MemoryWithoutAvailableOrSwap) {
  auto s = parseSnapshot("mem MemTotal: 1000\nmem MemFree: 10\nmem SwapTotal: 0\nmem SwapFree: 0\nmem Bogus\n");
  EXPECT_EQ(s->Mem.UsedKB, 1000);
  EXPECT_EQ(s->Mem.Pct, 1);
  EXPECT_EQ(s->Swap.UsedKB, 0);
  EXPECT_EQ(s->Swap.Pct, 0);
  // Swap used is total minus free: 200 - 50 = 150, and 150 / 200 gives 0.75.
  auto t = parseSnapshot("mem SwapTotal: 200\nmem SwapFree: 50\n");
  EXPECT_EQ(t->Swap.UsedKB, 150);
  EXPECT_DOUBLE_EQ(t->Swap.Pct, 0.75);
}

// temp, in degrees, is preferred over thermal, in thousandths of a degree (48312 gives 48.312),
// whatever their order. Zero, negative, NaN and infinite readings leave HasTemp false and TempC at
// 0.
TEST(ParseSnapshot, TemperatureSources) {
  struct Case {
    const char* text;
    bool has;
    double temp;
  };
  const Case cases[] = {
      {"temp \nthermal 48312\n", true, 48.312},
      {"thermal 48312\ntemp 51.0\n", true, 51.0},
      {"temp 51.0\nthermal 48312\n", true, 51.0},
      {"temp 0\nthermal 0\n", false, 0},
      {"temp -5\n", false, 0},
      {"temp nan\nthermal inf\n", false, 0},
  };
  for (const Case& c : cases) {
    auto s = parseSnapshot(c.text);
    EXPECT_EQ(s->HasTemp, c.has) << c.text;
    EXPECT_DOUBLE_EQ(s->TempC, c.temp) << c.text;
  }
}

// Load needs either one field or at least three. Two fields set nothing, one sets only Load1, and
// a fourth field is ignored.
TEST(ParseSnapshot, LoadFieldCounts) {
  struct Case {
    const char* text;
    double l1, l5, l15;
  };
  const Case cases[] = {
      {"load 1.5 2.5\n", 0, 0, 0},
      {"load 1.5\n", 1.5, 0, 0},
      {"load 1 2 3 4\n", 1, 2, 3},
      {"load\n", 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto s = parseSnapshot(c.text);
    EXPECT_EQ(s->Load1, c.l1) << c.text;
    EXPECT_EQ(s->Load5, c.l5) << c.text;
    EXPECT_EQ(s->Load15, c.l15) << c.text;
  }
}

// The throttle word is read as hex with or without "0x". The whole 64-bit range is accepted, but a
// 65th bit, an empty digit string, non-hex text and a sign all leave HasThrottle false and the
// word 0.
TEST(ParseSnapshot, ThrottleWord) {
  struct Case {
    const char* text;
    bool has;
    uint64_t word;
  };
  const Case cases[] = {
      {"throttled 0x0\n", true, 0},
      {"throttled 50005\n", true, 0x50005},
      {"throttled 0xffffffffffffffff\n", true, 0xffffffffffffffffull},
      {"throttled 0x1ffffffffffffffff\n", false, 0},  // more than 64 bits
      {"throttled zz\n", false, 0},
      {"throttled 0x\n", false, 0},
      {"throttled \n", false, 0},
      {"throttled -1\n", false, 0},
  };
  for (const Case& c : cases) {
    auto s = parseSnapshot(c.text);
    EXPECT_EQ(s->HasThrottle, c.has) << c.text;
    EXPECT_EQ(s->Throttle, c.word) << c.text;
  }
}

// A net line needs a name and two counters: "net eth4 5" is dropped, so index 4 holds eth5. A
// missing state reads as "unknown". A speed of 0 or below gives an empty Speed, and a positive one
// gets " Mb/s" appended.
TEST(ParseSnapshot, NetLines) {
  auto s = parseSnapshot(
      "net eth0 10 20 up - 10.0.0.2/24 -\n"
      "net eth1 1 2 up -1\n"
      "net eth2 1 2 up 0\n"
      "net eth3 5 6\n"
      "net eth4 5\n"
      "net eth5 1 2 up 1000\n");
  ASSERT_EQ(s->Nets.size(), 5u);
  EXPECT_EQ(s->Nets[0].Addr, "10.0.0.2/24");
  EXPECT_EQ(s->Nets[0].Speed, "");
  EXPECT_FALSE(s->Nets[0].HasSignal);
  EXPECT_EQ(s->Nets[1].Speed, "");
  EXPECT_EQ(s->Nets[2].Speed, "");
  EXPECT_EQ(s->Nets[3].State, "unknown");
  EXPECT_EQ(s->Nets[3].RxBytes, 5);
  EXPECT_EQ(s->Nets[4].Name, "eth5");
  EXPECT_EQ(s->Nets[4].Speed, "1000 Mb/s");
}

// A disk line needs four fields after the mount. "/b" has three and is dropped, while "/c" is kept
// with non-numeric fields read as 0. Percent "92%" becomes 0.92.
TEST(ParseSnapshot, DiskLines) {
  auto s = parseSnapshot("disk /a 100 92 8 92%\ndisk /b 1 2 3\ndisk /c x y z w\n");
  ASSERT_EQ(s->Disks.size(), 2u);
  EXPECT_DOUBLE_EQ(s->Disks[0].Pct, 0.92);
  EXPECT_EQ(s->Disks[1].Mount, "/c");
  EXPECT_EQ(s->Disks[1].SizeKB, 0);
}

// A failedunit without a state is kept with an empty state. A key line without a state and a
// rununit without a name are dropped, and a user line with fewer than three fields is kept as it
// stands.
TEST(ParseSnapshot, ServiceAndUserLines) {
  auto s = parseSnapshot(
      "failedunit a.service\nkey ssh\nkey cron active\nuser root tty1 2026-12-15 10:00 (x)\nuser solo\n"
      "rununit\n");
  ASSERT_EQ(s->FailedUnits.size(), 1u);
  EXPECT_EQ(s->FailedUnits[0], (ServiceRef{"a.service", ""}));
  EXPECT_EQ(s->FailedServices, 1);  // counted from the list when "failed" said nothing
  ASSERT_EQ(s->KeyServices.size(), 1u);
  EXPECT_EQ(s->KeyServices[0], (ServiceRef{"cron", "active"}));
  ASSERT_EQ(s->Users.size(), 2u);
  EXPECT_EQ(s->Users[0], "root tty1 2026-12-15");
  EXPECT_EQ(s->Users[1], "solo");
}

// The proc fallback takes PID, CPU, memory percent and RSS, then joins the remaining words with
// single spaces as the name. Short or non-numeric lines are still appended with zeros where a
// number failed, and any proc line sets ProcsHaveCPU.
TEST(ParseSnapshot, ProcFallbackLines) {
  auto s = parseSnapshot("proc 12 50.5 1.5 2048 my prog  --x\nproc\nproc abc 1\n");
  ASSERT_EQ(s->Procs.size(), 3u);
  EXPECT_TRUE(s->ProcsHaveCPU);
  EXPECT_EQ(s->Procs[0].PID, 12);
  EXPECT_EQ(s->Procs[0].CPU, 50.5);
  EXPECT_EQ(s->Procs[0].Mem, 1.5);
  EXPECT_EQ(s->Procs[0].RSSKB, 2048);
  EXPECT_EQ(s->Procs[0].Name, "my prog --x");
  EXPECT_EQ(s->Procs[1].PID, 0);
  EXPECT_EQ(s->Procs[2].PID, 0);
  EXPECT_EQ(s->Procs[2].CPU, 1);
}

// pstat counters are private; the sampler's ranking of the first sample
// (by resident memory) shows what the parser kept.
std::vector<Proc> rankedFirstSample(const std::string& text) {
  // The sampler runs this function instead of a real command, so every sample parses the given
  // text with no error.
  Sampler sampler([text](const Target&, std::chrono::nanoseconds) { return ScriptOutput{text, std::nullopt}; });
  return sampler.Sample(Target{"local", std::nullopt})->Procs;
}

// RSS is pages times psize in kB: 100 pages of 8192 bytes give 800. PID 0, a non-numeric PID and a
// missing name drop the line, and a repeated PID keeps the later line. The ranking is 10 (800 kB),
// 13 (70 pages, 560 kB), 12 (60 pages, 480 kB).
TEST(ParseSnapshot, ProcStatLines) {
  const std::vector<Proc> p = rankedFirstSample(
      "psize 8192\n"
      "pstat 10 1 5 5 100 Web Content\n"
      "pstat 0 1 5 5 900 zero\n"
      "pstat x 1 5 5 900 notanumber\n"
      "pstat 11 1 5 5\n"
      "pstat 12 1 5 5 50 first\n"
      "pstat 12 1 5 5 60 second\n"
      "pstat 13 1 5 5 70  spaced  \n");
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].PID, 10);
  EXPECT_EQ(p[0].Name, "Web Content");
  EXPECT_EQ(p[0].RSSKB, 800);  // 100 pages of 8 kB
  EXPECT_EQ(p[1].PID, 13);
  EXPECT_EQ(p[1].Name, "spaced");
  EXPECT_EQ(p[2].PID, 12);
  EXPECT_EQ(p[2].Name, "second");
}

// A hostile host's report: every text stays within its bound and every
// number no real host reports is missing, so sums, logs and lines stay
// small and nothing downstream overflows.
TEST(ParseSnapshot, HostileValuesAreBoundedOrMissing) {
  const std::string big(3 << 20, 'h');
  const std::string max = "9223372036854775807";
  std::string e;
  for (int i = 0; i < 200; ++i) e += "\u00e9";
  auto s = parseSnapshot("host " + big + "\nkernel " + e + "\nload 1e308 1e308 1e308\ntemp 1e23\nthermal 1e30\n"
                         "cores 2000000000\nfreq 1e300\nvolts 1e20\nclock 1e300\n"
                         "mem MemTotal: " + max + "\nmem Buffers: " + max + "\nmem Cached: " + max +
                         "\nmem MemAvailable: " + max + "\nmem SwapTotal: " + max + "\n"
                         "disk /" + big + " " + max + " " + max + " " + max + " 1e300%\n"
                         "net eth0 " + max + " -5 up 1000 10.0.0.1/24 1e300\n"
                         "failedunit " + big + ".service failed\nrununit " + std::string(129, 'u') +
                         "\nrununit " + std::string(128, 'k') + "\nuser " + big + " tty1 2026-12-17\n");
  EXPECT_EQ(s->Host.size(), 255u);
  // Each "é" takes two bytes. A cut at 255 bytes would split one, so it stops at 254.
  EXPECT_EQ(s->Kernel.size(), 254u);  // not cut inside a character
  // Values no real host reports are kept as missing and read as 0, not clamped.
  EXPECT_EQ(s->Load1, 0);
  EXPECT_EQ(s->Load15, 0);
  EXPECT_FALSE(s->HasTemp);
  EXPECT_EQ(s->Cores, 0);
  EXPECT_EQ(s->FreqMHz, 0);
  EXPECT_EQ(s->VoltV, 0);
  EXPECT_EQ(s->ClockMHz, 0);
  // Every int64 maximum among the memory counters is rejected, so even this sum is 0.
  EXPECT_EQ(s->Mem.TotalKB + s->Mem.BuffersKB + s->Mem.CachedKB + s->Mem.AvailableKB + s->Swap.TotalKB, 0);
  ASSERT_EQ(s->Disks.size(), 1u);
  EXPECT_EQ(s->Disks[0].Mount.size(), 255u);
  EXPECT_EQ(s->Disks[0].SizeKB, 0);
  EXPECT_EQ(s->Disks[0].Pct, 0);
  ASSERT_EQ(s->Nets.size(), 1u);
  // A negative byte counter is read as 0.
  EXPECT_EQ(s->Nets[0].TxBytes, 0);
  EXPECT_FALSE(s->Nets[0].HasSignal);
  EXPECT_LT(s->Nets[0].RxBytes, int64_t{1} << 62);  // a difference of two can never overflow
  const std::vector<Proc> p = rankedFirstSample("psize " + max + "\npstat 7 1 " + max + " " + max + " " + max + " " +
                                                big + "\n");
  ASSERT_EQ(p.size(), 1u);
  // Process names are cut to 64 bytes. With an int64 maximum page size the RSS is treated as
  // missing.
  EXPECT_EQ(p[0].Name.size(), 64u);
  EXPECT_EQ(p[0].RSSKB, 0);
  EXPECT_TRUE(s->FailedUnits.empty());  // a cut unit name would name another unit
  // A unit name of 129 bytes is dropped while one of 128 is kept, so that is the largest accepted
  // length.
  ASSERT_EQ(s->KeyServices.size(), 1u);
  EXPECT_EQ(s->KeyServices[0].Unit, std::string(128, 'k'));
  ASSERT_EQ(s->Users.size(), 1u);
  // Only the user's first field is cut, to 64 bytes. The terminal and date follow unchanged.
  EXPECT_EQ(s->Users[0], std::string(64, 'h') + " tty1 2026-12-17");
  // Lists keep what the collector prints at most.
  std::string lists;
  // 3000 of each record feed the list limits. The counts below are the caps the parser keeps, with
  // extra lines dropped.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    lists += "disk /d" + n + " 1 1 1 1%\nnet e" + n + " 1 1\nfailedunit u" + n + ".service failed\nrununit r" + n +
             ".service\nuser u" + n + "\nproc " + n + " 1 1 1 p\n";
  }
  auto l = parseSnapshot(lists);
  EXPECT_EQ(l->Disks.size(), 10u);
  EXPECT_EQ(l->Nets.size(), 1024u);
  EXPECT_EQ(l->FailedUnits.size(), 7u);
  EXPECT_EQ(l->KeyServices.size(), 507u);
  EXPECT_EQ(l->Users.size(), 5u);
  EXPECT_EQ(l->Procs.size(), 24u);
  // The real figures of a large host are kept.
  auto real = parseSnapshot("load 812.5 700 650\nthermal 104500\nmem MemTotal: 4294967296\n");
  EXPECT_EQ(real->Load1, 812.5);
  EXPECT_DOUBLE_EQ(real->TempC, 104.5);
  EXPECT_EQ(real->Mem.TotalKB, 4294967296);
}

// parseFloat reads the C format whatever the locale. It accepts surrounding spaces, a single sign,
// an exponent and a leading dot, and returns 0 for commas, trailing junk, infinities, NaN,
// overflow, hex and double signs.
TEST(ParseFloat, LocaleFreeAndSafe) {
  struct Case {
    const char* in;
    double want;
  };
  const Case cases[] = {
      {"1.5", 1.5},   {" 2 ", 2},      {"+3", 3},    {"-4.25", -4.25}, {"1e3", 1000}, {"1,5", 0},
      {"", 0},        {"abc", 0},      {"1.5x", 0},  {"inf", 0},       {"nan", 0},    {"1e400", 0},
      {"-1e400", 0},  {"0x10", 0},     {"++1", 0},   {".5", 0.5},
  };
  for (const Case& c : cases) EXPECT_EQ(parseFloat(c.in), c.want) << c.in;
}

// Numbers beyond each field's range become 0. With MemTotal missing, used memory is 0 as well, and
// Uptime() shows a dash for a zero uptime.
TEST(ParseSnapshot, OutOfRangeNumbersReadAsZero) {
  auto s = parseSnapshot(
      "cores 99999999999\nuptime 1e300\nmem MemTotal: 9223372036854775807\nmem MemAvailable: -9223372036854775808\n"
      "stat 9223372036854775807 9223372036854775807 1 1 1\nfailed 1e20\n");
  EXPECT_EQ(s->Cores, 0);
  EXPECT_EQ(s->UptimeSec, 0);
  EXPECT_EQ(s->Mem.TotalKB, 0);  // more than any host has: missing
  EXPECT_EQ(s->Mem.UsedKB, 0);
  EXPECT_EQ(s->FailedServices, 0);
  EXPECT_EQ(s->Uptime(), "—");
  // A huge but representable uptime still formats to some text.
  auto t = parseSnapshot("uptime 9000000000000000000\n");
  EXPECT_FALSE(t->Uptime().empty());
  EXPECT_EQ(parseSnapshot("uptime -9223372036854775808\n")->Uptime(), "—");
}

// These cases expect an up, non-loopback interface to be picked, even one without an address over
// a down one with an address. With none up, the first listed wins, and no interfaces give no
// value.
TEST(Snapshot, PrimaryNet) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: none
  };
  const Case cases[] = {
      {"net lo 0 0 up - 127.0.0.1/8 -\nnet eth0 0 0 up - 10.0.0.1/24 -\nnet wlan0 0 0 up - 10.0.0.2/24 -\n", "eth0"},
      {"net eth0 0 0 down - 10.0.0.1/24 -\nnet wlan0 0 0 up - - -\n", "wlan0"},
      {"net eth0 0 0 down\nnet eth1 0 0 dormant\n", "eth0"},
      {"net eth0 0 0 up - 10.0.0.1/24 -\nnet lo 0 0 up - 127.0.0.1/8 -\n", "eth0"},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto n = parseSnapshot(c.text)->PrimaryNet();
    if (c.want == nullptr) {
      EXPECT_FALSE(n.has_value()) << c.text;
    } else {
      ASSERT_TRUE(n.has_value()) << c.text;
      EXPECT_EQ(n->Name, c.want) << c.text;
    }
  }
}

TEST(Snapshot, RootAgeAndUptime) {
  // 90061 s is 1 day (86400), 1 hour (3600) and 61 s, which Uptime() shows as "1d 1h" with the
  // minutes dropped.
  auto s = parseSnapshot("disk /boot 1 1 0 100%\ndisk / 10 5 5 50%\nuptime 90061\n");
  ASSERT_TRUE(s->Root().has_value());
  EXPECT_EQ(s->Root()->SizeKB, 10);
  // Root looks only for the "/" mount in any position, and a snapshot without one has no root.
  EXPECT_FALSE(parseSnapshot("disk /home 1 1 0 1%\n")->Root().has_value());
  EXPECT_EQ(s->Uptime(), "1d 1h");
  // At is set to five seconds ago, so Age must be at least 5 s. The 60 s upper bound only allows
  // for a slow run.
  s->At = base::Now();
  s->At.unix_nanos -= 5'000'000'000;
  EXPECT_GE(s->Age(), std::chrono::seconds(5));
  EXPECT_LT(s->Age(), std::chrono::seconds(60));
}

}  // namespace
}  // namespace trel::sysinfo
