// The devices the replaying device plays: per platform its prompts by mode,
// its pager and the bytes that erase it, its questions, its error text for an
// unknown command, and outputs holding the lines that look like something
// else (a line ending in "5%", a "PFS (Y/N): N" line, a listing of more than
// three pages). Shared by the device program and the tests that check what
// the engine makes of it, so both read one description.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace trel::testing::replay {

// How a platform takes its pager text back off the line once answered.
enum class Erase {
  kBackspace,  // n backspaces, n blanks, n backspaces
  kCrBlank,    // CR, n blanks, CR
  kEscLeft,    // ESC [ n D, n blanks, ESC [ n D
  kCrClear,    // CR, ESC [ K
};

// The four modes a device moves between; each entry's prompt array lists its prompts in this
// order, exec first and interface last.
enum class Mode { kExec, kEnable, kConfig, kIface };

// One confirmation per platform, asked instead of printing output when its command is typed.
struct Question {
  // Respond compares a whole command line to this exactly, so the command must be typed with all
  // of its arguments.
  std::string command;
  std::string text;   // sent without a line end
  bool oneKey;        // takes one key, not a line
  bool answered;      // the engine's answer table has an answer for it
  std::vector<std::string> after;  // printed once answered "y" or with the default
};

// Entries in Platforms() fill these fields by position, so adding, removing or reordering a field
// shifts every entry's values onto the wrong fields.
struct Platform {
  std::string id;  // the program's argument
  std::string name;
  // Prompts by mode; a prompt may start with whole lines of its own
  // ("[edit]\nadmin@mx1# ").
  std::string prompt[4];
  // When this is empty, Respond takes kExec as the privileged mode, so the end command and the
  // exit words lead back there.
  std::string enableCmd;  // empty: the exec mode is already privileged
  std::string configCmd;
  // Respond returns these as the reply to the configure command together with the switch to
  // kConfig; an empty trailing string gives a blank line.
  std::vector<std::string> configBanner;  // lines printed on entering configuration
  std::string ifaceCmd;                   // empty: no interface mode
  // Empty for an entry without configuration, together with configCmd, so neither is ever matched.
  std::string endCmd;                     // back from configuration to the privileged mode
  // The first four are answered with the fixed outputs below in every mode; Respond never compares
  // bogusCmd, so it gets the error lines like any other unknown command.
  std::string versionCmd, cpuCmd, cryptoCmd, longCmd, bogusCmd;
  std::vector<std::string> version, cpu, crypto;
  std::string longLine;  // printf-like: "{n}" is the line number
  // With 24-line pages, 80 lines run past three full pages of 72 lines.
  int longLines = 80;
  int pageLines = 24;      // 0: never pages
  std::string pager;       // "{pct}", "{from}", "{to}" filled in
  Erase erase = Erase::kBackspace;
  std::vector<std::string> error;  // "{cmd}" is the command
  bool errorMarked = true;          // the engine marks the unknown command "error"
  Question question;
  // Only one entry sets this; an empty string means the first prompt comes straight away.
  std::string greeting;  // shown before the first prompt, waits for a key
};

// Replaces every occurrence of key in s with value and returns the result. The search resumes
// after the inserted value, so a value that itself holds the key is not expanded again. For
// example, fill("Gi1/0/{n}", "{n}", "12") gives "Gi1/0/12".
inline std::string fill(std::string s, std::string_view key, const std::string& value) {
  for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size())) {
    s.replace(at, key.size(), value);
  }
  return s;
}

// The long listing's lines.
inline std::vector<std::string> longOutput(const Platform& p) {
  std::vector<std::string> out;
  // Lines are numbered from 1 to longLines, so with "Et{n}" and 80 lines the last one starts
  // "Et80".
  for (int i = 1; i <= p.longLines; ++i) out.push_back(fill(p.longLine, "{n}", std::to_string(i)));
  return out;
}

// Fills a pager line after `shown` of `total` lines. {pct} becomes the integer percentage, and
// {from} and {to} become the first and last lines of the page just shown, assuming a full page of
// pageLines. total must be nonzero.
inline std::string pagerText(const Platform& p, int shown, int total) {
  // Integer division truncates: after the first 24 of 80 lines this gives 24*100/80 = 30, and
  // after 72 lines it gives 90.
  std::string t = fill(p.pager, "{pct}", std::to_string(shown * 100 / total));
  t = fill(t, "{from}", std::to_string(shown - p.pageLines + 1));
  return fill(t, "{to}", std::to_string(shown));
}

