// Wi-fi and IPv4 changes: the checks of typed values, both scan parsers,
// and every change run against stand-ins that record what reached the host.
#include "sysinfo/wifi.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "sshx/ssh.hpp"
#include "support/passing_sudo.hpp"
#include "support/standins.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"
#include "sysinfo/ipv4.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Runs each change on this machine, through the scripted sudo and nmcli.
const Target kLocal{"local", std::nullopt};
// The password the scripted sudo accepts.
constexpr const char* kSudoPw = testing::StandinHost::kPassword;
// Shell-active characters throughout: it must reach nmcli untouched.
constexpr const char* kPsk = "pa'ss \"$(touch /tmp/trel-psk-never)\" `id` $HOME";
// What a privileged command reading input skips first.
constexpr const char* kMark = "--trel-input--";
// A sh loop that reads and throws away lines up to and including the mark line, so the command's
// standard input begins at the passphrase, whether or not sudo consumed the password line before
// it.
constexpr const char* kSkip = "while IFS= read -r l && [ \"$l\" != '--trel-input--' ]; do :; done; ";

// Maps an OK status to "" so that each table row compares a single string.
std::string errText(const base::Status& s) { return s.ok() ? "" : s.error().text(); }

// SSIDs are limited in bytes (two 3-byte UTF-8 characters pass, 33 ASCII bytes fail), may hold
// quotes and $(...), and refuse any control character, a blank value and a leading dash.
// Passphrases are empty (open network) or 8 to 128 long, and the length is checked before control
// characters, so 129 newlines report length.
TEST(WifiValidate, NetworkNamesAndPassphrases) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"Home", ""},
           {"Bob's Wi-Fi $(reboot)", ""},
           {std::string(32, 'a'), ""},
           {std::string(33, 'a'), "a network name is at most 32 bytes"},
           {"Caf\xc3\xa9 \xe2\x98\x95", ""},
           {"tab\there", "the network name contains a control character"},
           {"del\x7f", "the network name contains a control character"},
           {"   ", "enter the network name"},
           {"", "enter the network name"},
           {"-help", "a network name must not begin with \"-\""},
       }) {
    EXPECT_EQ(errText(ValidSSID(c.in)), c.want) << c.in;
  }
  const std::string tooShort = "a WPA passphrase is at least 8 characters (leave it empty for an open network)";
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {std::string(7, 'x'), tooShort},
           {std::string(8, 'x'), ""},
           {std::string(128, 'x'), ""},
           {std::string(129, 'x'), "that passphrase is longer than any network expects"},
           {std::string(129, '\n'), "that passphrase is longer than any network expects"},
           {"abc\ndefgh", "the passphrase contains a control character"},
           {"abc\x01", "the passphrase contains a control character"},
           {kPsk, ""},
       }) {
    EXPECT_EQ(errText(ValidWifiPassword(c.in)), c.want) << c.in;
  }
}

