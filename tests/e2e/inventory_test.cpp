// The devices, template and history commands of the real binary on a fresh
// configuration directory, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace trel {
namespace {

using trel::testing::ProcessResult;
using trel::testing::RunProcess;
using trel::testing::TempDir;

class Inventory : public ::testing::Test {
 protected:
  // Prepends "-c <tempdir>/conf" so the configuration flag comes before the subcommand. The env
  // map holds extra variables for this one process only. full_checks_ is read on each call, so
  // setting it at the start of a test applies to every later run in that test.
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"-c", dir_.Path("conf")});
    trel::testing::ProcessOptions opts;
    opts.env = std::move(env);
    opts.full_checks = full_checks_;
    return RunProcess(args, opts);
  }
  // Runs and expects the exact streams and status.
  void expect(std::vector<std::string> args, int status, const std::string& out,
              const std::string& err = "") {
    // Failures are tagged with the subcommand word, or with nothing when args is empty, so a
    // mismatch shows which command produced it.
    SCOPED_TRACE(args.empty() ? "" : args.front());
    ProcessResult r = run(args);
    // Only the status check carries Describe(). Both streams are compared byte for byte, so any
    // extra whitespace or stray stderr output fails the test.
    EXPECT_EQ(r.status, status) << r.Describe();
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
  }
  // Each test gets its own temporary directory, so stored devices, templates and history never
  // leak from one test into another.
  TempDir dir_{"trel-e2e-inventory"};
  bool full_checks_ = false;  // the leak check at exit and the guarded globals
};

