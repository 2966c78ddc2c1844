// The host screens as a user meets them, the real binary in tmux: a power
// action on a remote host over the real sshd, where sudo runs the stand-ins,
// and the Network screen inside a network namespace of the test, with the
// stand-in nmcli answering for the radio.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "config/store.hpp"
#include "support/netns.hpp"
#include "support/passing_sudo.hpp"
#include "support/sshd.hpp"
#include "support/sudo_fixture.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using Lines = std::vector<std::string>;

std::string envPrefix(const StandinHost& host) {
  std::string out = "env";
  for (const auto& [k, v] : host.Environment()) out += " " + k + "=" + shq(v);
  return out + " ";
}

bool isPowerCall(const std::string& c) {
  for (const char* p : {"systemctl poweroff", "systemctl reboot", "shutdown", "poweroff", "halt", "reboot"}) {
    if (c.rfind(p, 0) == 0) return true;
  }
  return false;
}

// "o" moves the System screen to a server of the inventory; the dialog names
// it, and confirming runs the action there (sudo with the stored password,
// the stand-ins behind it), never on this machine.
TEST_F(Interface, PowerActionOnARemoteHostRunsThere) {
  auto remote = SudoHost::Start();
  ASSERT_TRUE(remote.ok()) << remote.error().text();
  {
    auto store = config::Store::Open(conf());
    ASSERT_TRUE(store.ok()) << store.error().text();
    ASSERT_TRUE((*store)->UpsertDevice((*remote)->Device()).ok());
    ASSERT_TRUE((*store)->SetSettings([](config::Settings& s) { s.SudoSecret = kSudoPassword; }).ok());
  }
  StandinHost local;  // records anything that would act on this machine
  ASSERT_TRUE(started(120, 40, envPrefix(local) + program())) << tmux_.text();
  tmux_.keys({"-l", "5"});
  ASSERT_TRUE(tmux_.waitText("╭ Power local")) << tmux_.text();
  tmux_.keys({"-l", "o"});
  ASSERT_TRUE(tmux_.waitText("╭ Power sudohost")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("monitoring sudohost")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("╭ This host sudohost")) << "the remote host's own sample:\n" << tmux_.text();

  tmux_.keys({"-l", "S"});
  ASSERT_TRUE(tmux_.waitText("Confirm shut down in 5 minute(s)")) << tmux_.text();
  const std::string dlg = tmux_.text();
  EXPECT_NE(dlg.find("host      sudohost"), std::string::npos) << dlg;
  EXPECT_NE(dlg.find("command   shutdown -h +5"), std::string::npos) << dlg;
  EXPECT_NE(dlg.find("privilege stored password"), std::string::npos) << dlg;
  EXPECT_EQ(dlg.find("this action will fail"), std::string::npos) << dlg;
  EXPECT_TRUE((*remote)->Calls().empty()) << "nothing acts before the confirmation";

  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("shut down in 5 minute(s): accepted")) << tmux_.text();
  EXPECT_EQ((*remote)->Calls(), Lines{"shutdown -h +5"});
  ASSERT_TRUE(waitUntil([&] { return readFile(conf() + "/data.json").find("\"power shutdown --in 5\"") != std::string::npos; }));
  auto store = config::Store::Open(conf());
  ASSERT_TRUE(store.ok());
  const auto h = (*store)->History();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h[0].Device, "sudohost");
  EXPECT_EQ(h[0].Host, "sudohost");
  EXPECT_EQ(h[0].Source, "power");
  EXPECT_EQ(h[0].Status, "ok");
  for (const auto& c : local.Calls()) EXPECT_FALSE(isPowerCall(c)) << "acted on this machine: " << c;
  tmux_.keys({"-l", "q"});
}

// nmcli answering for a radio the namespace does not have; the scan holds a
// network whose name is a terminal escape.
constexpr const char* kNmcli = R"SH(dir=$TREL_STANDIN_DIR
[ "$1" = --ask ] && shift
case "$*" in
  "-t radio wifi") echo enabled ;;
  "dev wifi connect"*) [ -f "$dir/connect.out" ] && cat "$dir/connect.out"; exit "$(cat "$dir/connect.rc" 2>/dev/null || echo 0)" ;;
  *"dev wifi list"*) printf ' :Lab-Net:6:72:54 Mbit/s:WPA2\n :Cafe:11:40:54 Mbit/s:\n :Evil\033]2;pwned\007:1:20::WPA2\n' ;;
  "-t -f NAME,TYPE con show") printf 'Office:802-11-wireless\n' ;;
  "-t -f DEVICE,TYPE,STATE,CONNECTION dev status") printf 'eth0:ethernet:connected:Wired\nwlan0:wifi:disconnected:\n' ;;
esac
exit 0
)SH";

// Blanks at both ends and shell words inside: it must arrive exactly so.
constexpr const char* kPsk = " pa'ss \"$(touch /tmp/trel-ui-psk-never)\" $HOME ";