TEST(WifiValidate, InterfaceNamesAndAddresses) {
  struct NameCase {
    std::string in;
    bool ok;
  };
  // Names are trimmed and may hold '.', '@' and ':', but not "..", spaces, quotes, ';', a leading
  // dash or more than 32 characters.
  for (const NameCase& c : std::vector<NameCase>{{"wlan0", true},
                                                 {" eth0 ", true},
                                                 {"enp1s0.100@x:1", true},
                                                 {std::string(32, 'e'), true},
                                                 {std::string(33, 'e'), false},
                                                 {"a..b", false},
                                                 {"", false},
                                                 {"-h", false},
                                                 {"eth0;reboot", false},
                                                 {"eth 0", false},
                                                 {"wl'an", false}}) {
    EXPECT_EQ(ValidIfaceName(c.in), c.ok) << c.in;
  }

  struct AddrCase {
    std::string in;
    bool prefix;
    std::string want;
  };
  for (const AddrCase& c : std::vector<AddrCase>{
           {"192.168.1.50/24", true, ""},
           {"192.168.1.50/24", false, "drop the /24 — the prefix is asked for separately"},
           {" 10.0.0.1 ", false, ""},
           {"0.0.0.0", false, ""},
           {"192.168.1.50/33", true, "\"33\" is not a valid prefix length"},
           {"192.168.1.50/0", true, "\"0\" is not a valid prefix length"},
           {"192.168.1.50/", true, "\"\" is not a valid prefix length"},
           {"192.168.1.50/x", true, "\"x\" is not a valid prefix length"},
           {"300.1.1.1", false, "\"300.1.1.1\" is not an IPv4 address"},
           {"1.2.3", false, "\"1.2.3\" is not an IPv4 address"},
           {"01.2.3.4", false, "\"01.2.3.4\" is not an IPv4 address"},
           {"1.2.3.4.5/8", true, "\"1.2.3.4.5\" is not an IPv4 address"},
           {"1.2.3.4;id", false, "\"1.2.3.4;id\" is not an IPv4 address"},
           {"", false, "enter an IPv4 address"},
       }) {
    EXPECT_EQ(errText(ValidIPv4(c.in, c.prefix)), c.want) << c.in;
  }

  struct ReqCase {
    IPv4Request req;
    std::string want;
  };
  // The fields are interface, method, address, gateway and DNS list. "auto" ignores the other
  // three entirely; the method is case-sensitive; a manual address may leave out its prefix; the
  // gateway may not have one; and blank DNS entries are skipped, while a bad one is named.
  for (const ReqCase& c : std::vector<ReqCase>{
           {{"eth0", "auto", "junk", "junk", "junk"}, ""},
           {{"eth0", "Manual", "10.0.0.2/24", "", ""}, "method must be auto or manual"},
           {{"eth0", "manual", "192.168.1.50/24", "192.168.1.1", "1.1.1.1, ,9.9.9.9"}, ""},
           {{"eth0", "manual", "192.168.1.50", "", ""}, ""},
           {{"eth0", "manual", "192.168.1.50/24", "192.168.1.1/24", ""},
            "drop the /24 — the prefix is asked for separately"},
           {{"eth0", "manual", "192.168.1.50/24", "", "1.1.1.1,8.8.8"}, "\"8.8.8\" is not an IPv4 address"},
           {{"eth0 x", "auto", "", "", ""}, "\"eth0 x\" is not a valid interface name"},
           {{"", "auto", "", "", ""}, "\"\" is not a valid interface name"},
       }) {
    EXPECT_EQ(errText(c.req.Valid()), c.want) << c.req.Iface << " " << c.req.Method << " " << c.req.Address;
  }
}

// NetworkManager's terse list: one network on two access points, a hidden
// one, a header line, an escaped colon and a signal that does not read.
constexpr const char* kNMList =
    "IN-USE:SSID:CHAN:SIGNAL:RATE:SECURITY\n"
    " :Home:1:40:54 Mbit/s:WPA2\n"
    "*:Home:36:55:270 Mbit/s:WPA2\n"
    " :Home:11:70:130 Mbit/s:WPA1 WPA2\n"
    " :Caf\\:e:6:70:54 Mbit/s:--\n"
    " :--:6:90:54 Mbit/s:WPA2\n"
    " ::6:91:54 Mbit/s:WPA2\n"
    " :Office:CHAN:50:x:WPA2\n"
    " :Bad:6:strong:x:WPA2\n"
    "no:Attic:3:70: :WPA3\n"
    "short:line\n";

// Rows for one SSID merge into one network with the strongest access point's signal, channel and
// rate, the first row's security, and InUse if any row is marked "*". The header, the "--" and
// empty SSIDs, the Office and Bad rows and the short line are all dropped; "\:" becomes ":", and
// "--" security reads as Open.
TEST(WifiScanParse, NetworkManagerList) {
  const std::vector<WifiNetwork> nets = parseNMWifi(kNMList);
  ASSERT_EQ(nets.size(), 3u);
  EXPECT_EQ(nets[0].SSID, "Home");
  EXPECT_TRUE(nets[0].InUse);
  EXPECT_EQ(nets[0].Signal, 70);  // the stronger access point's signal, channel and rate
  EXPECT_EQ(nets[0].Channel, "11");
  EXPECT_EQ(nets[0].Rate, "130 Mbit/s");
  EXPECT_EQ(nets[0].Security, "WPA2");  // the first line's
  // Attic and Caf:e both have signal 70, so name decides their order.
  EXPECT_EQ(nets[1].SSID, "Attic");     // same signal: by name
  EXPECT_EQ(nets[1].Rate, "");
  EXPECT_EQ(nets[2].SSID, "Caf:e");
  EXPECT_TRUE(nets[2].Open());
  EXPECT_FALSE(nets[0].Open());
  EXPECT_FALSE(nets[1].Saved);
  EXPECT_TRUE(parseNMWifi("").empty());
}