TEST_F(Inventory, DevicesAddListJsonRemove) {
  // The commands' main road leaks nothing: each process keeps the leak check.
  full_checks_ = true;
  // With nothing stored, the plain listing prints a hint, while --json prints nothing at all, not
  // even an empty line.
  expect({"devices"}, 0,
         "no devices yet — add one with: tessarn-trel devices add --name … --host …\n");
  expect({"devices", "--json"}, 0, "");

  // Both --password-env and --password are passed. The value named by --password-env exists only
  // in this process's environment, and the file check further down expects neither string in clear
  // text.
  ProcessResult r = run({"devices", "add", "--name", "zeta-pi", "--host", "127.0.0.1", "--type",
                         "pi", "--user", "pi", "--password-env", "ZETA_PW", "--password",
                         "ignored", "--category", "lab"},
                        {{"ZETA_PW", "hunter2-from-env"}});
  EXPECT_EQ(r.status, 0) << r.Describe();
  // No --port and no --proto were given, and the listing shows ssh, so the default port here is
  // 22.
  EXPECT_EQ(r.out, "saved zeta-pi (127.0.0.1:22)\n");
  // The singular "device" is accepted as an alias, and an explicit --port 2323 overrides telnet's
  // default.
  expect({"device", "add", "--name", "Alpha", "--host", "sw.example", "--proto", "telnet",
          "--port", "2323", "--key", "/k/id_ed25519", "--notes", "rack 4"},
         0, "saved Alpha (sw.example:2323)\n");
  // rlogin without --port gets 513. The non-ASCII name exercises column padding by code points
  // rather than bytes.
  expect({"devices", "add", "--name", "büro-sw", "--host", "10.9.9.9", "--proto", "rlogin"}, 0,
         "saved büro-sw (10.9.9.9:513)\n");

  // Stored order is by lower-cased name; padding counts code points.
  expect({"devices", "list"}, 0,
         "NAME               ADDRESS                  PROTO    TYPE     USER         CATEGORY\n"
         "Alpha              sw.example:2323          telnet   network  —            —\n"
         "büro-sw            10.9.9.9:513             rlogin   network  —            —\n"
         "zeta-pi            127.0.0.1:22             ssh      pi       pi           lab\n");
  // The output is one JSON object per line. Unset fields such as user, category and keyPath are
  // omitted, while hasStoredSecret appears in every object.
  expect({"devices", "--json"}, 0,
         "{\"name\":\"Alpha\",\"host\":\"sw.example\",\"addr\":\"sw.example:2323\","
         "\"protocol\":\"telnet\",\"type\":\"network\",\"keyPath\":\"/k/id_ed25519\","
         "\"hasStoredSecret\":false}\n"
         "{\"name\":\"büro-sw\",\"host\":\"10.9.9.9\",\"addr\":\"10.9.9.9:513\","
         "\"protocol\":\"rlogin\",\"type\":\"network\",\"hasStoredSecret\":false}\n"
         "{\"name\":\"zeta-pi\",\"host\":\"127.0.0.1\",\"addr\":\"127.0.0.1:22\","
         "\"protocol\":\"ssh\",\"type\":\"pi\",\"user\":\"pi\",\"category\":\"lab\","
         "\"hasStoredSecret\":true}\n");
  // The password is sealed in the file, never written in the clear.
  std::optional<std::string> data = dir_.Read("conf/data.json");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->find("hunter2-from-env"), std::string::npos);
  EXPECT_EQ(data->find("ignored"), std::string::npos);

  // Removal matches case-insensitively ("ALPHA" removes Alpha) and echoes the name as typed. An
  // unknown name still reports "removed" and exits 0.
  expect({"devices", "rm", "ALPHA"}, 0, "removed ALPHA\n");
  expect({"devices", "remove", "nosuch"}, 0, "removed nosuch\n");
  expect({"devices", "--json"}, 0,
         "{\"name\":\"büro-sw\",\"host\":\"10.9.9.9\",\"addr\":\"10.9.9.9:513\","
         "\"protocol\":\"rlogin\",\"type\":\"network\",\"hasStoredSecret\":false}\n"
         "{\"name\":\"zeta-pi\",\"host\":\"127.0.0.1\",\"addr\":\"127.0.0.1:22\","
         "\"protocol\":\"ssh\",\"type\":\"pi\",\"user\":\"pi\",\"category\":\"lab\","
         "\"hasStoredSecret\":true}\n");

  // Usage errors exit with status 1, write the message to stderr and leave stdout empty.
  expect({"devices", "frob"}, 1, "", "error: unknown devices command \"frob\"\n");
  expect({"devices", "add", "--name", "a"}, 1, "", "error: --name and --host are required\n");
  expect({"devices", "rm"}, 1, "", "error: devices rm needs a device name\n");
  // A bad flag value fails inside flag parsing instead, with status 2 and a usage text. Only the
  // start of stderr is checked because the flag list follows.
  r = run({"devices", "add", "--port", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.err.starts_with("invalid value \"x\" for flag -port: parse error\n"
                                "Usage of devices add:\n"))
      << r.err;
}

