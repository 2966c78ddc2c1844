// The devices, template and history commands in-process, on a real store:
// their messages, the records they store and their exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>

#include "captured_io.hpp"
#include "cli/commands.hpp"

namespace trel::cli {
namespace {

using testing::Ran;
using testing::runCmd;
using testing::TempStore;

// Each case runs one command on a fresh, empty store. Refusals by the command itself end with
// status 1 and an "error: " line. Flag parsing failures end with status 2 and usage text, naming
// the flag with one dash whatever it was given with. -h ends with status 0.
TEST(InventoryCommands, MessagesAndStatuses) {
  struct Case {
    const char* name;
    // Every command under test shares this signature, so one table covers all of them.
    int (*cmd)(config::Store&, const Words&, Io&);
    Words words;
    int want_status;
    std::string want_out;
    // Only a prefix is checked, since usage text or other lines may follow the message.
    std::string want_err;  // a prefix of standard error
  };
  // Several cases pin order and aliases. delete reports success even for an unknown name and
  // ignores the extra word. A lone rm after template is read as a template name, and add saves a
  // template. A missing --name or --host is reported before a bad protocol, and an empty --type is
  // refused like any unknown word. Port 65558 is 65536 plus 22, so a 16-bit cast would give a
  // valid port; it is refused.
  const std::vector<Case> cases = {
      {"unknown devices word", CmdDevices, {"frob"}, 1, "", "error: unknown devices command \"frob\"\n"},
      {"devices word with control bytes", CmdDevices, {"a\x1b[2J"}, 1, "",
       "error: unknown devices command \"a\\x1b[2J\"\n"},
      {"devices add without host", CmdDevices, {"add", "--name", "a"}, 1, "",
       "error: --name and --host are required\n"},
      {"devices rm without name", CmdDevices, {"rm"}, 1, "", "error: devices rm needs a device name\n"},
      {"devices rm of an unknown name", CmdDevices, {"delete", "nosuch", "later"}, 0,
       "removed nosuch\n", ""},
      {"devices empty listing", CmdDevices, {}, 0,
       "no devices yet — add one with: tessarn-trel devices add --name … --host …\n", ""},
      {"devices --json of nothing", CmdDevices, {"--json"}, 0, "", ""},
      {"devices list with a bad flag", CmdDevices, {"list", "--bogus"}, 2, "",
       "flag provided but not defined: -bogus\nUsage of devices list:\n"},
      {"devices add help", CmdDevices, {"add", "-h"}, 0, "", "Usage of devices add:\n"},
      {"template rm alone runs a template named rm", CmdTemplate, {"rm"}, 1, "",
       "error: no template named \"rm\"\n"},
      {"unknown template", CmdTemplate, {"nosuch", "--device", "x"}, 1, "",
       "error: no template named \"nosuch\"\n"},
      {"template save without name", CmdTemplate, {"save", "--cmd", "x"}, 1, "",
       "error: usage: tessarn-trel template save NAME --cmd \"…\" [--cmd \"…\"] [--category X]\n"},
      {"template save without commands", CmdTemplate, {"add", "b"}, 1, "",
       "error: pass at least one --cmd\n"},
      {"template empty listing", CmdTemplate, {"list"}, 0,
       "no templates saved yet — add one with: tessarn-trel template save NAME --cmd \"…\"\n", ""},
      {"template --json of nothing", CmdTemplate, {"-json"}, 0, "", ""},
      {"history empty", CmdHistory, {}, 0, "no history yet\n", ""},
      {"history --json empty", CmdHistory, {"--json"}, 0, "", ""},
      {"history bad limit", CmdHistory, {"--limit", "x"}, 2, "",
       "invalid value \"x\" for flag -limit: parse error\n"},
      {"exec without commands", CmdExec, {"--host", "h"}, 1, "", "error: pass at least one --cmd\n"},
      {"exec device first", CmdExec, {"--device", "ghost"}, 1, "",
       "error: no device named \"ghost\"\n"},
      {"exec without target", CmdExec, {"--cmd", "id"}, 1, "",
       "error: pass --device NAME or --host HOST\n"},
      {"test without target", CmdTest, {}, 1, "", "error: pass --device NAME or --host HOST\n"},
      {"devices add with an unknown protocol", CmdDevices,
       {"add", "--name", "a", "--host", "h", "--proto", "foo"}, 1, "",
       "error: unknown protocol \"foo\" — try ssh, telnet, rlogin, raw\n"},
      {"devices add with a port past 16 bits", CmdDevices,
       {"add", "--name", "a", "--host", "h", "--port", "70000"}, 1, "",
       "error: port must be a number between 1 and 65535\n"},
      {"devices add with a negative port", CmdDevices, {"add", "--name", "a", "--host", "h", "--port", "-1"}, 1,
       "", "error: port must be a number between 1 and 65535\n"},
      {"devices add with port 0", CmdDevices, {"add", "--name", "a", "--host", "h", "--port", "0"}, 1, "",
       "error: port must be a number between 1 and 65535\n"},
      {"exec on a port that would wrap", CmdExec, {"--host", "127.0.0.1", "--port", "65558", "--cmd", "id"}, 1,
       "", "error: port must be a number between 1 and 65535\n"},
      {"devices add with an unknown type", CmdDevices,
       {"add", "--name", "a", "--host", "h", "--type", "router"}, 1, "",
       "error: unknown device type \"router\" — try network, server, pi\n"},
      {"required flags come first", CmdDevices, {"add", "--name", "a", "--proto", "foo"}, 1, "",
       "error: --name and --host are required\n"},
      {"exec on an ad-hoc host with an unknown protocol", CmdExec,
       {"--host", "h", "--proto", "ssh2", "--cmd", "id"}, 1, "",
       "error: unknown protocol \"ssh2\" — try ssh, telnet, rlogin, raw\n"},
      {"test on an ad-hoc host with an unknown type", CmdTest, {"--host", "h", "--type", ""}, 1, "",
       "error: unknown device type \"\" — try network, server, pi\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store per case keeps a device saved by one case from changing another case's listing.
    TempStore ts;
    ASSERT_TRUE(ts.store);
    Ran r = runCmd(c.cmd, *ts.store, c.words);
    EXPECT_EQ(r.status, c.want_status);
    EXPECT_EQ(r.out, c.want_out);
    EXPECT_TRUE(r.err.starts_with(c.want_err)) << r.err;
    // An empty expected prefix would match anything, so here standard error must be empty
    // outright.
    if (c.want_err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // Every failing case must also leave the store with no devices, which matters most for the add
    // cases refused on protocol, port or type.
    if (c.want_status != 0) {
      EXPECT_TRUE(ts.store->Devices().empty()) << "a refused add stores nothing";
    }
  }
}

// Texts from the data file (which may have been edited by hand) are shown
// in %q form where they hold control characters; clean ones as they are.
TEST(InventoryCommands, StoredTextsShownWithoutControlCharacters) {
  TempStore ts;
  ASSERT_TRUE(ts.store);
  // The records go straight into the store, past the commands' own checks, as a hand-edited file
  // could hold them.
  config::Device d;
  d.Name = "sw\x1b[2J";
  d.Host = "10.0.0.1\r";
  d.Protocol = "ssh";
  d.Type = "pi";
  d.User = "pi";
  d.Category = "lab\x07";
  ASSERT_TRUE(ts.store->UpsertDevice(d).ok());
  config::Template t;
  t.Name = "t\x9b";
  t.Commands = {"echo \x1b]0;x\x07"};
  ASSERT_TRUE(ts.store->UpsertTemplate(t).ok());
  config::HistoryEntry e;
  // LL keeps the product in 64 bits; computed as int it would overflow.
  e.Time.unix_nanos = 1797365045LL * 1000000000LL;
  e.Device = "h\x1b";
  e.Command = "ls\n";
  e.Status = "ok";
  ASSERT_TRUE(ts.store->AddHistory(e).ok());

  Ran devices = runCmd(CmdDevices, *ts.store, {});
  // A field holding a control byte is quoted as a whole. The host is quoted only after ssh's
  // default port 22 is appended, so the \r sits inside the quotes before :22.
  EXPECT_EQ(devices.out,
            "NAME               ADDRESS                  PROTO    TYPE     USER         CATEGORY\n"
            "\"sw\\x1b[2J\"        \"10.0.0.1\\r:22\"          ssh      pi       pi           \"lab\\a\"\n");
  Ran templates = runCmd(CmdTemplate, *ts.store, {});
  // An empty category prints as —, and the template's commands follow their count, each quoted
  // where needed.
  EXPECT_EQ(templates.out, "\"t\\x9b\"              —              1 command(s): \"echo \\x1b]0;x\\a\"\n");
  Ran history = runCmd(CmdHistory, *ts.store, {});
  EXPECT_TRUE(history.out.ends_with("  \"h\\x1b\"           ok            0ms  \"ls\\n\"\n")) << history.out;
  // Besides matching the expected text, none of the three outputs may contain a raw ESC, BEL, CR
  // or 0x9b byte anywhere.
  for (const Ran& r : {devices, templates, history}) {
    EXPECT_EQ(r.out.find_first_of("\x1b\x07\r"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x9b"), std::string::npos) << r.out;
  }
}

// The named variable wins whenever the flag is given: an unset one stores no
// password rather than falling back to --password.
TEST(InventoryCommands, DevicesAddPasswordSources) {
  ::setenv("TREL_INV_PW", "pw-from-env", 1);
  ::unsetenv("TREL_INV_NOPE");
  struct Case {
    Words extra;
    std::string want_secret;
  };
  const std::vector<Case> cases = {
      {{"--password", "p1"}, "p1"},
      {{"--password", "p1", "--password-env", "TREL_INV_PW"}, "pw-from-env"},
      {{"--password", "p1", "--password-env", "TREL_INV_NOPE"}, ""},
  };
  // The variables set above stay in the process environment after this test ends.
  for (const Case& c : cases) {
    TempStore ts;
    ASSERT_TRUE(ts.store);
    Words w = {"add", "--name", "Edge", "--host", "10.1.1.1", "--port", "2323", "--proto",
               "telnet"};
    w.insert(w.end(), c.extra.begin(), c.extra.end());
    Ran r = runCmd(CmdDevices, *ts.store, w);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "saved Edge (10.1.1.1:2323)\n");
    // Looking up edge finds the device saved as Edge, so name lookup ignores letter case.
    std::optional<config::Device> d = ts.store->FindDevice("edge");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Secret, c.want_secret);
    // No --type was given, so the stored type is the default, network.
    EXPECT_EQ(d->Type, "network");
    Ran json = runCmd(CmdDevices, *ts.store, {"--json"});
    // find of an empty string returns 0, which would fail this check, so when no secret is
    // expected the test searches for \x01 instead.
    EXPECT_EQ(json.out.find(c.want_secret.empty() ? "\x01" : c.want_secret), std::string::npos)
        << "the secret itself is never printed";
    // The JSON listing reports whether a secret is stored through hasStoredSecret, without
    // carrying the secret.
    EXPECT_NE(json.out.find(c.want_secret.empty() ? "\"hasStoredSecret\":false"
                                                  : "\"hasStoredSecret\":true"),
              std::string::npos);
  }
}

// Protocol and type words are taken in any letter case, as the device form
// takes them, and stored as the list spells them; the port's bounds are
// inclusive.
TEST(InventoryCommands, DevicesAddWordsInAnyCaseAndPortBounds) {
  struct Case {
    Words extra;
    std::string proto, type;
    int port;
  };
  // A device added without --port keeps port 0 in the store; a default port shows up only when the
  // address is printed, as in the listing test above.
  const std::vector<Case> cases = {
      {{"--proto", "SSH", "--type", "Network", "--port", "1"}, "ssh", "network", 1},
      {{"--proto", "Telnet", "--type", "PI", "--port", "65535"}, "telnet", "pi", 65535},
      {{"--proto", "rLogin", "--type", "SERVER"}, "rlogin", "server", 0},
  };
  for (const Case& c : cases) {
    TempStore ts;
    ASSERT_TRUE(ts.store);
    Words w = {"add", "--name", "Edge", "--host", "10.1.1.1"};
    w.insert(w.end(), c.extra.begin(), c.extra.end());
    Ran r = runCmd(CmdDevices, *ts.store, w);
    ASSERT_EQ(r.status, 0) << r.err;
    std::optional<config::Device> d = ts.store->FindDevice("Edge");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Protocol, c.proto);
    EXPECT_EQ(d->Type, c.type);
    EXPECT_EQ(d->Port, c.port);
  }
}

TEST(InventoryCommands, HistoryLimit) {
  TempStore ts;
  ASSERT_TRUE(ts.store);
  // Five entries one second apart, c0 the oldest, so the full expected order runs from c4 down to
  // c0.
  for (int i = 0; i < 5; ++i) {
    config::HistoryEntry e;
    e.Time.unix_nanos = (1797365045LL + i) * 1000000000LL;
    e.Device = "d";
    e.Command = "c" + std::to_string(i);
    e.Status = "ok";
    ASSERT_TRUE(ts.store->AddHistory(e).ok());
  }
  struct Case {
    Words words;
    std::vector<std::string> want_commands;  // newest first
  };
  // A limit of 0 or below means no limit, and a limit equal to the count returns all entries. The
  // = form and the single-dash spelling are accepted, and so is --json alongside the limit.
  const std::vector<Case> cases = {
      {{}, {"c4", "c3", "c2", "c1", "c0"}},
      {{"--limit", "2"}, {"c4", "c3"}},
      {{"--limit=0"}, {"c4", "c3", "c2", "c1", "c0"}},
      {{"--limit", "-3"}, {"c4", "c3", "c2", "c1", "c0"}},
      {{"--limit", "5"}, {"c4", "c3", "c2", "c1", "c0"}},
      {{"-limit", "1", "--json"}, {"c4"}},
  };
  for (const Case& c : cases) {
    Ran r = runCmd(CmdHistory, *ts.store, c.words);
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> got;
    // Splits the output into lines and takes the command from each. In JSON it follows the
    // "command":" key, 11 bytes long; in text it follows the last two-space gap, since the
    // commands hold no double space. Two bytes are enough because every command is c plus one
    // digit.
    for (size_t pos = 0; pos < r.out.size();) {
      size_t nl = r.out.find('\n', pos);
      std::string line = r.out.substr(pos, nl - pos);
      size_t cmd = line.rfind(line.starts_with("{") ? "\"command\":\"" : "  ");
      std::string rest = line.substr(cmd + (line.starts_with("{") ? 11 : 2));
      got.push_back(rest.substr(0, 2));
      pos = nl + 1;
    }
    EXPECT_EQ(got, c.want_commands);
  }
}

}  // namespace
}  // namespace trel::cli