constexpr const char* kIwScan = R"(BSS 00:11:22:33:44:55(on wlan0)
	freq: 2412
	capability: ESS Privacy ShortSlotTime (0x0411)
	signal: -45.00 dBm
	SSID: Near
	DS Parameter set: channel 1
	RSN:	 * Version: 1
BSS 00:11:22:33:44:66(on wlan0)
	capability: ESS Privacy (0x0011)
	signal: -67.00 dBm
	SSID: Mid
	DS Parameter set: channel 6
	WPA:	 * Version: 1
BSS 00:11:22:33:44:77(on wlan0)
	signal: -30.00 dBm
	DS Parameter set: channel 11
BSS 00:11:22:33:44:88(on wlan0)
	capability: ESS (0x0001)
	signal: -100.00 dBm
	SSID:  Far away 
BSS 00:11:22:33:44:99(on wlan0)
	signal: junk dBm
	SSID: Odd
)";

// The expected signals fit 2 × (dBm + 100) clipped to 0..100: -67 gives 66, -45 gives 110, which
// is clipped to 100, and -100 and an unreadable value give 0. RSN reads as WPA2, WPA as WPA, and
// an entry without Privacy has empty security.
TEST(WifiScanParse, IwScan) {
  const std::vector<WifiNetwork> nets = parseIwScan(kIwScan);
  ASSERT_EQ(nets.size(), 4u);  // the entry without an SSID line is dropped
  EXPECT_EQ(nets[0].SSID, "Near");
  EXPECT_EQ(nets[0].Signal, 100);
  EXPECT_EQ(nets[0].Channel, "1");
  EXPECT_EQ(nets[0].Security, "WPA2");
  EXPECT_EQ(nets[1].SSID, "Mid");
  EXPECT_EQ(nets[1].Signal, 66);
  EXPECT_EQ(nets[1].Security, "WPA");
  EXPECT_EQ(nets[2].Signal, 0);
  EXPECT_EQ(nets[3].Signal, 0);
  // The two 0-signal networks have no fixed order, so the check picks whichever one is "Far away";
  // its SSID is also expected without the surrounding spaces.
  EXPECT_EQ(nets[2].SSID == "Far away" ? nets[2].Security : nets[3].Security, "");
  for (const WifiNetwork& n : nets) {
    EXPECT_EQ(n.Rate, "");
    EXPECT_FALSE(n.InUse);
  }
  // SSID lines before the first BSS belong to no entry and are ignored.
  EXPECT_TRUE(parseIwScan("SSID: before any BSS\n").empty());
}

// Both functions read nmcli's error text; anything unrecognised, including empty output, falls
// back to a generic failure.
TEST(WifiHint, FailureWords) {
  struct Case {
    std::string out, want;
    ActionReason reason;
  };
  for (const Case& c : std::vector<Case>{
           {"Error: Connection activation failed: (7) Secrets were required, but not provided.",
            "the password was rejected — check it and try again", ActionReason::kWifiPassphrase},
           {"Error: No network with SSID 'X' found.", "the network is out of range — move closer, or scan again",
            ActionReason::kWifiOutOfRange},
           {"Error: Not authorized to control networking.",
            "not permitted — set a sudo password in Settings, or add a polkit rule", ActionReason::kNotAuthorized},
           {"Error: Device 'eth0' is not a WiFi device.",
            "NetworkManager does not manage that interface — check `nmcli dev status`", ActionReason::kWifiUnmanaged},
           {"Error: Timeout expired (90 seconds)", "the association timed out — the signal may be too weak",
            ActionReason::kWifiTimeout},
           {"something else", "the connection failed — see the output above", ActionReason::kWifiFailed},
           {"", "the connection failed — see the output above", ActionReason::kWifiFailed},
       }) {
    EXPECT_EQ(wifiFailureHint(c.out), c.want) << c.out;
    EXPECT_EQ(wifiFailureReason(c.out), c.reason) << c.out;
  }
}

// An nmcli that, when asked to join, records which of its ancestors'
// command lines (the sh and sudo that ran it) hold the passphrase, and then
// answers from the files a test wrote.
constexpr const char* kWatchingNmcli = R"SH(dir=$TREL_STANDIN_DIR
[ "$1" = --ask ] && shift
if [ -f "$dir/psk" ] && [ "$1 $2 $3" = "dev wifi connect" ]; then
  psk=$(cat "$dir/psk")
  p=$PPID
  while [ "${p:-1}" -gt 1 ]; do
    if tr '\0' ' ' <"/proc/$p/cmdline" | grep -qF -e "$psk"; then
      tr '\0' ' ' <"/proc/$p/cmdline" >>"$dir/leaks"; echo >>"$dir/leaks"
    fi
    p=$(awk '/^PPid:/ { print $2 }' "/proc/$p/status")
  done
