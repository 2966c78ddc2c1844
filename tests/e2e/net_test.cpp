// The net command of the real binary: the report of this machine, and scans
// and changes against stand-ins that record what reached the host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/passing_sudo.hpp"
#include "support/process.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {
namespace {

using Lines = std::vector<std::string>;

// The passphrase holds a single quote, double quotes, a command substitution and a variable
// reference; if any shell ever evaluated it, the touch would create the file that TearDown
// requires to be absent, so every test that passes it also checks that it was never spliced into a
// command line.
constexpr const char* kPsk = "pa'ss \"$(touch /tmp/trel-net-psk-never)\" $HOME";

// nmcli answering from files the test writes.
constexpr const char* kNmcli = R"SH(dir=$TREL_STANDIN_DIR
env >"$dir/nmcli.env"
[ "$1" = --ask ] && shift
case "$*" in
  "dev wifi connect"*) [ -f "$dir/connect.out" ] && cat "$dir/connect.out"; exit "$(cat "$dir/connect.rc" 2>/dev/null || echo 0)" ;;
  *"dev wifi list --rescan yes"*) [ -f "$dir/list.out" ] && cat "$dir/list.out" ;;
  "-t -f NAME,TYPE con show") printf 'Office:802-11-wireless\nWired:802-3-ethernet\n' ;;
  "-t -f DEVICE,TYPE,STATE,CONNECTION dev status") [ -f "$dir/status.out" ] && cat "$dir/status.out" ;;
  "-t -f NAME,DEVICE con show --active") echo "Wired:eth0" ;;
  "dev disconnect"*) echo "Device '$3' successfully disconnected." ;;
  "con up"*) echo "Connection successfully activated (D-Bus active path: /org/freedesktop/NetworkManager/ActiveConnection/7)" ;;
esac
exit 0
)SH";

class NetCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.Script("sudo", trel::testing::kPassingSudo);
    host_.Script("nmcli", kNmcli);
    // Sudo starts out needing no password; the connect test removes the nopasswd marker for one
    // run and calls this again afterwards.
    host_.NoPasswordNeeded();
    ::unlink("/tmp/trel-net-psk-never");
  }
  // A stat that fails means the file does not exist; the check runs after every test, so any test
  // whose run evaluated the passphrase in a shell fails here.
  void TearDown() override {
    struct stat st {};
    EXPECT_NE(::stat("/tmp/trel-net-psk-never", &st), 0);
  }
  // Extra entries in env are applied after the host environment and the per-test home, so a caller
  // can replace PATH. WIFI_PW is listed for unset, but a WIFI_PW given in env still reaches the
  // binary, as the connect test shows.
  ProcessResult net(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    ProcessOptions o;
    o.env = host_.Environment();
    o.env["TESSARN_TREL_HOME"] = home_.path();
    for (auto& [k, v] : env) o.env[k] = v;
    o.unset = {"WIFI_PW"};
    o.timeout = std::chrono::milliseconds(60000);
    // The word net is put first, so net({}) runs the bare net command, which prints the status
    // report.
    std::vector<std::string> all{"net"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess(all, o);
  }
  // Writes into the scripts directory, which the nmcli script reads as TREL_STANDIN_DIR: list.out,
  // status.out, connect.out and connect.rc shape its answers.
  void File(const std::string& name, const std::string& body) { host_.dir().Write("scripts/" + name, body); }
  // The recorded calls of one program.
  Lines CallsOf(const std::string& name) const {
    Lines out;
    for (const std::string& c : host_.Calls()) {
      // rfind at position 0 is a prefix test; the trailing space keeps a program whose name only
      // begins with the one asked for from matching.
      if (c.rfind(name + " ", 0) == 0) out.push_back(c);
    }
    return out;
  }

  TempDir home_{"trel-net-home"};
  StandinHost host_;
};

