// The inventory screens as a user meets them: the real binary in tmux, the
// device form, a connection test and a template run against the scripted
// switch behind a real sshd, the settings steps, the theme gallery and the
// sudo form, each checked in the data file the program writes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/sshd.hpp"
#include "support/tmux.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

class InventoryUi : public Interface {
 protected:
  std::string data() const { return readFile(conf() + "/data.json"); }
  // Waits until the data file holds (or, with present false, no longer
  // holds) the text: saves run on a worker after the key.
  bool dataHas(const std::string& text, bool present = true) const {
    return waitUntil([&] { return (data().find(text) != std::string::npos) == present; });
  }
  void addDevice(const std::string& name, const config::Device& d, const std::string& type) {
    ProcessOptions o;
    o.env = {{"DEV_PW", d.Secret}};
    auto r = RunProcess({"-c", conf(), "devices", "add", "--name", name, "--host", d.Host, "--port",
                         std::to_string(d.Port), "--type", type, "--user", d.User, "--password-env", "DEV_PW"},
                        o);
    ASSERT_EQ(r.status, 0) << r.Describe();
  }
  Sshd* sshd() {
    auto s = Sshd::Shared();
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? *s : nullptr;
  }
  void typeText(const std::string& text) { tmux_.keys({"-l", text}); }
  // The settings "timeoutSec" as the data file has it, -1 when absent.
  int savedTimeout() const {
    static const std::regex re("\"timeoutSec\": (\\d+)");
    std::smatch m;
    const std::string d = data();
    return std::regex_search(d, m, re) ? std::stoi(m[1]) : -1;
  }
};

// Names with terminal controls, as a shared or hand-edited data file may
// hold them, are drawn as plain text: the interface stays in the alternate
// screen with mouse reporting on across the screens that list them, and no
// clear-screen sequence of theirs reaches the terminal.
TEST_F(InventoryUi, HostileNamesNeverSteerTheTerminal) {
  for (const std::string& name : {std::string("core\x1b[?1049l\x1b[?1000l"), std::string("line1\nline2\x1b[2Jz")}) {
    auto r = RunProcess({"-c", conf(), "devices", "add", "--name", name, "--host", "10.0.0.9"});
    ASSERT_EQ(r.status, 0) << r.Describe();
  }
  auto r = RunProcess({"-c", conf(), "template", "save", "tpl\x1b[2J\x1b[?1049l", "--cmd", "show\x1b[2J run\x1b[?1000l"});
  ASSERT_EQ(r.status, 0) << r.Describe();
  // The program waits for a line so that the pipe sees its first byte.
  ASSERT_TRUE(tmux_.start(120, 40, "read go; exec " + program()));
  const std::string out = dir_.Path("pane.out");
  tmux_.pipeTo(out);
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Quick connect")) << tmux_.text();
  ASSERT_TRUE(tmux_.waitText("line1 line2z")) << tmux_.text();
  const std::string mouse = tmux_.format("#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}");
  EXPECT_EQ(tmux_.format("#{alternate_on}"), "1");
  EXPECT_NE(mouse, "000");
  struct Step {
    const char* key;
    const char* shown;
  } steps[] = {{"2", "2 of 2"}, {"j", "10.0.0.9"}, {"9", "show run"}, {"1", "Quick connect"}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.key);
    tmux_.keys({"-l", st.key});
    ASSERT_TRUE(tmux_.waitText(st.shown)) << tmux_.text();
    EXPECT_EQ(tmux_.format("#{alternate_on}"), "1");
    EXPECT_EQ(tmux_.format("#{mouse_any_flag}#{mouse_button_flag}#{mouse_sgr_flag}"), mouse);
  }
  const std::string written = readFile(out);
  EXPECT_NE(written.find("Quick connect"), std::string::npos);
  EXPECT_EQ(written.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(written.find("\x1b[?1000l"), std::string::npos);
  EXPECT_EQ(written.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(data().find("line1\\nline2"), std::string::npos) << "the data file keeps what was stored";
}

// A device added through the form lands in data.json with its password
// sealed; an edit keeps the password and changes the field; a delete
// removes it. The password is never on the screen.
TEST_F(InventoryUi, DeviceFormAddEditDelete) {
  const std::string pw = "Form-Secret-913";
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText("No devices match.")) << tmux_.text();
  tmux_.keys({"-l", "a"});
  ASSERT_TRUE(tmux_.waitText("New device")) << tmux_.text();
  // Name, host, port; protocol and type by their option lists; user, password.
  typeText("r9");
  tmux_.keys({"Tab"});
  typeText("10.9.9.9");
  tmux_.keys({"Tab"});
  typeText("+2222");
  tmux_.keys({"Tab", "Right", "Tab", "Right", "Tab"});
  typeText("ops");
  tmux_.keys({"Tab"});
  typeText(pw);
  ASSERT_TRUE(tmux_.waitText("•••")) << tmux_.text();
  EXPECT_EQ(tmux_.text().find(pw), std::string::npos) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("saved r9")) << tmux_.text();
  ASSERT_TRUE(dataHas("\"name\": \"r9\"")) << data();
  std::string d = data();
  EXPECT_NE(d.find("\"port\": 2222"), std::string::npos) << d;
  EXPECT_NE(d.find("\"protocol\": \"telnet\""), std::string::npos) << d;
  EXPECT_NE(d.find("\"type\": \"server\""), std::string::npos) << d;
  EXPECT_NE(d.find("\"secret\": \"enc:"), std::string::npos) << d;
  EXPECT_EQ(d.find(pw), std::string::npos) << "the password is sealed in the file";

  // Edit: the form opens with the password masked; a category is added.
  tmux_.keys({"-l", "e"});
  ASSERT_TRUE(tmux_.waitText("Edit r9")) << tmux_.text();
  EXPECT_EQ(tmux_.text().find(pw), std::string::npos) << tmux_.text();
  for (int i = 0; i < 8; ++i) tmux_.keys({"Tab"});
  typeText("lab");
  tmux_.keys({"Enter"});
  ASSERT_TRUE(dataHas("\"category\": \"lab\"")) << data();
  d = data();
  EXPECT_NE(d.find("\"secret\": \"enc:"), std::string::npos) << d;
  EXPECT_EQ(d.find(pw), std::string::npos);
  auto shown = RunProcess({"-c", conf(), "devices", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.Describe();
  EXPECT_NE(shown.out.find("\"r9\""), std::string::npos) << shown.out;

  // A hand-typed protocol is refused and saves nothing.
  tmux_.keys({"-l", "e"});
  ASSERT_TRUE(tmux_.waitText("Edit r9")) << tmux_.text();
  tmux_.keys({"Tab", "Tab", "Tab", "C-u"});
  typeText("sshx");
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("protocol must be one of ssh, telnet, rlogin, raw")) << tmux_.text();
  EXPECT_NE(data().find("\"protocol\": \"telnet\""), std::string::npos);
  tmux_.keys({"Escape"});
  // The next key only once esc stands alone (esc and a letter are alt+letter).
  ASSERT_TRUE(tmux_.waitFor([](const std::string& t) { return t.find("Edit r9") == std::string::npos; }))
      << tmux_.text();

  tmux_.keys({"-l", "d"});
  ASSERT_TRUE(tmux_.waitText("Remove \"r9\" from the inventory? The history stays.")) << tmux_.text();
  tmux_.keys({"-l", "y"});
  ASSERT_TRUE(tmux_.waitText("deleted r9")) << tmux_.text();
  ASSERT_TRUE(dataHas("\"r9\"", false)) << data();
}