TEST_F(Inventory, TemplateSaveForceRemoveList) {
  const std::string none =
      "no templates saved yet — add one with: tessarn-trel template save NAME --cmd \"…\"\n";
  // As with devices, the empty text listing prints a hint while --json prints nothing.
  expect({"template"}, 0, none);
  expect({"templates", "list", "--json"}, 0, "");

  expect({"template", "save", "backup", "--cmd", "uptime", "--category", "lab"}, 0,
         "saved template backup (1 command(s))\n");
  // The name clash is detected case-insensitively: "BACKUP" collides with the saved "backup".
  expect({"template", "save", "BACKUP", "--cmd", "df -h"}, 1, "",
         "error: template \"BACKUP\" exists — pass --force to replace it\n");
  // Flags stop at the first plain word, so the name comes before them.
  expect({"template", "add", "--force", "Backup", "--cmd", "uptime"}, 1, "",
         "error: pass at least one --cmd\n");
  // With the name first, --force is parsed and replaces "backup". The stored entry then takes the
  // spelling "Backup".
  expect({"template", "add", "Backup", "--force", "--cmd", "uptime", "--cmd", "df -h"}, 0,
         "saved template Backup (2 command(s))\n");
  expect({"template", "save", "a-check", "--cmd", "show ver", "--cmd", "show <run>"}, 0,
         "saved template a-check (2 command(s))\n");

  // Sorted by lower-cased name; --force took the newly typed name.
  expect({"template", "list"}, 0,
         "a-check              —              2 command(s): show ver ;; show <run>\n"
         "Backup               —              2 command(s): uptime ;; df -h\n");
  expect({"template", "--json"}, 0,
         "{\"category\":\"\",\"commands\":[\"show ver\",\"show \\u003crun\\u003e\"],"
         "\"name\":\"a-check\"}\n"
         "{\"category\":\"\",\"commands\":[\"uptime\",\"df -h\"],\"name\":\"Backup\"}\n");
  expect({"template", "save", "lab-x", "--category", "lab", "--cmd", "id"}, 0,
         "saved template lab-x (1 command(s))\n");
  // The category column shows — when empty. Commands are joined with " ;; " after a count.
  expect({"template", "list"}, 0,
         "a-check              —              2 command(s): show ver ;; show <run>\n"
         "Backup               —              2 command(s): uptime ;; df -h\n"
         "lab-x                lab            1 command(s): id\n");
  expect({"template", "rm", "lab-x"}, 0, "removed template lab-x\n");

  // A name without any --cmd is rejected before anything is saved.
  expect({"template", "save", "x"}, 1, "", "error: pass at least one --cmd\n");
  // A flag first leaves no plain word for the name, so the usage message is printed.
  expect({"template", "save", "--cmd", "x"}, 1, "",
         "error: usage: tessarn-trel template save NAME --cmd \"…\" [--cmd \"…\"] "
         "[--category X]\n");
  // "rm" with no name falls through to being treated as a template name, hence "no template
  // named".
  expect({"template", "rm"}, 1, "", "error: no template named \"rm\"\n");
  expect({"template", "rm", "backup"}, 0, "removed template backup\n");
  // "delete" is another alias, and like devices, removing an unknown name still exits 0.
  expect({"template", "delete", "nosuch"}, 0, "removed template nosuch\n");
  expect({"template", "list"}, 0,
         "a-check              —              2 command(s): show ver ;; show <run>\n");
  // An unknown subcommand word is looked up as a template name, and a missing one is a status-1
  // error.
  expect({"template", "nosuch", "--device", "x"}, 1, "", "error: no template named \"nosuch\"\n");
}