TEST_F(NetCommand, StatusReportOfThisMachine) {
  // A profile name holding a terminal escape must reach the screen inert.
  File("status.out", "lo:loopback:connected:Evil\x1b]0;pwned\x07\n");
  const ProcessResult r = net({});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("host      ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nbackend   NetworkManager\nwi-fi     unknown\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n\nIFACE        KIND      STATE   ADDRESS              DETAIL\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nlo           loopback  unknown 127.0.0.1/8          \"(Evil\\x1b]0;pwned\\a)\"\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Starting the search at size()-2 skips the final newline, so this finds the newline before the
  // last line, and +1 gives that line's first byte.
  const size_t last = r.out.rfind('\n', r.out.size() - 2) + 1;
  EXPECT_EQ(r.out.compare(last, 3, "lo "), 0) << "loopback is listed last";

  // STATUS, show and list must give byte-for-byte the report of the bare command, so the word is
  // matched without regard to case.
  for (const char* word : {"STATUS", "show", "list"}) {
    const ProcessResult again = net({word});
    EXPECT_EQ(again.status, 0) << again.Describe();
    EXPECT_EQ(again.out, r.out) << word;
  }
  const ProcessResult bad = net({"frobnicate"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "error: unknown net command \"frobnicate\" — try status, scan, connect, disconnect, forget, radio, renew, "
            "ip\n");
}

TEST_F(NetCommand, StatusJSON) {
  ProcessResult r = net({"--json"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // Keys come out in sorted order at every level, which is why backend, blocked and dns lead.
  EXPECT_EQ(r.out.rfind("{\"backend\":\"NetworkManager\",\"blocked\":\"\",\"dns\":", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(",\"interfaces\":[{\"addresses\":"), std::string::npos);
  EXPECT_NE(r.out.find("{\"addresses\":[\"127.0.0.1/8\"],\"carrier\":true,\"connection\":\"\",\"kind\":\"loopback\","
                       "\"mac\":\"00:00:00:00:00:00\",\"managed\":\"\",\"name\":\"lo\",\"signal\":0,\"speed\":\"\","
                       "\"ssid\":\"\",\"state\":\"unknown\"}"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("}],\"radio\":\"unknown\"}\n")) << r.out;

  // No DNS servers (the report's sort answers nothing): null, not [].
  TempDir bin;
  // A sort that swallows its input and prints nothing, put first on PATH, leaves the report with
  // no DNS servers; the field is then null rather than an empty array.
  ASSERT_TRUE(bin.Write("sort", "#!/bin/sh\ncat >/dev/null\n", 0755));
  r = net({"--json"}, {{"PATH", bin.path() + ":" + host_.Environment().at("PATH")}});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_NE(r.out.find(",\"dns\":null,\"gateway\":"), std::string::npos) << r.out;
}

TEST_F(NetCommand, ScanTextAndJSON) {
  // Terse nmcli rows: in-use mark, SSID, channel, signal, rate, security, with a backslash
  // escaping a colon inside an SSID.
  File("list.out",
       " :Office:6:62:54 Mbit/s:WPA2\n"
       "*:Home:36:80:270 Mbit/s:WPA2\n"
       " :Home:1:40:54 Mbit/s:WPA2\n"
       " :Free\\:Wifi:11:30::--\n"
       " :Bad\x1b[2J:1:20::\n");
  ProcessResult r = net({"Scan", "--iface", "wlan0"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // Rows run by signal, strongest first. The weaker Home row on channel 1 is dropped, so each SSID
  // appears once. Office is a saved profile because the script's con show lists it as wireless. An
  // empty security shows as a dash, and the escape in the last name is shown as text.
  EXPECT_EQ(r.out,
            "SSID                             SIGNAL SECURITY   CH    NOTE\n"
            "Home                                80% WPA2       36    connected\n"
            "Office                              62% WPA2       6     saved profile\n"
            "Free:Wifi                           30% --         11    \n"
            "\"Bad\\x1b[2J\"                        20% —          1     \n");

  r = net({"scan", "--iface", "wlan0", "--json"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
            "{\"channel\":\"36\",\"inUse\":true,\"rate\":\"270 Mbit/s\",\"saved\":false,\"security\":\"WPA2\","
            "\"signal\":80,\"ssid\":\"Home\"}\n");
  EXPECT_NE(r.out.find("\"saved\":true,\"security\":\"WPA2\",\"signal\":62,\"ssid\":\"Office\"}\n"), std::string::npos);

  // Without --iface the command needs a wireless interface, and this host has none.
  r = net({"scan"});  // this machine has no wireless interface
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no wireless interface on local\n");
  // An empty scan is an error even with --json, and nothing reaches standard output.
  File("list.out", "");
  r = net({"scan", "--iface", "wlan0", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: no networks found (radio off, or no scan results yet)\n");
}

TEST_F(NetCommand, ConnectTakesThePassphraseFromTheEnvironment) {
  ProcessResult r = net({"connect", "Home"}, {{"WIFI_PW", kPsk}});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out, "connected to Home\n");
  // On nmcli's standard input only: no command line holds it.
  EXPECT_EQ(CallsOf("nmcli"), (Lines{"nmcli --ask dev wifi connect Home"}));
  EXPECT_EQ(host_.StdinOf("nmcli", 1), std::string(kPsk) + "\n");
  for (const std::string& c : host_.Calls()) EXPECT_EQ(c.find("pa'ss"), std::string::npos) << c;

  // The variables named for the secrets are gone from every child's
  // environment.
  host_.ClearLog();
  ::unlink(host_.dir().Path("scripts/nopasswd").c_str());  // sudo needs the --sudo-env password
  r = net({"join", "Home", "--wifi-password-env", "MYPW", "--iface", "wlan0", "--hidden", "--sudo-env", "SUDOPW"},
          {{"MYPW", "other-passphrase"}, {"WIFI_PW", kPsk}, {"SUDOPW", StandinHost::kPassword}});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(CallsOf("nmcli"), (Lines{"nmcli --ask dev wifi connect Home ifname wlan0 hidden yes"}));
  // The variable named by --wifi-password-env wins over WIFI_PW.
  EXPECT_EQ(host_.StdinOf("nmcli", 1), "other-passphrase\n");
  // The dump the nmcli script wrote; value_or makes a missing file fail on the TREL_STANDIN_DIR
  // check instead of passing the absence checks.
  const std::string childEnv = host_.dir().Read("scripts/nmcli.env").value_or("<none>");
  EXPECT_NE(childEnv.find("TREL_STANDIN_DIR="), std::string::npos) << childEnv;
  for (const char* var : {"MYPW=", "SUDOPW="}) {
    // Matching after a newline, plus the check at the start, avoids a false hit on a longer name
    // such as XMYPW.
    EXPECT_EQ(childEnv.find(std::string("\n") + var), std::string::npos) << var;
    EXPECT_FALSE(childEnv.starts_with(var)) << var;
  }
  host_.NoPasswordNeeded();

  host_.ClearLog();
  r = net({"connect", "Open Cafe"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // No WIFI_PW means an open network, so --ask is left out.
  EXPECT_EQ(CallsOf("nmcli"), (Lines{"nmcli dev wifi connect Open Cafe"}));

  File("connect.out", "Error: Connection activation failed: (7) Secrets were required, but not provided.\n");
  // The script then exits with 4; the binary reports exit 1 and puts its hint before nmcli's own
  // text on standard error.
  File("connect.rc", "4");
  r = net({"connect", "Home"}, {{"WIFI_PW", "wrong-passphrase"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: the password was rejected — check it and try again\n"
            "Error: Connection activation failed: (7) Secrets were required, but not provided.\n");

  const std::string usage =
      "error: usage: tessarn-trel net connect SSID [--wifi-password-env VAR] [--iface NAME]\n";
  // A missing SSID, an option before the SSID and a blank SSID all give the usage line.
  for (const Lines& args : std::vector<Lines>{{"connect"}, {"connect", "--iface", "wlan0", "Home"}, {"connect", " "}}) {
    r = net(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
  }
  // Five characters, under the eight a WPA passphrase needs.
  r = net({"connect", "Home"}, {{"WIFI_PW", "short"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: a WPA passphrase is at least 8 characters (leave it empty for an open network)\n");
}

TEST_F(NetCommand, RadioDisconnectForgetRenew) {
  struct Case {
    Lines args;
    std::string word;
  };
  // Words are matched without regard to case; a bare radio means off, and wifi-radio is another
  // name for radio.
  for (const Case& c : std::vector<Case>{{{"radio", "on"}, "on"},
                                         {{"radio", "UP"}, "on"},
                                         {{"wifi-radio", "Enable"}, "on"},
                                         {{"radio"}, "off"},
                                         {{"radio", "off"}, "off"},
                                         {{"radio", "Down"}, "off"},
                                         {{"radio", "disable"}, "off"}}) {
    host_.ClearLog();
    const ProcessResult r = net(c.args);
    EXPECT_EQ(r.status, 0) << r.Describe();
    EXPECT_EQ(r.out, "wi-fi radio " + c.word + "\n");
    EXPECT_EQ(CallsOf("nmcli"), (Lines{"nmcli radio wifi " + c.word}));
  }

  // A word that means neither is refused before anything runs.
  host_.ClearLog();
  ProcessResult r = net({"radio", "sideways"});
  // A bad radio word exits 2, not 1, and no nmcli call is made.
  EXPECT_EQ(r.status, 2) << r.Describe();
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "unknown radio state \"sideways\"\nusage: tessarn-trel net radio on|off\n");
  EXPECT_EQ(CallsOf("nmcli"), Lines{});

  r = net({"disconnect"});  // no wireless interface here
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: \"\" is not a valid interface name\n");
  // off is another name for disconnect; nmcli's line comes first, then the binary's own.
  r = net({"off", "--iface", "wlan0"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out, "Device 'wlan0' successfully disconnected.\nwlan0 disconnected\n");

  r = net({"forget"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: usage: tessarn-trel net forget SSID\n");
  host_.ClearLog();
  r = net({"forget", "Bob's"});
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out, "forgot Bob's\n");
  // forget goes through sudo -n sh -c with the name single-quoted, the apostrophe written as '\''
  // so the shell reads Bob's as one word.
  EXPECT_EQ(CallsOf("sudo"), (Lines{"sudo -n sh -c nmcli connection delete id 'Bob'\\''s'"}));

  r = net({"renew"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: usage: tessarn-trel net renew --iface NAME\n");
  // dhcp is another name for renew; a name starting with a dash is refused as an interface.
  r = net({"dhcp", "--iface", "-rf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: \"-rf\" is not a valid interface name\n");
}

TEST_F(NetCommand, IPv4AutoManualAndRefused) {
  ProcessResult r = net({"ip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: usage: tessarn-trel net ip --iface NAME --address 192.168.1.50/24 [--gateway 192.168.1.1] "
            "[--dns 1.1.1.1,9.9.9.9]\n");

  r = net({"ip", "--iface", "eth0"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(r.out,
            "Connection successfully activated (D-Bus active path: "
            "/org/freedesktop/NetworkManager/ActiveConnection/7)\neth0 set to auto\n");
  // The log separates arguments with tabs; Wired comes from the active connection list, where the
  // script maps eth0 to Wired.
  EXPECT_NE(host_.Log().find("nmcli\tcon\tmod\tWired\tipv4.method\tauto\t"), std::string::npos) << host_.Log();

  host_.ClearLog();
  r = net({"address", "--iface", "eth0", "--address", "192.168.1.50/24", "--gateway", "192.168.1.1", "--dns",
           "1.1.1.1,9.9.9.9"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // The first line is nmcli's activation message, skipped here.
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "eth0 set to manual\n");
  // The connection is looked up, then method, address, gateway and ignore-auto-dns are set
  // together, DNS in a second call, and the connection brought up last.
  EXPECT_EQ(CallsOf("nmcli"),
            (Lines{"nmcli -t -f NAME,DEVICE con show --active",
                   "nmcli con mod Wired ipv4.method manual ipv4.addresses 192.168.1.50/24 ipv4.gateway 192.168.1.1 "
                   "ipv4.ignore-auto-dns yes",
                   "nmcli con mod Wired ipv4.dns 1.1.1.1,9.9.9.9", "nmcli con up Wired"}));

  host_.ClearLog();
  // 300 is out of range for an octet, and the address is refused before any sudo or nmcli call.
  r = net({"ip", "--iface", "eth0", "--address", "192.168.1.50/24", "--gateway", "300.1.1.1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: \"300.1.1.1\" is not an IPv4 address\n");
  EXPECT_EQ(CallsOf("sudo"), Lines{});
  EXPECT_EQ(CallsOf("nmcli"), Lines{});
}

}  // namespace
}  // namespace trel::testing