// "t" tests the device against the real sshd and toasts the answer.
TEST_F(InventoryUi, ConnectionTestAgainstTheRealSshd) {
  Sshd* s = sshd();
  ASSERT_NE(s, nullptr);
  addDevice("srv", s->PasswordDevice(), "server");
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "2"});
  ASSERT_TRUE(tmux_.waitText("srv")) << tmux_.text();
  tmux_.keys({"-l", "t"});
  ASSERT_TRUE(tmux_.waitText("reachable in ")) << tmux_.text();
}

// A template run on the scripted switch: the picker, the toasts and the
// "template:NAME" history entry with every command.
TEST_F(InventoryUi, TemplateRunOnTheSwitchIsRecorded) {
  Sshd* s = sshd();
  ASSERT_NE(s, nullptr);
  addDevice("sw1", s->NetworkDevice(), "network");
  auto saved = RunProcess({"-c", conf(), "template", "save", "audit", "--cmd", "show version", "--cmd", "show long"});
  ASSERT_EQ(saved.status, 0) << saved.Describe();
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "9"});
  ASSERT_TRUE(tmux_.waitText("audit")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Run audit on…")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("audit finished on sw1 (2 commands, ok)")) << tmux_.text();
  auto h = RunProcess({"-c", conf(), "history", "--json", "--limit", "0"});
  ASSERT_EQ(h.status, 0) << h.Describe();
  EXPECT_NE(h.out.find("\"source\":\"template:audit\""), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("\"command\":\"show version ;; show long\""), std::string::npos) << h.out;
  EXPECT_NE(h.out.find("\"device\":\"sw1\""), std::string::npos) << h.out;
}

// Enter on the Dashboard's Quick connect row opens the Terminal screen on
// the switch's prompt.
TEST_F(InventoryUi, EnterOnTheDashboardReachesTheSwitchPrompt) {
  Sshd* s = sshd();
  ASSERT_NE(s, nullptr);
  addDevice("sw1", s->NetworkDevice(), "network");
  ASSERT_TRUE(started(120, 40, program()));
  ASSERT_TRUE(tmux_.waitText("Quick connect")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("│ sw1#")) << tmux_.text();
  EXPECT_NE(tmux_.text().find("▌ 3  Terminal"), std::string::npos) << tmux_.text();
}