fi
case "$*" in
  "dev wifi connect"*) [ -f "$dir/connect.out" ] && cat "$dir/connect.out"; exit "$(cat "$dir/connect.rc" 2>/dev/null || echo 0)" ;;
  "-t -f NAME,DEVICE con show --active") [ -f "$dir/active" ] && cat "$dir/active" ;;
  "-t -f NAME,TYPE con show") printf 'Home:802-11-wireless\nWired connection 1:802-3-ethernet\nCaf\\:e:802-11-wireless\n' ;;
  "dev disconnect"*) echo "Device '$3' successfully disconnected." ;;
  "connection delete id Gone") echo "Error: unknown connection 'Gone'." >&2; exit 10 ;;
  "connection delete"*) echo "Connection '$4' successfully deleted." ;;
  "radio wifi"*) ;;
  "dev reapply eth9") echo "Error: Device 'eth9' not found." >&2; exit 10 ;;
  "dev connect eth9") echo "Error: Device 'eth9' not found." >&2; exit 10 ;;
  "dev reapply"*) echo "Connection successfully reapplied to device '$3'." ;;
  "con mod"*) [ -f "$dir/mod.out" ] && cat "$dir/mod.out" ;;
  "con up"*) echo "Connection successfully activated" ;;
  *"dev wifi list"*) [ -f "$dir/list.out" ] && cat "$dir/list.out"; exit "$(cat "$dir/list.rc" 2>/dev/null || echo 0)" ;;
esac
exit 0
)SH";

class WifiHost : public ::testing::Test {
 protected:
  // Writing scripts/psk turns on the nmcli's ancestor scan; the marker file is removed so that
  // TearDown sees only what this test created.
  void SetUp() override {
    host_.Apply();
    host_.Script("sudo", trel::testing::kPassingSudo);
    host_.Script("nmcli", kWatchingNmcli);
    host_.dir().Write("scripts/psk", kPsk);
    ::unlink("/tmp/trel-psk-never");
  }
  // The file exists only if some shell ran the $(...) inside the passphrase as a command.
  void TearDown() override {
    struct stat st {};
    EXPECT_NE(::stat("/tmp/trel-psk-never", &st), 0) << "the passphrase ran as shell text";
  }
  // Files under scripts/ are what the scripted nmcli reads as $dir to choose its output and exit
  // status.
  void File(const std::string& name, const std::string& body) { host_.dir().Write("scripts/" + name, body); }
  Lines Calls() const { return host_.Calls(); }
  // Empty unless an ancestor of nmcli (its sh or sudo) had the passphrase on its command line.
  std::string Leaks() const { return host_.dir().Read("scripts/leaks").value_or(""); }
  // The calls whose raw log line holds the passphrase.
  Lines CallsHoldingPsk() const {
    Lines out;
    for (const std::string& c : Calls()) {
      // Matches a fragment of kPsk that only the passphrase contains.
      if (c.find("pa'ss") != std::string::npos) out.push_back(c);
    }
    return out;
  }

  testing::StandinHost host_;
};