// Builds the bytes that take n characters of pager text off the line: move back over them,
// overwrite them with blanks, then move back again, so the cursor ends where the pager text began.
inline std::string eraseBytes(Erase e, size_t n) {
  const std::string blanks(n, ' ');
  switch (e) {
    // For n 3 this is three backspaces, three blanks and three backspaces, nine bytes in all.
    case Erase::kBackspace: return std::string(n, '\b') + blanks + std::string(n, '\b');
    // CR already returns to the start of the line, so only the blanks depend on n.
    case Erase::kCrBlank: return "\r" + blanks + "\r";
    case Erase::kEscLeft: {
      // For n 10 the cursor move is ESC "[10D", sent both before and after the ten blanks.
      const std::string left = "\x1b[" + std::to_string(n) + "D";
      return left + blanks + left;
    }
    // Clearing to the end of the line needs no count, so n is unused here.
    case Erase::kCrClear: return "\r\x1b[K";
  }
  // Reached only for a value outside the four enumerators; it sends nothing.
  return {};
}

// Builds every platform's description anew on each call; FindPlatform keeps a single copy for the
// whole program.
inline std::vector<Platform> Platforms() {
  // One crypto listing shared by the first three entries; like the other entries' listings, it
  // holds a "PFS (Y/N): N" line that reads like a question.
  const std::vector<std::string> ios_crypto = {
      "interface: Tunnel0", "    Crypto map tag: Tunnel0-head-0, local addr 192.0.2.1", "   protected vrf: (none)",
      "  PFS (Y/N): N, DH group: none", "     #pkts encaps: 1840, #pkts encrypt: 1840, #pkts digest: 1840"};
  // Entries set greeting only where the device waits for a key before its first prompt. The last
  // entry sets pageLines 0 and errorMarked false, so its long listing is never paged and its
  // unknown-command text is not expected to be marked as an error.
  std::vector<Platform> all;
  // Cisco IOS
  all.push_back(Platform{
      "ios", "Cisco IOS", {"R1>", "R1#", "R1(config)#", "R1(config-if)#"}, "enable", "configure terminal",
      {"Enter configuration commands, one per line.  End with CNTL/Z."}, "interface GigabitEthernet0/1", "end",
      "show version", "show processes cpu", "show crypto ipsec sa detail", "show interfaces status", "show bogus",
      {"Cisco IOS Software, C2960X Software (C2960X-UNIVERSALK9-M), Version 15.2(7)E4, RELEASE SOFTWARE (fc2)",
       "R1 uptime is 3 weeks, 2 days, 4 hours"},
      {"CPU utilization for five seconds: 5%/0%; one minute: 4%; five minutes: 5%",
       " PID Runtime(ms)     Invoked      uSecs   5Sec   1Min   5Min TTY Process",
       "   1           8         139         57  0.00%  0.00%  0.00%   0 Chunk Manager"},
      ios_crypto, "Gi1/0/{n}                      connected    1        a-full a-1000 10/100/1000BaseTX", 80, 24,
      " --More-- ", Erase::kBackspace,
      {"                 ^", "% Invalid input detected at '^' marker."}, true,
      {"clear counters", "Clear \"show interface\" counters on all interfaces [confirm]", false, true,
       {"Counters cleared."}},
      ""});
  // Cisco NX-OS
  all.push_back(Platform{
      "nxos", "Cisco NX-OS", {"N9K#", "N9K#", "N9K(config)#", "N9K(config-if)#"}, "", "configure terminal",
      {"Enter configuration commands, one per line. End with CNTL/Z."}, "interface Ethernet1/1", "end",
      "show version", "show system resources", "show crypto ipsec sa detail", "show interface brief",
      "show bogus",
      {"Cisco Nexus Operating System (NX-OS) Software", "NXOS: version 9.3(8)",
       "Copy progress: [########################################] 100%"},
      {"Load average:   1 minute: 0.34   5 minutes: 0.41   15 minutes: 0.42",
       "CPU states  :   3.12% user,   1.88% kernel,   95.00% idle", "        CPU0 states  :   5%"},
      ios_crypto, "Eth1/{n}        1       eth  access up      none                        10G(D) --", 80, 24,
      " --More-- ", Erase::kCrBlank,
      {"                     ^", "% Invalid command at '^' marker."}, true,
      {"write erase", "Warning: This command will erase the startup-configuration.\nDo you wish to proceed anyway? (y/n)  [n] ",
       false, true, {"Startup configuration erased."}},
      ""});
  // Cisco ASA
  all.push_back(Platform{
      "asa", "Cisco ASA", {"asa>", "asa#", "asa(config)#", "asa(config-if)#"}, "enable", "configure terminal", {},
      "interface GigabitEthernet0/0", "end", "show version", "show cpu usage", "show crypto ipsec sa detail",
      "show running-config", "show bogus",
      {"Cisco Adaptive Security Appliance Software Version 9.12(4)", "asa up 45 days 2 hours"},
      {"CPU utilization for 5 seconds = 5%; 1 minute: 4%; 5 minutes: 5%"}, ios_crypto,
      "access-list outside_in extended permit tcp any host 192.0.2.{n} eq https", 80, 24, "<--- More --->",
      Erase::kCrBlank, {"                ^", "ERROR: % Invalid input detected at '^' marker."}, true,
      {"copy running-config disk0:/backup.cfg", "Destination filename [backup.cfg]? ", false, true,
       {"Cryptochecksum: 4a3e 1f2b 9c8d 7e6f", "12345 bytes copied in 0.120 secs"}},
      ""});
  // Juniper Junos
  all.push_back(Platform{
      "junos", "Juniper Junos",
      {"admin@mx1> ", "admin@mx1> ", "[edit]\nadmin@mx1# ", "[edit interfaces ge-0/0/0]\nadmin@mx1# "}, "",
      "configure", {"Entering configuration mode", ""}, "edit interfaces ge-0/0/0", "exit configuration-mode", "show version",
      "show chassis routing-engine", "show security ipsec security-associations detail", "show route",
      "show bogus", {"Hostname: mx1", "Model: mx204", "Junos: 21.4R3.15"},
      {"    CPU utilization:", "      User                       3 percent", "    Load averages:", "      cpu-load: 5%"},
      {"  ID: 131073 Virtual-system: root, VPN Name: vpn-1", "    Local Gateway: 192.0.2.1, Remote Gateway: 198.51.100.1",
       "    PFS (Y/N): N", "    Direction: inbound, SPI: 0x8f7a1c22"},
      "198.51.{n}.0/24     *[BGP/170] 3w2d 04:11:09, localpref 100", 80, 24, "---(more {pct}%)---",
      Erase::kCrBlank, {"                  ^", "unknown command."}, true,
      {"request system storage cleanup", "Delete these files ? [yes,no] (no) ", false, false, {"Deleting files."}},
      ""});
  // Arista EOS
  all.push_back(Platform{
      "eos", "Arista EOS", {"eos1>", "eos1#", "eos1(config)#", "eos1(config-if-Et1)#"}, "enable",
      "configure terminal", {}, "interface Ethernet1", "end", "show version", "show processes top once",
      "show ip security connection detail", "show interfaces status", "show bogus",
      {"Arista DCS-7050SX3-48YC8", "Software image version: 4.28.3M"},
      {"%Cpu(s):  2.1 us,  1.0 sy,  0.0 ni, 96.9 id", "  1 root      20   0  166m   9m S   5%"},
      {"Tunnel: tun-1", "  PFS (Y/N): N", "  Rekey in 3421 seconds"},
      "Et{n}                   connected    1        full   10G    10GBASE-SR", 80, 24, " --More-- ",
      Erase::kCrClear, {"% Invalid input (at token 1: 'bogus')"}, true,
      {"write erase", "Proceed with erasing startup configuration? [confirm]", false, true, {"Erased."}},
      ""});
  // HP ProCurve / Aruba
  all.push_back(Platform{
      "procurve", "HP ProCurve/Aruba", {"HP-2920>", "HP-2920#", "HP-2920(config)#", "HP-2920(eth-1)#"}, "enable",
      "configure terminal", {}, "interface 1", "end", "show version", "show cpu", "show crypto-ipsec sa",
      "show interfaces brief", "show bogus", {"Image stamp:    /ws/swbuildm/rel_ukiah_qaoff/code/build/bom(swbuildm_rel_ukiah_qaoff_rel_ukiah)", " WB.16.10.0009"},
      {"5 percent busy, from 300 sec ago", "1 sec ave: 5%"}, {"  PFS (Y/N): N"},
      "  {n}       100/1000T  | No        Yes     Up     1000FDx    MDIX off  0", 80, 24,
      "-- MORE --, next page: Space, next line: Enter, quit: Control-C", Erase::kCrClear, {"Invalid input: bogus"},
      true,
      {"erase startup-config", "Configuration will be deleted and device rebooted, continue [y/n]? ", true, true,
       {"Erasing."}},
      "Press any key to continue"});
  // HP Comware
  all.push_back(Platform{
      "comware", "HP Comware", {"<HPE-5130-EI>", "<HPE-5130-EI>", "[HPE-5130-EI]", "[HPE-5130-EI-GigabitEthernet1/0/1]"},
      "", "system-view", {"System View: return to User View with Ctrl+Z."}, "interface GigabitEthernet1/0/1",
      "return", "display version", "display cpu-usage", "display ike sa verbose", "display interface brief",
      "display bogus",
      {"HPE Comware Software, Version 7.1.070, Release 3208P08", "HPE 5130-24G-4SFP+ EI Switch uptime is 0 weeks, 4 days"},
      {"Slot 1 CPU 0 CPU usage:", "       5% in last 5 seconds", "       4% in last 1 minute", "       5% in last 5 minutes"},
      {"   Connection ID: 1", "   PFS (Y/N): N", "   Remaining key duration(sec): 84316"},
      "GE1/0/{n}             UP   1G(a)   F(a)   A    1", 80, 24, "  ---- More ----", Erase::kEscLeft,
      {"                    ^", " % Unrecognized command found at '^' position."}, true,
      {"save", "The current configuration will be written to the device. Are you sure? [Y/N]:", false, true,
       {"Validating file. Please wait...", "Saved the current configuration to mainboard device successfully."}},
      ""});
  // Huawei VRP
  all.push_back(Platform{
      "vrp", "Huawei VRP", {"<HUAWEI>", "<HUAWEI>", "[~HUAWEI]", "[~HUAWEI-GigabitEthernet0/0/1]"}, "",
      "system-view", {"Enter system view, return user view with return command."}, "interface GigabitEthernet0/0/1",
      "return", "display version", "display cpu-usage", "display ike sa verbose", "display interface brief",
      "display bogus",
      {"Huawei Versatile Routing Platform Software", "VRP (R) software, Version 8.180 (CE6850 V200R005C10SPC800)"},
      {"CPU Usage Stat. Cycle: 60 (Second)", "CPU Usage            : 5% Max: 12%", "CPU utilization for five seconds: 5%"},
      {"   Connection ID   : 3", "   PFS (Y/N): N", "   Flow DPD sequence number: 0"},
      "GE0/0/{n}                  up      up        0%     0%          0          0", 80, 24, "  ---- More ----",
      Erase::kEscLeft, {"                    ^", "Error: Unrecognized command found at '^' position."}, true,
      {"save", "Warning: The current configuration will be written to the device. Continue? [Y/N]:", false, true,
       {"Now saving the current configuration to the slot 1 .", "Info: Save the configuration successfully."}},
      ""});
  // MikroTik RouterOS
  all.push_back(Platform{
      "routeros", "MikroTik RouterOS",
      {"[admin@MikroTik] > ", "[admin@MikroTik] > ", "[admin@MikroTik] /interface> ",
       "[admin@MikroTik] /interface ethernet> "},
      "", "/interface", {}, "ethernet", "/", "/system package print", "/system resource print",
      "/ip ipsec installed-sa print detail", "/ip route print", "/bogus",
      {"Flags: X - disabled", " #   NAME                  VERSION", " 0   routeros              7.11.2"},
      {"             uptime: 3w2d4h11m9s", "            version: 7.11.2 (stable)", "           cpu-load: 5%"},
      {" 0 E  spi=0x8F7A1C22 src-address=192.0.2.1 dst-address=198.51.100.1", "      PFS (Y/N): N"},
      " {n}  ADS  0.0.0.0/0                          192.0.2.254               1", 80, 24,
      "-- [Q quit|D dump|down]", Erase::kCrClear, {"bad command name bogus (line 1 column 2)"}, true,
      {"/system reset-configuration", "Dangerous! Reset anyway? [y/N]: ", true, true, {"system configuration will be reset"}},
      ""});
  // Fortinet FortiOS
  all.push_back(Platform{
      "fortios", "Fortinet", {"FGT60E # ", "FGT60E # ", "FGT60E (interface) # ", "FGT60E (port1) # "}, "",
      "config system interface", {}, "edit port1", "end", "get system status", "get system performance status",
      "diagnose vpn tunnel list", "get router info routing-table all", "get bogus",
      {"Version: FortiGate-60E v7.0.12,build0523,230621 (GA.M)", "Hostname: FGT60E"},
      {"CPU states: 0% user 0% system 0% nice 95% idle 0% iowait 0% irq 5%", "Memory: 1994548k total, 5%"},
      {"name=vpn-1 ver=2 serial=1 192.0.2.1:0->198.51.100.1:0", "  PFS (Y/N): N"},
      "S*      0.0.0.0/0 [10/0] via 192.0.2.{n}, wan1, [1/0]", 80, 24, "--More-- ", Erase::kCrBlank,
      {"Unknown action 0", "Command fail. Return code -61"}, true,
      {"execute log delete-all", "This operation will clear all log data!\nDo you want to continue? (y/n)", true, true,
       {"Deleted all log data."}},
      ""});
  // Palo Alto PAN-OS
  all.push_back(Platform{
      "panos", "Palo Alto PAN-OS", {"admin@PA-220> ", "admin@PA-220> ", "[edit]\nadmin@PA-220# ",
                                    "[edit network interface]\nadmin@PA-220# "},
      "", "configure", {"Entering configuration mode"}, "edit network interface", "exit", "show system info",
      "show system resources", "show vpn ipsec-sa tunnel vpn-1", "show routing route", "show bogus",
      {"hostname: PA-220", "sw-version: 10.2.4"},
      {"%Cpu(s):  3.2 us,  1.8 sy,  0.0 ni, 95.0 id", " 3141 root      20   0  1.2g  90m S   5%"},
      {"  Tunnel vpn-1", "  PFS (Y/N): N"}, "198.51.{n}.0/24   192.0.2.254   10   A S   ethernet1/1", 80, 24,
      "lines {from}-{to} ", Erase::kCrClear, {"Invalid syntax."}, true,
      {"request system private-data-reset", "Do you want to continue? (y or n) ", true, false, {"Resetting."}},
      ""});
  // Extreme EXOS
  all.push_back(Platform{
      "exos", "Extreme EXOS", {"X440G2.1 # ", "X440G2.1 # ", "X440G2.1 # ", "X440G2.1 # "}, "", "", {}, "", "",
      "show version", "show cpu-monitoring", "show ipsec sa", "show ports no-refresh", "show bogus",
      {"Switch      : 800616-00-05 1234G-56789 Rev 5.0 BootROM: 2.0.1.7    IMG: 31.7.1.4",
       "Image   : ExtremeXOS version 31.7.1.4 by release-manager"},
      {"CPU Utilization Statistics - Monitored every 5 seconds", "System          5%"},
      {"  SA 1", "  PFS (Y/N): N"}, "{n}        Ethernet         E    A    1000 FULL", 80, 24,
      "Press <SPACE> to continue or <Q> to quit:", Erase::kCrBlank,
      {"                ^", "%% Invalid input detected at '^' marker."}, true,
      {"clear log static", "Do you want to clear the static log? (y/N) ", true, true, {"Static log cleared."}},
      ""});
  // Dell PowerConnect / Cisco SMB
  all.push_back(Platform{
      "dell", "Dell PowerConnect / Cisco SMB", {"console>", "console#", "console(config)#", "console(config-if)#"},
      "enable", "configure", {}, "interface gigabitethernet1/0/1", "end", "show version", "show cpu utilization",
      "show crypto ipsec sa", "show interfaces status", "show bogus",
      {"SW version    6.5.4.10 ( date  12-Jun-2022 time  10:11:12 )", "Boot version  1.3.0.5"},
      {"CPU utilization service is on.", "CPU utilization", "five seconds: 5%; one minute: 4%; five minutes: 5%"},
      {"  PFS (Y/N): N"}, "gi1/0/{n}  1G-Copper  Full    1000  Auto Up          Enabled Off", 80, 24,
      "More: <space>,  Quit: q or CTRL+Z, One line: <return> ", Erase::kBackspace, {"% Unrecognized command"}, true,
      {"copy running-config startup-config", "Overwrite file [startup-config] ?[Yes/press any key for no]", true, false,
       {"Copy succeeded"}},
      ""});
  // Ubiquiti EdgeSwitch
  all.push_back(Platform{
      "edgeswitch", "Ubiquiti EdgeSwitch",
      {"(UBNT EdgeSwitch) >", "(UBNT EdgeSwitch) #", "(UBNT EdgeSwitch) (Config)#", "(UBNT EdgeSwitch) (Interface 0/1)#"},
      "enable", "configure", {}, "interface 0/1", "end", "show version", "show process cpu", "show crypto ipsec sa",
      "show interfaces status all", "show bogus",
      {"Switch: 1", "Software Version.............................. 1.9.3.5289040"},
      {"Total CPU Utilization  5%"}, {"  PFS (Y/N): N"}, "0/{n}                      Up    1000 Full   1000 Full", 80,
      24, "--More-- or (q)uit", Erase::kBackspace,
      {"                                      ^", "% Invalid input detected at '^' marker."}, true,
      {"clear config", "Are you sure you want to clear the configuration? (y/n) ", true, true, {"Clearing configuration."}},
      ""});
  // Nokia SR OS
  all.push_back(Platform{
      "sros", "Nokia SR OS", {"A:sr1# ", "A:sr1# ", "*A:sr1>config# ", "*A:sr1>config>port# "}, "", "configure", {},
      "port 1/1/1", "exit all", "show version", "show system cpu", "show ipsec tunnel detail", "show router route-table",
      "show bogus", {"TiMOS-C-20.10.R4 cpm/hops64 Nokia 7750 SR Copyright (c) 2000-2021 Nokia."},
      {"CPU Usage                                    5%", "Total                                        5%"},
      {"  PFS (Y/N): N"}, "198.51.{n}.0/24                               Remote  BGP       3d04h11m  170", 80, 24,
      "Press any key to continue (Q to quit)", Erase::kCrBlank, {"Error: Bad command."}, true,
      {"file delete cf3:/old.cfg", "Delete file \"cf3:/old.cfg\" (y/n)? ", true, true, {"Deleted."}},
      ""});
  // Avaya ERS
  all.push_back(Platform{
      "ers", "Avaya ERS", {"ERS-4850GTS-PWR+>", "ERS-4850GTS-PWR+#", "ERS-4850GTS-PWR+(config)#",
                           "ERS-4850GTS-PWR+(config-if)#"},
      "enable", "configure terminal", {}, "interface fastEthernet 1", "end", "show sys-info", "show cpu-utilization",
      "show ipsec sa", "show interfaces", "show bogus",
      {"Operation Mode:      Switch", "SW:v5.12.2.011 HW:12       FW:5.8.0.2"},
      {"  CPU Utilization (%):", "  5 sec    1 min    10 min", "  -------  -------  -------", "  5%"},
      {"  PFS (Y/N): N"}, "{n}      Up       Up       Enabled  1000Mbps  Full", 80, 24,
      "----More (q=Quit, space/return=Continue)----", Erase::kBackspace,
      {"                         ^", "% Invalid input detected at '^' marker."}, true,
      {"copy config nvram", "Are you sure (y/n) ?", true, true, {"Configuration saved to NVRAM."}},
      ""});
  // Ruckus FastIron
  all.push_back(Platform{
      "fastiron", "Ruckus FastIron",
      {"ICX7150-48P Router>", "ICX7150-48P Router#", "ICX7150-48P Router(config)#",
       "ICX7150-48P Router(config-if-e1000-1/1/1)#"},
      "enable", "configure terminal", {}, "interface ethernet 1/1/1", "end", "show version", "show cpu-utilization",
      "show ipsec sa", "show interfaces brief", "show bogus",
      {"Copyright (c) Ruckus Networks, Inc. All rights reserved.", "  SW: Version 08.0.95dT213"},
      {"5 percent busy, from 28 sec ago", "1   sec avg:  5 percent busy", "60  sec avg:  5%"},
      {"  PFS (Y/N): N"}, "1/1/{n}  Up      Forward Full 1G    None  No  1    0   609c.9f12.3456", 80, 24,
      "--More--, next page: Space, next line: Return key, quit: Control-c", Erase::kCrBlank,
      {"Invalid input -> show bogus", "Type ? for a list"}, true,
      {"clear logging", "Are you sure? (y/n)", true, true, {"Log cleared."}},
      ""});
  // Raspberry Pi shell
  all.push_back(Platform{
      "pi", "Raspberry Pi shell", {"pi@raspberrypi:~ $ ", "pi@raspberrypi:~ $ ", "pi@raspberrypi:/etc $ ",
                                   "pi@raspberrypi:/etc/network $ "},
      "", "cd /etc", {}, "cd network", "cd", "uname -a", "uptime", "cat /proc/crypto-pfs", "ls -l /usr/bin",
      "bogus",
      {"Linux raspberrypi 6.1.21-v8+ #1642 SMP PREEMPT Mon Apr  3 17:24:16 BST 2023 aarch64 GNU/Linux"},
      {" 10:11:12 up 23 days,  4:11,  2 users,  load average: 0.05, 0.04, 0.05", "Filesystem      Size  Used Avail Use% Mounted on",
       "/dev/root        29G  1.5G   26G   5%"},
      {"name         : pfs", "PFS (Y/N): N"}, "-rwxr-xr-x 1 root root 14328 Jan  5  2023 tool{n}", 80, 0, "",
      Erase::kBackspace, {"-bash: bogus: command not found"}, false,
      {"rm -i old.txt", "rm: remove regular file 'old.txt'? ", false, false, {}},
      ""});
  // FindPlatform searches in this order, so if two ids were ever equal, the earlier entry would
  // win.
  return all;
}