// Settings steps are saved at once; a burst of fifty steps typed in one go
// is taken without a stall and every step reaches the file.
TEST_F(InventoryUi, SettingsStepsAreSavedAndABurstKeepsUp) {
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "."});
  ASSERT_TRUE(tmux_.waitText("saved automatically")) << tmux_.text();
  // Row 9: Command timeout, 20s by default.
  for (int i = 0; i < 8; ++i) tmux_.keys({"-l", "j"});
  ASSERT_TRUE(tmux_.waitText("how long a command may run")) << tmux_.text();
  tmux_.keys({"Right"});
  ASSERT_TRUE(waitUntil([&] { return savedTimeout() == 30; })) << data();
  ASSERT_TRUE(tmux_.waitText("‹ 30s ›")) << tmux_.text();
  tmux_.keys({"Left", "Left"});
  ASSERT_TRUE(waitUntil([&] { return savedTimeout() == 10; })) << data();

  // Row 7: Timestamps toggles.
  tmux_.keys({"-l", "kk"});
  ASSERT_TRUE(tmux_.waitText("prefix every output line")) << tmux_.text();
  tmux_.keys({"Space"});
  ASSERT_TRUE(dataHas("\"timestamps\": true")) << data();

  // Fifty steps on the timeout typed in one go (six choices: from 10s, 50
  // steps forward is 30s), a move down and one step on the concurrency.
  // The move drawn says every key was taken; the concurrency in the file
  // says every save before it was written, since saves run in order.
  tmux_.keys({"-l", "jj"});
  ASSERT_TRUE(tmux_.waitText("how long a command may run")) << tmux_.text();
  std::vector<std::string> burst;
  for (int i = 0; i < 50; ++i) burst.push_back("Right");
  burst.push_back("j");
  burst.push_back("Right");
  const auto t0 = Clock::now();
  tmux_.keys(burst);
  ASSERT_TRUE(tmux_.waitText("devices contacted at the same time")) << tmux_.text();
  const auto drawn = Clock::now();
  ASSERT_TRUE(dataHas("\"concurrency\": 6")) << data();
  const auto saved = Clock::now();
  auto ms = [&](Clock::time_point t) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count());
  };
  std::printf("settings burst: 52 keys drawn after %lld ms, their 51 saves written after %lld ms\n", ms(drawn),
              ms(saved));
  EXPECT_EQ(savedTimeout(), 30) << data();
  EXPECT_TRUE(tmux_.waitText("‹ 30s ›")) << tmux_.text();
  EXPECT_TRUE(tmux_.waitText("‹ 6 ›")) << tmux_.text();
}

// Enter on the theme row opens the gallery; a theme picked there is saved
// and drawn.
TEST_F(InventoryUi, ThemeGalleryPicksATheme) {
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "."});
  ASSERT_TRUE(tmux_.waitText("‹ dark (1/18) ›")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("Theme gallery")) << tmux_.text();
  tmux_.keys({"Down", "Enter"});
  ASSERT_TRUE(tmux_.waitText("(2/18) ›")) << tmux_.text();
  static const std::regex saved("\"theme\": \"([^\"]+)\"");
  std::smatch m;
  std::string name;
  ASSERT_TRUE(waitUntil(
      [&] {
        const std::string d = data();
        if (!std::regex_search(d, m, saved) || m[1] == "dark") return false;
        name = m[1];
        return true;
      }))
      << data();
  // The toast names it, and the header shows it.
  EXPECT_TRUE(tmux_.waitText("theme " + name + " · ")) << tmux_.text();
  EXPECT_NE(tmux_.screen().front().find(name), std::string::npos) << tmux_.text();
}

// The sudo password is typed masked, stored sealed and cleared again; it is
// never on the screen nor in the file in the clear.
TEST_F(InventoryUi, SudoPasswordStoredSealedAndCleared) {
  const std::string pw = "Sudo-Secret-5521";
  ASSERT_TRUE(started(120, 40, program()));
  tmux_.keys({"-l", "."});
  ASSERT_TRUE(tmux_.waitText("saved automatically")) << tmux_.text();
  for (int i = 0; i < 11; ++i) tmux_.keys({"-l", "j"});
  ASSERT_TRUE(tmux_.waitText("‹ not set ›")) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("empty clears it")) << tmux_.text();
  typeText(pw);
  ASSERT_TRUE(tmux_.waitText("•••")) << tmux_.text();
  EXPECT_EQ(tmux_.text().find(pw), std::string::npos) << tmux_.text();
  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("sudo password stored (sealed)")) << tmux_.text();
  ASSERT_TRUE(dataHas("\"sudoSecret\": \"enc:")) << data();
  EXPECT_EQ(data().find(pw), std::string::npos);
  EXPECT_TRUE(tmux_.waitText("‹ stored (sealed) ›")) << tmux_.text();

  tmux_.keys({"Enter"});
  ASSERT_TRUE(tmux_.waitText("empty clears it")) << tmux_.text();
  EXPECT_EQ(tmux_.text().find(pw), std::string::npos) << tmux_.text();
  tmux_.keys({"C-u", "Enter"});
  ASSERT_TRUE(tmux_.waitText("sudo password cleared")) << tmux_.text();
  ASSERT_TRUE(dataHas("sudoSecret", false)) << data();
}

}  // namespace
}  // namespace trel::testing