// With a password needed and a passphrase to send, there are four calls: sudo -n true fails, sudo
// -S -v checks the password alone, then sudo -S runs sh with kSkip before the quoted nmcli, with
// password, mark and passphrase on its stdin; nmcli's stdin then holds only the passphrase. A
// hidden request adds "hidden yes".
TEST_F(WifiHost, PassphraseTravelsOnStandardInputOnly) {
  const WifiRequest req{"wlan0", "Home", kPsk, true};
  ActionOutcome o = WifiConnect(kLocal, req, kSudoPw, 10s);
  EXPECT_FALSE(o.Err.has_value());
  EXPECT_TRUE(o.OK) << o.Output;
  EXPECT_EQ(o.Message, "connected to Home");
  EXPECT_EQ(Leaks(), "");
  // No command line carries it, nmcli's own included: nmcli asks for it on
  // its standard input.
  EXPECT_EQ(CallsHoldingPsk(), Lines{});
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
  // The password is checked alone, then given again with the passphrase
  // after a mark line.
  EXPECT_EQ(host_.StdinOf("sudo", 2), std::string(kSudoPw) + "\n");
  EXPECT_EQ(host_.StdinOf("sudo", 3), std::string(kSudoPw) + "\n" + kMark + "\n" + kPsk + "\n");
  const Lines calls = Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "sudo -n true");
  EXPECT_EQ(calls[1], "sudo -S -p '' -v");
  EXPECT_EQ(calls[2], std::string("sudo -S -p '' sh -c ") + kSkip +
                          "nmcli --ask dev wifi connect 'Home' ifname 'wlan0' hidden yes");
  // The log joins nmcli's arguments with spaces, so its quoting from the sh -c line is already
  // gone here.
  EXPECT_EQ(calls[3], "nmcli --ask dev wifi connect Home ifname wlan0 hidden yes");

  // A wrong stored password stops after its check: sudo never sees the
  // passphrase, not even as a further password attempt.
  host_.ClearLog();
  // The -v check fails first, so the password line is the only thing sudo reads.
  o = WifiConnect(kLocal, req, "wrong sudo password", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(Calls(), (Lines{"sudo -n true", "sudo -S -p '' -v"}));
  EXPECT_EQ(host_.StdinOf("sudo", 2), "wrong sudo password\n");

  // Root, passwordless sudo and no stored password: the same command, the
  // passphrase still only on standard input.
  host_.ClearLog();
  // As root, nmcli runs directly; an empty interface leaves out ifname, and a request that is not
  // hidden leaves out "hidden yes".
  host_.Uid(0);
  o = WifiConnect(kLocal, {"", "Home", kPsk, false}, kSudoPw, 10s);
  EXPECT_TRUE(o.OK) << o.Output;
  EXPECT_EQ(Calls(), (Lines{"nmcli --ask dev wifi connect Home"}));
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
  host_.ClearLog();
  host_.Uid(1000);
  // sudo -n true succeeds, so the command runs through sudo -n with no password check.
  host_.NoPasswordNeeded();
  o = WifiConnect(kLocal, {"", "Home", kPsk, false}, kSudoPw, 10s);
  EXPECT_TRUE(o.OK) << o.Output;
  EXPECT_EQ(CallsHoldingPsk(), Lines{});
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
  EXPECT_EQ(Calls().size(), 3u);  // sudo -n true, sudo -n sh -c ..., nmcli
  host_.ClearLog();
  o = WifiConnect(kLocal, {"", "Home", kPsk, false}, "", 10s);
  EXPECT_TRUE(o.OK) << o.Output;
  // With no stored password, sudo's stdin starts right at the mark.
  EXPECT_EQ(host_.StdinOf("sudo", 1), std::string(kMark) + "\n" + kPsk + "\n");
  EXPECT_EQ(CallsHoldingPsk(), Lines{});
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
  EXPECT_EQ(Leaks(), "");
}

TEST_F(WifiHost, SudoThatAsksNoPasswordForShStillGivesTheCommandOnlyThePassphrase) {
  // sudo -n true is refused, but sh runs without a password: the password
  // line reaches the command, which must skip it.
  host_.Script("sudo",
               "n=$(grep -c '^sudo' \"$TREL_STANDIN_LOG\")\n"
               "case \"$1\" in -n) exit 1 ;; -S) shift 3; [ \"$1\" = -v ] && exit 0; "
               "exec \"$@\" <\"$TREL_STANDIN_STDIN/sudo.$n.stdin\" ;; esac\n");
  const ActionOutcome o = WifiConnect(kLocal, {"", "Home", kPsk, false}, kSudoPw, 10s);
  EXPECT_TRUE(o.OK) << o.Output;
  Lines nmcli;
  for (const std::string& c : Calls()) {
    if (c.rfind("nmcli", 0) == 0) nmcli.push_back(c);
  }
  EXPECT_EQ(nmcli, (Lines{"nmcli --ask dev wifi connect Home"}));
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
}