// What the device does with one command line in a mode: the lines it
// prints (before any paging), the mode it is in afterwards, whether it asks
// its question instead, whether the session ends.
struct Reply {
  // The lines to print before paging; empty when the command only changes mode, asks its question,
  // or is blank.
  std::vector<std::string> lines;
  // Respond starts this at the current mode, so a command that changes nothing leaves the mode as
  // it was.
  Mode mode = Mode::kExec;
  // When this is set, lines stays empty and the caller shows the platform's question text instead.
  bool asks = false;
  // Set only by the plain exit words typed outside configuration.
  bool ends = false;
};

// Maps one command line in a mode to a Reply by trying, in order, the fixed outputs, the question,
// the mode commands and the exit words, with the error lines as the last resort. Because the fixed
// outputs come first, they answer in every mode, configuration included.
inline Reply Respond(const Platform& p, Mode mode, const std::string& cmd) {
  Reply r;
  r.mode = mode;
  // Interface mode counts as configuration: the enable and configure commands are refused there,
  // and the end command works there.
  const bool configuring = mode == Mode::kConfig || mode == Mode::kIface;
  // The mode that the end command, and exit from configuration, lead to: kEnable where an enable
  // command exists, kExec otherwise.
  const Mode privileged = p.enableCmd.empty() ? Mode::kExec : Mode::kEnable;
  // A blank line prints nothing and keeps the mode, which also means an empty command field can
  // never match below.
  if (cmd.empty()) return r;
  if (cmd == p.versionCmd) {
    r.lines = p.version;
  } else if (cmd == p.cpuCmd) {
    r.lines = p.cpu;
  } else if (cmd == p.cryptoCmd) {
    r.lines = p.crypto;
  } else if (cmd == p.longCmd) {
    r.lines = longOutput(p);
  } else if (cmd == p.question.command) {
    r.asks = true;
  } else if (!p.enableCmd.empty() && cmd == p.enableCmd && !configuring) {
    r.mode = Mode::kEnable;
  } else if (!p.configCmd.empty() && cmd == p.configCmd && !configuring) {
    r.lines = p.configBanner;
    r.mode = Mode::kConfig;
  } else if (!p.ifaceCmd.empty() && cmd == p.ifaceCmd && mode == Mode::kConfig) {
    r.mode = Mode::kIface;
  } else if (!p.endCmd.empty() && cmd == p.endCmd && configuring) {
    r.mode = privileged;
  } else if (cmd == "exit" || cmd == "quit" || cmd == "logout") {
    r.ends = !configuring;
    r.mode = mode == Mode::kIface ? Mode::kConfig : privileged;
  } else {
    // Each error line has {cmd} replaced by the command typed; lines without that key pass through
    // unchanged.
    for (const auto& l : p.error) r.lines.push_back(fill(l, "{cmd}", cmd));
  }
  return r;
}

// Looks up a platform by its id, the device program's argument; returns nullptr for an unknown id.
inline const Platform* FindPlatform(std::string_view id) {
  // A function-local static is built once on the first call, and the language makes that
  // initialisation happen once even across threads, so the returned pointer stays valid until the
  // program exits.
  static const std::vector<Platform> all = Platforms();
  for (const auto& p : all) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

}  // namespace trel::testing::replay