class NetworkScreen : public Interface {
 protected:
  void SetUp() override {
    ::unlink("/tmp/trel-ui-psk-never");
    host_.Script("sudo", kPassingSudo);
    host_.Script("nmcli", kNmcli);
    host_.NoPasswordNeeded();
    auto ns = NetNs::Create();
    ASSERT_TRUE(ns.ok()) << ns.error().text();
    ns_ = std::move(*ns);
    for (const Lines& args : std::vector<Lines>{{"link", "add", "wlan0", "type", "veth", "peer", "name", "eth0"},
                                                {"link", "set", "wlan0", "up"},
                                                {"link", "set", "eth0", "up"},
                                                {"addr", "add", "10.77.0.2/24", "dev", "eth0"},
                                                {"route", "add", "default", "via", "10.77.0.1", "dev", "eth0"}}) {
      base::Status s = ns_->Ip(args);
      ASSERT_TRUE(s.ok()) << s.error().text();
    }
  }
  void TearDown() override {
    struct stat st {};
    EXPECT_NE(::stat("/tmp/trel-ui-psk-never", &st), 0) << "the passphrase was run as shell words";
  }
  // The program in the namespace. wlan0 gets the mark of a wireless device
  // in a private mount namespace (a tmpfs over its sysfs directory), as no
  // radio exists here.
  std::string inNamespace() const {
    const std::string fake =
        "d=$(readlink -f /sys/class/net/wlan0) && t=$(mktemp -d) && "
        "for f in ifindex operstate carrier address; do cat \"$d/$f\" > \"$t/$f\" 2>/dev/null; done; "
        "mount -t tmpfs tmpfs \"$d\" && cp \"$t\"/* \"$d\"/ && mkdir \"$d/wireless\" && exec " +
        envPrefix(host_) + program();
    return RealIp() + " netns exec " + ns_->Name() + " unshare -m sh -c " + shq(fake);
  }
  void File(const std::string& name, const std::string& body) { host_.dir().Write("scripts/" + name, body); }
  Lines callsOf(const std::string& name) const {
    Lines out;
    for (const std::string& c : host_.Calls()) {
      if (c.rfind(name + " ", 0) == 0) out.push_back(c);
    }
    return out;
  }

  StandinHost host_;
  std::unique_ptr<NetNs> ns_;
};

TEST_F(NetworkScreen, ShowsTheNamespaceScansAndJoins) {
  ASSERT_TRUE(started(130, 40, inNamespace())) << tmux_.text();
  tmux_.keys({"-l", "6"});
  ASSERT_TRUE(tmux_.waitText("10.77.0.2/24")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("10.77.0.1 on eth0")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("wlan0"), std::string::npos) << tmux_.text();
  // The report's wireless interface starts the one automatic scan.
  ASSERT_TRUE(tmux_.waitText("Lab-Net")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("Cafe")) << tmux_.text();
  EXPECT_NE(tmux_.format("#{pane_title}"), "pwned") << "a network's name reaches the terminal as plain text";

  // The strongest network is selected; it asks for a passphrase.
  tmux_.keys({"Tab"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Join a wi-fi network")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("Lab-Net"), std::string::npos);
  host_.ClearLog();
  tmux_.keys({"Down"});
  tmux_.keys({"-l", kPsk});
  EXPECT_TRUE(tmux_.waitText("•••••••••••••••")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("connected to Lab-Net")) << tmux_.text();

  EXPECT_NE(host_.Log().find("nmcli\t--ask\tdev\twifi\tconnect\tLab-Net\tifname\twlan0\n"), std::string::npos)
      << host_.Log();
  const Lines nmcli = callsOf("nmcli");
  const auto join = std::find_if(nmcli.begin(), nmcli.end(),
                                 [](const std::string& c) { return c.starts_with("nmcli --ask dev wifi connect"); });
  ASSERT_NE(join, nmcli.end()) << host_.Log();
  EXPECT_EQ(host_.StdinOf("nmcli", static_cast<int>(join - nmcli.begin()) + 1), std::string(kPsk) + "\n")
      << "the passphrase reaches nmcli as typed, on its standard input";
  bool onInput = false;
  std::string inputs;
  const Lines sudo = callsOf("sudo");
  for (size_t i = 0; i < sudo.size(); ++i) {
    EXPECT_EQ(sudo[i].find("pa'ss"), std::string::npos) << "on a command line: " << sudo[i];
    const std::string in = host_.StdinOf("sudo", static_cast<int>(i + 1));
    // After the privilege layer's own lines, a line of its own, whole.
    onInput = onInput || in.ends_with("\n" + std::string(kPsk) + "\n");
    inputs += sudo[i] + " <<< [" + in + "]\n";
  }
  EXPECT_TRUE(onInput) << "the passphrase travels on standard input:\n" << inputs;
  EXPECT_EQ(tmux_.text().find("pa'ss"), std::string::npos);
  EXPECT_EQ(readFile(conf() + "/data.json").find("pa'ss"), std::string::npos);

  // A join the access point refuses brings the form back with the reason.
  File("connect.out", "Error: Connection activation failed: (7) Secrets were required, but not provided.\n");
  File("connect.rc", "4");
  ASSERT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("Join a wi-fi network") == std::string::npos; }));
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Join a wi-fi network")) << tmux_.text();
  tmux_.keys({"Down"});
  tmux_.keys({"-l", "wrong-passphrase"});
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("✗ the password was rejected — check it and try again")) << tmux_.text();
  const std::string form = tmux_.text();
  EXPECT_NE(form.find("Join a wi-fi network"), std::string::npos) << form;
  EXPECT_NE(form.find("••••••••"), std::string::npos) << "the rejected passphrase is kept, masked:\n" << form;
  EXPECT_EQ(form.find("wrong-passphrase"), std::string::npos) << form;
  tmux_.keys({"Escape"});
  EXPECT_TRUE(tmux_.waitFor([](const std::string& s) { return s.find("Join a wi-fi network") == std::string::npos; }));
  tmux_.keys({"-l", "q"});
}

}  // namespace
}  // namespace trel::testing