// Without a passphrase there are three calls and no -v check; the name goes single-quoted into sh
// -c, with its own quote written as '\'', and nmcli receives it unchanged.
TEST_F(WifiHost, ConnectQuotesTheNameAndExplainsFailures) {
  ActionOutcome o = WifiConnect(kLocal, {"", "Bob's $(reboot)", "", false}, kSudoPw, 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "connected to Bob's $(reboot)");
  const Lines calls = Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "sudo -S -p '' sh -c nmcli dev wifi connect 'Bob'\\''s $(reboot)'");
  EXPECT_EQ(calls[2], "nmcli dev wifi connect Bob's $(reboot)");

  // connect.out and connect.rc make nmcli print this error and exit 4: the outcome is not OK but
  // has no Err, Message is the matching hint, and Output is nmcli's text without its trailing
  // newline.
  File("connect.out", "Error: Connection activation failed: (7) Secrets were required, but not provided.\n");
  File("connect.rc", "4");
  o = WifiConnect(kLocal, {"wlan0", "Home", "wrong-passphrase", false}, kSudoPw, 10s);
  EXPECT_FALSE(o.Err.has_value());
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(o.Message, "the password was rejected — check it and try again");
  EXPECT_EQ(o.Output, "Error: Connection activation failed: (7) Secrets were required, but not provided.");

  // A rejected sudo password is a failure too, not an error.
  host_.ClearLog();
  o = WifiConnect(kLocal, {"wlan0", "Home", "", false}, "wrong sudo", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_FALSE(o.Err.has_value());
  // Output carries sudo's refusal text.
  EXPECT_EQ(o.Output, "Sorry, try again.");

  // Refused input runs nothing.
  host_.ClearLog();
  // Each request is refused before any program runs, with its error in Err and an empty Message;
  // the empty call log at the end confirms it.
  struct Case {
    WifiRequest req;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{{{"", "", "", false}, "enter the network name"},
                                         {{"", "Home", "short", false},
                                          "a WPA passphrase is at least 8 characters (leave it empty for an open "
                                          "network)"},
                                         {{"wl an", "Home", "", false}, "\"wl an\" is not a valid interface name"},
                                         {{"-x", "Home", "", false}, "\"-x\" is not a valid interface name"}}) {
    o = WifiConnect(kLocal, c.req, kSudoPw, 10s);
    ASSERT_TRUE(o.Err.has_value()) << c.want;
    EXPECT_EQ(o.Err->text(), c.want);
    EXPECT_FALSE(o.OK);
    EXPECT_EQ(o.Message, "");
  }
  EXPECT_EQ(Calls(), Lines{});
}

TEST_F(WifiHost, ScanWithNetworkManager) {
  File("list.out", kNMList);
  // The interface is trimmed, and the first scan runs nmcli directly with a rescan.
  auto nets = WifiScan(kLocal, " wlan0 ", kSudoPw, 10s);
  ASSERT_TRUE(nets.ok()) << nets.error().text();
  ASSERT_EQ(nets->size(), 3u);
  EXPECT_EQ((*nets)[0].SSID, "Home");
  EXPECT_EQ(Calls(), (Lines{"nmcli -t -f IN-USE,SSID,CHAN,SIGNAL,RATE,SECURITY dev wifi list --rescan yes ifname wlan0"}));

  // Nothing plainly: then through sudo; still nothing: the output or a hint.
  File("list.out", "");
  host_.ClearLog();
  nets = WifiScan(kLocal, "wlan0", kSudoPw, 10s);
  ASSERT_FALSE(nets.ok());
  EXPECT_EQ(nets.error().text(), "no networks found (radio off, or no scan results yet)");
  // An empty list is retried through sudo (sudo -n true, sudo -S, then the list again) before the
  // "no networks" message is given.
  EXPECT_EQ(Calls().size(), 4u);  // the list, then sudo -n true, sudo -S and the list again
  File("list.out", "Error: Wi-Fi scan failed\nbusy\nthird\n");
  File("list.rc", "1");
  nets = WifiScan(kLocal, "wlan0", kSudoPw, 10s);
  ASSERT_FALSE(nets.ok());
  // When the scan fails with output, the error is its first two lines joined with " / ".
  EXPECT_EQ(nets.error().text(), "Error: Wi-Fi scan failed / busy");

  nets = WifiScan(kLocal, "", kSudoPw, 10s);  // this machine has no wireless interface
  ASSERT_FALSE(nets.ok());
  EXPECT_EQ(nets.error().text(), "no wireless interface on local");
  // An interface name is checked before any scan.
  nets = WifiScan(kLocal, "wlan0;reboot", kSudoPw, 10s);
  ASSERT_FALSE(nets.ok());
  EXPECT_EQ(nets.error().text(), "\"wlan0;reboot\" is not a valid interface name");
}