TEST_F(Inventory, HistoryTextJsonAndLimit) {
  expect({"history"}, 0, "no history yet\n");
  expect({"log", "--json"}, 0, "");
  // Entries as the store writes them, newest first, in two zones.
  ASSERT_TRUE(dir_.Write("conf/data.json", R"({
  "docVersion": 2,
  "history": [
    {
      "time": "2026-12-15T21:04:05.987654321+01:00",
      "device": "Core-1",
      "host": "10.0.0.1:22",
      "command": "show run",
      "source": "template:Backup",
      "status": "ok",
      "durationMs": 1234,
      "exitCode": 3,
      "output": "line1\n\u001b[1mbold\u001b[0m <b> & \"q\""
    },
    {
      "time": "2026-12-15T19:00:00Z",
      "device": "edge",
      "host": "10.0.0.2:23",
      "command": "reload",
      "source": "exec",
      "status": "timeout",
      "durationMs": 20000
    }
  ]
})",
                         0600));
  // JSON output drops the fractional seconds but keeps the stored +01:00 offset. The stored
  // exitCode does not appear, and the control and quote characters of output are re-escaped.
  const std::string first_json =
      "{\"time\":\"2026-12-15T21:04:05+01:00\",\"device\":\"Core-1\",\"host\":\"10.0.0.1:22\","
      "\"command\":\"show run\",\"source\":\"template:Backup\",\"status\":\"ok\","
      "\"durationMs\":1234,\"output\":\"line1\\n\\u001b[1mbold\\u001b[0m <b> & \\\"q\\\"\"}\n";
  // An entry with no output field is printed with "output":"".
  const std::string second_json =
      "{\"time\":\"2026-12-15T19:00:00Z\",\"device\":\"edge\",\"host\":\"10.0.0.2:23\","
      "\"command\":\"reload\",\"source\":\"exec\",\"status\":\"timeout\",\"durationMs\":20000,"
      "\"output\":\"\"}\n";
  // The text form shows the stored local clock time without its zone. The device name is padded to
  // a fixed width and the duration is right-aligned before "ms".
  const std::string first_text =
      "2026-12-15 21:04:05  Core-1            ok         1234ms  show run\n";
  const std::string second_text =
      "2026-12-15 19:00:00  edge              timeout   20000ms  reload\n";
  expect({"history"}, 0, first_text + second_text);
  expect({"history", "--limit", "1"}, 0, first_text);
  // Both zero and a negative limit print every entry, not none.
  expect({"history", "--limit", "0"}, 0, first_text + second_text);
  expect({"history", "--limit=-3"}, 0, first_text + second_text);
  expect({"history", "--json"}, 0, first_json + second_json);
  expect({"history", "--json", "--limit", "1"}, 0, first_json);
  // -h writes usage to stderr and exits 0. This differs from the status-2 exit for a bad flag
  // value.
  ProcessResult r = run({"history", "-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Usage of history:\n"
            "  -json\n    \tprint JSON\n"
            "  -limit int\n    \thow many entries to print (0 = all) (default 20)\n");
}

// Two processes adding devices at the same time, 50 each: every add is
// kept (each one re-reads what the other saved under the directory lock).
// An add costs a few milliseconds of its own (the lock, two fsyncs); the
// harness starts the sanitizer build without its leak check or guarded
// globals, and the leak check is left to the tests of one add. The bound
// stays far from a normal run and short of for ever.
TEST_F(Inventory, ConcurrentAddsFromTwoProcessesAreAllKept) {
  // The binary must succeed once on the empty directory before the two writers start.
  ASSERT_EQ(run({"devices"}).status, 0);
  // Inside the shell script, $0 is the binary, $1 the configuration directory and $2 the name
  // prefix. The loop stops with status 1 at the first failing add, so a nonzero status means at
  // least one add failed.
  auto loop = [&](const std::string& prefix) {
    trel::testing::ProcessOptions opts;
    opts.program = "sh";
    opts.timeout = std::chrono::seconds(240);
    return RunProcess({"-c",
                       "i=0; while [ $i -lt 50 ]; do i=$((i+1)); \"$0\" -c \"$1\" devices add --name \"$2$i\" "
                       "--host h >/dev/null || exit 1; done",
                       TREL_BINARY, dir_.Path("conf"), prefix},
                      opts);
  };
  ProcessResult a, b;
  {
    std::jthread ta([&] { a = loop("a"); });
    // Both jthreads join when the block ends, so a and b are complete before they are read.
    std::jthread tb([&] { b = loop("b"); });
  }
  EXPECT_EQ(a.status, 0) << a.Describe();
  EXPECT_EQ(b.status, 0) << b.Describe();
  ProcessResult list = run({"devices", "--json"});
  ASSERT_EQ(list.status, 0) << list.Describe();
  size_t lines = 0;
  // Each device is one JSON line, so exactly 100 lines means no add from either process was lost.
  for (char c : list.out) lines += c == '\n';
  EXPECT_EQ(lines, 100u) << list.out;
  // The first and last name of each prefix are checked with their quotes included, so "a1" cannot
  // match inside "a10".
  for (const char* name : {"\"a1\"", "\"a50\"", "\"b1\"", "\"b50\""}) {
    EXPECT_NE(list.out.find(std::string("\"name\":") + name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace trel