TEST_F(WifiHost, ScanWithIwWhereNetworkManagerIsMissing) {
  for (const char* d : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    // The PATH below keeps /usr/bin and /bin for sh and other tools, so a real nmcli there would
    // be found and change the backend.
    if (::access((std::string(d) + "/nmcli").c_str(), X_OK) == 0) GTEST_SKIP() << "a real nmcli is installed";
  }
  // A PATH with only the stand-ins this test needs: iw and sudo, no nmcli.
  testing::TempDir bin;
  for (const char* name : {"iw", "sudo"}) {
    // iw and sudo are links to the shared scripted program, which logs each call under the name it
    // was run as.
    ASSERT_EQ(::symlink((testing::StandinsDir() + "/standin").c_str(), bin.Path(name).c_str()), 0);
  }
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", (host_.dir().Path("bin") + ":" + bin.path() + ":/usr/bin:/bin").c_str(), 1);
  // With no nmcli on PATH, detection falls back to wpa_supplicant.
  EXPECT_EQ(detectBackend(kLocal), "wpa_supplicant");
  host_.NoPasswordNeeded();
  File("iw.sh", std::string("cat <<'EOF'\n") + kIwScan + "EOF\n");
  auto nets = WifiScan(kLocal, "wlan0", "", 10s);
  // Taken before the second scan, because the log is not cleared in between.
  const Lines calls = Calls();
  File("iw.sh", "");
  auto none = WifiScan(kLocal, "wlan0", "", 10s);
  ::setenv("PATH", old.c_str(), 1);

  ASSERT_TRUE(nets.ok()) << nets.error().text();
  EXPECT_EQ(nets->size(), 4u);
  EXPECT_EQ((*nets)[0].SSID, "Near");
  // The iw scan goes through sudo -n sh -c with 2>&1, and iw itself logs its plain arguments.
  EXPECT_EQ(calls, (Lines{"sudo -n sh -c iw dev wlan0 scan 2>&1", "iw dev wlan0 scan"}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "iw scan returned nothing — try again in a few seconds");
}

// Each action runs through sudo -n sh -c with single-quoted arguments; a failing nmcli gives OK
// false and no Err, and its error text is added to the Message after a dash.
TEST_F(WifiHost, DisconnectForgetRadioRenew) {
  host_.NoPasswordNeeded();
  ActionOutcome o = WifiDisconnect(kLocal, "wlan0", "", 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "wlan0 disconnected");
  EXPECT_EQ(o.Output, "Device 'wlan0' successfully disconnected.");
  // An empty interface is refused before any call.
  o = WifiDisconnect(kLocal, "", "", 10s);
  ASSERT_TRUE(o.Err.has_value());
  EXPECT_EQ(o.Err->text(), "\"\" is not a valid interface name");

  o = WifiForget(kLocal, "It's mine", "", 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "forgot It's mine");
  o = WifiForget(kLocal, "Gone", "", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_FALSE(o.Err.has_value());
  EXPECT_EQ(o.Message, "could not forget Gone — Error: unknown connection 'Gone'.");

  // Turning the radio on first unblocks rfkill, ignoring its errors; turning it off runs only
  // nmcli.
  o = WifiRadio(kLocal, true, "", 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "wi-fi radio on");
  o = WifiRadio(kLocal, false, "", 10s);
  EXPECT_EQ(o.Message, "wi-fi radio off");

  // Renew tries reapply first and falls back to dev connect, so eth9's error comes from connect,
  // the last one tried.
  o = NetRenew(kLocal, "eth0", "", 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "renewed eth0");
  o = NetRenew(kLocal, "eth9", "", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(o.Message, "renew failed — Error: Device 'eth9' not found.");

  Lines sudo;
  for (const std::string& c : Calls()) {
    if (c.rfind("sudo", 0) == 0) sudo.push_back(c);
  }
  EXPECT_EQ(sudo, (Lines{"sudo -n sh -c nmcli dev disconnect 'wlan0'",
                         "sudo -n sh -c nmcli connection delete id 'It'\\''s mine'",
                         "sudo -n sh -c nmcli connection delete id 'Gone'",
                         "sudo -n sh -c rfkill unblock wifi 2>/dev/null; nmcli radio wifi on",
                         "sudo -n sh -c nmcli radio wifi off",
                         "sudo -n sh -c nmcli dev reapply 'eth0' 2>&1 || nmcli dev connect 'eth0' 2>&1",
                         "sudo -n sh -c nmcli dev reapply 'eth9' 2>&1 || nmcli dev connect 'eth9' 2>&1"}));
}

// The change edits the NetworkManager profile active on the device, found in the NAME,DEVICE list;
// when no profile is listed for eth0, nothing is changed and the message says so.
TEST_F(WifiHost, SetIPv4AndSavedProfiles) {
  host_.NoPasswordNeeded();
  ActionOutcome o = SetIPv4(kLocal, {"eth0", "auto", "", "", ""}, "", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(o.Message, "could not change the address — no NetworkManager profile is active on eth0");

  File("active", "Home:wlan0\nWired connection 1:eth0\n");
  host_.ClearLog();
  // Manual sets method, address, gateway and ignore-auto-dns in one con mod, then sets DNS in a
  // second with blanks and spaces dropped, then brings the profile up.
  o = SetIPv4(kLocal, {"eth0", "manual", "192.168.1.50/24", "192.168.1.1", " 1.1.1.1, ,9.9.9.9 "}, "", 10s);
  EXPECT_TRUE(o.OK) << o.Output;
  EXPECT_EQ(o.Message, "eth0 set to manual");
  Lines nm;
  for (const std::string& c : Calls()) {
    if (c.rfind("nmcli", 0) == 0) nm.push_back(c);
  }
  EXPECT_EQ(nm, (Lines{"nmcli -t -f NAME,DEVICE con show --active",
                       "nmcli con mod Wired connection 1 ipv4.method manual ipv4.addresses 192.168.1.50/24 "
                       "ipv4.gateway 192.168.1.1 ipv4.ignore-auto-dns yes",
                       "nmcli con mod Wired connection 1 ipv4.dns 1.1.1.1,9.9.9.9",
                       "nmcli con up Wired connection 1"}));

  host_.ClearLog();
  o = SetIPv4(kLocal, {"eth0", "auto", "", "", ""}, "", 10s);
  EXPECT_TRUE(o.OK);
  EXPECT_EQ(o.Message, "eth0 set to auto");
  // The raw log separates arguments with tabs, which shows that auto passes empty values to clear
  // address, gateway and DNS.
  EXPECT_NE(host_.Log().find("nmcli\tcon\tmod\tWired connection 1\tipv4.method\tauto\tipv4.addresses\t\tipv4.gateway\t\t"
                       "ipv4.dns\t\n"),
            std::string::npos)
      << host_.Log();

  // Any "error" in the output fails the change, whatever the exit status.
  File("mod.out", "Warning: ERROR in ipv4.addresses ignored\n");
  o = SetIPv4(kLocal, {"eth0", "auto", "", "", ""}, "", 10s);
  EXPECT_FALSE(o.OK);
  EXPECT_EQ(o.Message,
            "could not change the address — Warning: ERROR in ipv4.addresses ignored / Connection successfully "
            "activated");

  host_.ClearLog();
  // A bad address is refused before any call, including the profile lookup.
  o = SetIPv4(kLocal, {"eth0", "manual", "300.1.1.1/24", "", ""}, "", 10s);
  ASSERT_TRUE(o.Err.has_value());
  EXPECT_EQ(o.Err->text(), "\"300.1.1.1\" is not an IPv4 address");
  EXPECT_EQ(Calls(), Lines{});

  // Only the wireless profile Home comes back; the ethernet profile is left out.
  EXPECT_EQ(SavedProfiles(kLocal, 0s), (Lines{"Home"}));
}

// Real sudo over SSH: it takes the password line and leaves the passphrase
// after it to the command, which hands it to (the stand-in) nmcli.
TEST(WifiOverSSH, RealSudoPassesThePassphraseOn) {
  // A real sudo on a host reached over SSH; only nmcli appears in Calls, and known hosts go to a
  // temporary file.
  auto h = testing::SudoHost::Start();
  ASSERT_TRUE(h.ok()) << h.error().text();
  testing::TempDir dir;
  sshx::SetKnownHostsFile(dir.Path("known_hosts"));
  const Target target{"sudohost", (*h)->Device()};
  ActionOutcome o = WifiConnect(target, {"wlan0", "Home", kPsk, false}, testing::kSudoPassword, 30s);
  EXPECT_TRUE(o.OK) << o.Output;
  EXPECT_EQ((*h)->Calls(), (Lines{"nmcli --ask dev wifi connect Home ifname wlan0"}));
  EXPECT_EQ((*h)->StdinOf("nmcli", 1), std::string(kPsk) + "\n");

  (*h)->ClearLog();
  // A wrong password stops before nmcli runs, and is a failure, not an error.
  o = WifiConnect(target, {"wlan0", "Home", kPsk, false}, "not-the-password", 30s);
  EXPECT_FALSE(o.OK);
  EXPECT_FALSE(o.Err.has_value());
  EXPECT_EQ((*h)->Calls(), Lines{});
}

}  // namespace
}  // namespace trel::sysinfo
