#include "config/store.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "config/datafile.hpp"
#include "config/files.hpp"
#include "file_helpers.hpp"

namespace trel::config {
namespace {

using testing::Exists;
using testing::Mode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

std::unique_ptr<Store> mustOpen(const std::string& dir) {
  auto s = Store::Open(dir);
  EXPECT_TRUE(s.ok()) << s.error().text();
  return s.ok() ? std::move(*s) : nullptr;
}

// Opens a directory holding the given data file (a fresh key is made).
std::unique_ptr<Store> openWith(const TempDir& dir, const std::string& json) {
  WriteFile(dir.Path("data.json"), json);
  return mustOpen(dir.path());
}

// Runs op and tells whether it rewrote data.json.
template <typename Op>
bool saves(const TempDir& dir, Op op) {
  std::filesystem::remove(dir.Path("data.json"));
  op();
  return Exists(dir.Path("data.json"));
}

// Records built field by field (designated initializers would have to name
// every field to keep the compiler quiet).
Device dev(std::string name, std::string host, int port = 0, std::string protocol = "") {
  Device d;
  d.Name = std::move(name);
  d.Host = std::move(host);
  d.Port = port;
  d.Protocol = std::move(protocol);
  return d;
}

HistoryEntry entry(std::string command, std::string output = "") {
  HistoryEntry e;
  e.Command = std::move(command);
  e.Output = std::move(output);
  return e;
}

Template tmpl(std::string name, std::string category, std::vector<std::string> commands) {
  Template t;
  t.Name = std::move(name);
  t.Category = std::move(category);
  t.Commands = std::move(commands);
  return t;
}

constexpr const char* kFreshFile = R"({
  "docVersion": 2,
  "settings": {
    "theme": "dark",
    "timestamps": false,
    "bufferLines": 4000,
    "timeoutSec": 20,
    "concurrency": 4,
    "logDir": "",
    "maxHistory": 500,
    "icons": "auto",
    "color": "auto",
    "refreshSec": 3,
    "monitor": "local"
  },
  "devices": [],
  "templates": null,
  "history": null
})";

TEST(Store, FreshDirectoryBytes) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/a/b";
  auto s = mustOpen(dir);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadFile(dir + "/data.json"), kFreshFile);
  EXPECT_EQ(Mode(dir + "/data.json"), 0600u);
  EXPECT_EQ(Mode(dir), 0700u);
  EXPECT_EQ(Mode(tmp.path() + "/a"), 0700u);
  EXPECT_FALSE(Exists(dir + "/data.json.tmp"));
  EXPECT_EQ(s->GetSettings().LogDir, dir + "/logs");
  EXPECT_EQ(s->Dir(), dir);
  EXPECT_EQ(s->DataFile(), dir + "/data.json");

  // The next save writes the filled-in log directory.
  ASSERT_TRUE(s->Save().ok());
  EXPECT_NE(ReadFile(dir + "/data.json").find("\"logDir\": \"" + dir + "/logs\","), std::string::npos);
}

TEST(Store, DirAsGivenAndPathsJoinedClean) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/./x//";
  auto s = mustOpen(dir);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Dir(), dir);
  EXPECT_EQ(s->DataFile(), tmp.path() + "/x/data.json");
  EXPECT_EQ(s->GetSettings().LogDir, tmp.path() + "/x/logs");
}

TEST(Store, EmptyPathUsesDefaultDir) {
  TempDir tmp;
  const char* old = std::getenv("TESSARN_TREL_HOME");
  const std::string saved = old ? old : "";
  ::setenv("TESSARN_TREL_HOME", (tmp.path() + "/home").c_str(), 1);
  auto s = mustOpen("");
  if (old) ::setenv("TESSARN_TREL_HOME", saved.c_str(), 1); else ::unsetenv("TESSARN_TREL_HOME");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Dir(), tmp.path() + "/home");
  EXPECT_TRUE(Exists(tmp.path() + "/home/data.json"));
}

TEST(Store, DefaultDirRules) {
  struct Case {
    const char* trel_home;
    const char* xdg;
    const char* home;
    std::string want;
  };
  const Case cases[] = {
      {"/t/h", "/x", "/h", "/t/h"},
      {"rel//dir", nullptr, nullptr, "rel//dir"},
      {"", "/x/cfg/", "/h", "/x/cfg/tessarn-trel"},
      {nullptr, nullptr, "/h", "/h/.config/tessarn-trel"},
      {nullptr, "", "/h/", "/h/.config/tessarn-trel"},
      {nullptr, "relative", "/h", "/h/.tessarn-trel"},
      {nullptr, "relative", nullptr, "./tessarn-trel"},
      {nullptr, nullptr, nullptr, "./tessarn-trel"},
  };
  const char* names[] = {"TESSARN_TREL_HOME", "XDG_CONFIG_HOME", "HOME"};
  std::optional<std::string> saved[3];
  for (int i = 0; i < 3; ++i) {
    if (const char* v = std::getenv(names[i])) saved[i] = v;
  }
  for (const Case& c : cases) {
    const char* vals[] = {c.trel_home, c.xdg, c.home};
    for (int i = 0; i < 3; ++i) {
      if (vals[i]) ::setenv(names[i], vals[i], 1); else ::unsetenv(names[i]);
    }
    EXPECT_EQ(DefaultDir(), c.want);
  }
  for (int i = 0; i < 3; ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1); else ::unsetenv(names[i]);
  }
}

TEST(Store, CreateDirFailure) {
  TempDir tmp;
  WriteFile(tmp.Path("file"), "x");
  auto s = Store::Open(tmp.Path("file") + "/conf");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "create config dir: mkdir " + tmp.Path("file") + ": not a directory");
}

TEST(Store, DefaultsRefilledOnLoad) {
  TempDir tmp;
  auto s = openWith(tmp, R"({"docVersion":0,"settings":{"maxHistory":0,"bufferLines":-1,"theme":"",
    "timeoutSec":0,"concurrency":-3,"refreshSec":0,"icons":"","color":"","monitor":"","logDir":""}})");
  ASSERT_NE(s, nullptr);
  Settings want = DefaultSettings();
  want.LogDir = tmp.path() + "/logs";
  EXPECT_EQ(s->GetSettings(), want);

  // SetSettings fills them in the same way; a kept value stays.
  ASSERT_TRUE(s->SetSettings([](Settings& st) {
                 st.Theme = "";
                 st.MaxHistory = -1;
                 st.Timestamps = true;
                 st.SudoSecret = "root pw";
               }).ok());
  const Settings got = s->GetSettings();
  EXPECT_EQ(got.Theme, "dark");
  EXPECT_EQ(got.MaxHistory, 500);
  EXPECT_TRUE(got.Timestamps);
  EXPECT_EQ(got.SudoSecret, "root pw");
  EXPECT_EQ(mustOpen(tmp.path())->GetSettings(), got);
}

TEST(Store, ReadingRules) {
  TempDir tmp;
  auto s = openWith(tmp, R"({
    "docVersion": 7,
    "Settings": {"THEME": "nord", "timestamps": true, "bufferLines": null, "unknown": [1, {"a": 2}]},
    "settings": {"timeoutSec": 9},
    "devices": [{"name": "a", "port": 1}],
    "devices": [{"NAME": "b", "Port": 2, "secret": null}, null],
    "templates": [{"name": "t", "commands": ["x"]}],
    "templates": null,
    "history": [],
    "extra": "ignored"
  })");
  ASSERT_NE(s, nullptr);
  const Settings st = s->GetSettings();
  EXPECT_EQ(st.Theme, "nord");
  EXPECT_TRUE(st.Timestamps);
  EXPECT_EQ(st.BufferLines, 4000);  // null leaves the default
  EXPECT_EQ(st.TimeoutSec, 9);      // a second "settings" adds to the first
  ASSERT_EQ(s->Devices().size(), 2u);
  EXPECT_EQ(s->Devices()[0].Name, "b");
  EXPECT_EQ(s->Devices()[0].Port, 2);
  EXPECT_EQ(s->Devices()[1], Device{});
  EXPECT_TRUE(s->Templates().empty());
  ASSERT_TRUE(s->Save().ok());
  const std::string file = ReadFile(tmp.Path("data.json"));
  EXPECT_TRUE(file.starts_with("{\n  \"docVersion\": 7,\n")) << file;
  EXPECT_NE(file.find("\"templates\": null,\n  \"history\": []\n}"), std::string::npos) << file;
}

TEST(Store, BadDataFileStopsOpenAndIsKept) {
  const std::string cases[] = {
      "",
      "not json",
      "{\"docVersion\": 2,}",
      "[]",
      R"({"settings": {"theme": 5}})",
      R"({"settings": {"bufferLines": 1.5}})",
      R"({"settings": {"timestamps": "yes"}})",
      R"({"settings": []})",
      R"({"devices": {}})",
      R"({"devices": [{"port": 99999999999}]})",
      R"({"devices": [1]})",
      R"({"templates": [{"commands": [1]}]})",
      R"({"history": [{"time": "yesterday"}]})",
      R"({"history": [{"time": 5}]})",
      R"({"history": [{"durationMs": "5"}]})",
  };
  for (const std::string& text : cases) {
    TempDir tmp;
    WriteFile(tmp.Path("data.json"), text);
    auto s = Store::Open(tmp.path());
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_TRUE(s.error().text().starts_with("parse data.json: ")) << s.error().text();
    EXPECT_EQ(ReadFile(tmp.Path("data.json")), text);
    EXPECT_FALSE(Exists(tmp.Path("data.json.tmp")));
  }
}

TEST(Store, UnreadableDataFileIsReturnedAsItIs) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.Path("data.json"));
  auto s = Store::Open(tmp.path());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "read " + tmp.Path("data.json") + ": is a directory");
}

TEST(Store, UpsertIgnoringCaseKeepsPositionAndTakesNewSpelling) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  for (const char* name : {"delta", "Alpha", "charlie", "Bravo"}) {
    ASSERT_TRUE(s->UpsertDevice(dev(name, "h")).ok());
  }
  auto names = [&] {
    std::vector<std::string> out;
    for (const Device& d : s->Devices()) out.push_back(d.Name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo", "charlie", "delta"}));
  ASSERT_TRUE(s->UpsertDevice(dev("CHARLIE", "new", 2222)).ok());
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo", "CHARLIE", "delta"}));
  auto found = s->FindDevice("charlie");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Host, "new");
  EXPECT_FALSE(s->FindDevice("echo").has_value());

  EXPECT_TRUE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteDevice("nobody").ok()); }));
  EXPECT_TRUE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteDevice("bravo").ok()); }));
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "CHARLIE", "delta"}));
  EXPECT_EQ(mustOpen(tmp.path())->Devices(), s->Devices());
}

TEST(Store, TemplatesListAndEscapedAmpersands) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->UpsertTemplate(tmpl("zz", "", {"a && b", "<x>"})).ok());
  ASSERT_TRUE(s->UpsertTemplate(tmpl("Aa", "c", {})).ok());
  const std::string file = ReadFile(tmp.Path("data.json"));
  EXPECT_NE(file.find(R"("a \u0026\u0026 b")"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("\u003cx\u003e")"), std::string::npos) << file;
  EXPECT_NE(file.find("  \"templates\": [\n    {\n      \"name\": \"Aa\",\n      \"category\": \"c\",\n"
                      "      \"commands\": []\n    },"),
            std::string::npos)
      << file;
  auto again = mustOpen(tmp.path());
  ASSERT_EQ(again->Templates().size(), 2u);
  EXPECT_EQ(again->Templates()[1].Commands, (std::vector<std::string>{"a && b", "<x>"}));
  EXPECT_EQ(again->FindTemplate("ZZ")->Name, "zz");
  ASSERT_TRUE(again->DeleteTemplate("aa").ok());
  ASSERT_TRUE(again->DeleteTemplate("zz").ok());
  EXPECT_NE(ReadFile(tmp.Path("data.json")).find("\"templates\": [],"), std::string::npos);
}

TEST(Store, HistoryTruncationLimitAndDeletion) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->AddHistory(entry("big", std::string(8193, 'x'))).ok());
  const std::string note = "\n… output truncated for the history log";
  ASSERT_EQ(note.size(), 41u);
  EXPECT_EQ(s->History()[0].Output, std::string(8192, 'x') + note);
  ASSERT_TRUE(s->AddHistory(entry("exact", std::string(8192, 'y'))).ok());
  EXPECT_EQ(s->History()[0].Output.size(), 8192u);

  ASSERT_TRUE(s->SetSettings([](Settings& st) { st.MaxHistory = 2; }).ok());
  ASSERT_TRUE(s->AddHistory(entry("third")).ok());
  auto h = s->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].Command, "third");
  EXPECT_EQ(h[1].Command, "exact");

  EXPECT_FALSE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteHistory(-1).ok()); }));
  EXPECT_FALSE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteHistory(2).ok()); }));
  EXPECT_EQ(s->History().size(), 2u);
  EXPECT_TRUE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteHistory(1).ok()); }));
  EXPECT_TRUE(saves(tmp, [&] { EXPECT_TRUE(s->DeleteHistory(0).ok()); }));
  EXPECT_TRUE(ReadFile(tmp.Path("data.json")).ends_with("\"history\": []\n}"));
  ASSERT_TRUE(s->AddHistory(entry("again")).ok());
  ASSERT_TRUE(s->ClearHistory().ok());
  EXPECT_TRUE(s->History().empty());
  EXPECT_TRUE(ReadFile(tmp.Path("data.json")).ends_with("\"history\": null\n}"));
}

TEST(Store, HistoryEntryBytesAndTimesWithTheirOffset) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  HistoryEntry e = entry("show run", "line\u2028\x01\xff");
  e.Device = "sw1";
  e.Host = "10.0.0.1:22";
  e.Source = "exec";
  e.Status = "ok";
  e.DurationMS = 1234;
  e.Time = *base::ParseRFC3339("2026-12-15T20:11:27.5+05:30");
  ASSERT_TRUE(s->AddHistory(e).ok());
  HistoryEntry f = entry("c");
  f.Device = "d";
  f.Status = "error";
  f.DurationMS = 1;
  f.ExitCode = 3;
  f.Time = *base::ParseRFC3339("2026-01-02T03:04:05Z");
  ASSERT_TRUE(s->AddHistory(f).ok());
  const std::string file = ReadFile(tmp.Path("data.json"));
  EXPECT_TRUE(file.ends_with(R"(  "history": [
    {
      "time": "2026-01-02T03:04:05Z",
      "device": "d",
      "host": "",
      "command": "c",
      "source": "",
      "status": "error",
      "durationMs": 1,
      "exitCode": 3
    },
    {
      "time": "2026-12-15T20:11:27.5+05:30",
      "device": "sw1",
      "host": "10.0.0.1:22",
      "command": "show run",
      "source": "exec",
      "status": "ok",
      "durationMs": 1234,
      "output": "line\u2028\u0001\ufffd"
    }
  ]
})")) << file;
  auto again = mustOpen(tmp.path());
  auto h = again->History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1].Time, e.Time);
  EXPECT_EQ(h[1].Time.offset_sec, 19800);
  EXPECT_EQ(h[1].Output, "line\u2028\x01\uFFFD");
  EXPECT_EQ(h[0], f);
}

TEST(Store, SecretsSealedInTheFileAndPlainInMemory) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  Device r1 = dev("r1", "h");
  r1.User = "admin";
  r1.Secret = "hunter2";
  ASSERT_TRUE(s->UpsertDevice(r1).ok());
  ASSERT_TRUE(s->SetSettings([](Settings& st) { st.SudoSecret = "sudo-pw"; }).ok());
  const std::string first = ReadFile(tmp.Path("data.json"));
  EXPECT_EQ(first.find("hunter2"), std::string::npos);
  EXPECT_EQ(first.find("sudo-pw"), std::string::npos);
  EXPECT_NE(first.find("\"secret\": \"enc:"), std::string::npos);
  EXPECT_NE(first.find("\"sudoSecret\": \"enc:"), std::string::npos);
  ASSERT_TRUE(s->Save().ok());
  EXPECT_NE(ReadFile(tmp.Path("data.json")), first) << "a fresh nonce on every save";

  auto again = mustOpen(tmp.path());
  EXPECT_EQ(again->FindDevice("R1")->Secret, "hunter2");
  EXPECT_EQ(again->GetSettings().SudoSecret, "sudo-pw");
}

TEST(Store, HandWrittenPlainSecretIsSealedAtNextSave) {
  TempDir tmp;
  const std::string text = R"({"devices": [{"name": "a", "secret": "plain-pw"}], "settings": {"sudoSecret": "s"}})";
  auto s = openWith(tmp, text);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), text) << "opening rewrites nothing";
  EXPECT_EQ(s->Devices()[0].Secret, "plain-pw");
  ASSERT_TRUE(s->Save().ok());
  EXPECT_EQ(ReadFile(tmp.Path("data.json")).find("plain-pw"), std::string::npos);
  EXPECT_EQ(mustOpen(tmp.path())->Devices()[0].Secret, "plain-pw");
}

TEST(Store, SecretThatCannotBeOpenedStopsOpen) {
  struct Case {
    std::string json;
    std::string error;
  };
  const Case cases[] = {
      {R"({"devices": [{"name": "a", "secret": "ok"}, {"name": "b", "secret": "enc:"}]})",
       "secret is truncated"},
      {R"({"settings": {"sudoSecret": "enc:@@@@"}})",
       "decode secret: illegal base64 data at input byte 0"},
      {R"({"devices": [{"name": "a", "secret": "enc:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]})",
       "decrypt secret: cipher: message authentication failed"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    WriteFile(tmp.Path("data.json"), c.json);
    auto s = Store::Open(tmp.path());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), c.error);
    EXPECT_EQ(ReadFile(tmp.Path("data.json")), c.json);
  }
}

TEST(Store, BadKeyFileStopsOpenWithoutWritingData) {
  TempDir tmp;
  WriteFile(tmp.Path("key"), "short");
  auto s = Store::Open(tmp.path());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), tmp.Path("key") + " is unreadable; remove the file to regenerate secrets");
  EXPECT_FALSE(Exists(tmp.Path("data.json")));
  EXPECT_EQ(ReadFile(tmp.Path("key")), "short");
}

// A failing save returns its error, keeps the change in memory and leaves
// the old file whole.
TEST(Store, FailedSaveLeavesTheOldFileWhole) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->UpsertDevice(dev("one", "h")).ok());
  const std::string before = ReadFile(tmp.Path("data.json"));

  std::filesystem::create_directory(tmp.Path("data.json.tmp"));
  base::Status st = s->UpsertDevice(dev("two", "h"));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "open " + tmp.Path("data.json.tmp") + ": is a directory");
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), before);
  EXPECT_EQ(s->Devices().size(), 2u);
  std::filesystem::remove(tmp.Path("data.json.tmp"));

  // A planted symlink is not followed.
  WriteFile(tmp.Path("victim"), "keep");
  std::filesystem::create_symlink(tmp.Path("victim"), tmp.Path("data.json.tmp"));
  st = s->Save();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(ReadFile(tmp.Path("victim")), "keep");
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), before);
  std::filesystem::remove(tmp.Path("data.json.tmp"));

  // A stale temporary file with other permissions is replaced privately.
  WriteFile(tmp.Path("data.json.tmp"), std::string(100000, 'z'));
  ::chmod(tmp.Path("data.json.tmp").c_str(), 0666);
  ASSERT_TRUE(s->Save().ok());
  EXPECT_FALSE(Exists(tmp.Path("data.json.tmp")));
  EXPECT_EQ(Mode(tmp.Path("data.json")), 0600u);
  EXPECT_EQ(mustOpen(tmp.path())->Devices().size(), 2u);
}

// A save that runs out of space half-way keeps the old file whole and
// removes the partial temporary file. Runs in a child with a mount
// namespace of its own holding a 64 KB tmpfs.
TEST(Store, FullFilesystemLeavesTheOldFileWhole) {
  TempDir tmp;
  const std::string mnt = tmp.Path("small");
  std::filesystem::create_directory(mnt);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) {
      ::_exit(77);
    }
    auto fail = [](const std::string& why) {
      std::fprintf(stderr, "%s\n", why.c_str());
      ::_exit(1);
    };
    auto s = Store::Open(mnt + "/conf");
    if (!s.ok()) fail("open: " + s.error().text());
    for (int i = 0; i < 40; ++i) {
      const std::string before = ReadFile(mnt + "/conf/data.json");
      base::Status st = (*s)->AddHistory(entry("c", std::string(8000, static_cast<char>('a' + i % 26))));
      if (st.ok()) continue;
      const std::string want = "write " + mnt + "/conf/data.json.tmp: no space left on device";
      if (st.error().text() != want) fail("error: " + st.error().text());
      if (ReadFile(mnt + "/conf/data.json") != before) fail("data.json changed");
      if (Exists(mnt + "/conf/data.json.tmp")) fail("data.json.tmp left behind");
      if ((*s)->History().size() != static_cast<size_t>(i + 1)) fail("change not kept in memory");
      ::_exit(0);
    }
    fail("the filesystem never filled up");
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Another process saving into the directory holds its lock: our save waits
// for it, and nothing else does. Readers, snapshots and refreshes answer
// from memory meanwhile, and the change lands once the lock is free.
TEST(Store, SaveWaitsForTheDirectoryLockAndNothingElseDoes) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->UpsertDevice(dev("one", "h")).ok());
  auto lock = DirLock::Acquire(tmp.path());
  ASSERT_TRUE(lock.ok());
  const auto before = s->HistorySnapshot();
  std::atomic<bool> done{false};
  std::jthread saver([&] {
    EXPECT_TRUE(s->AddHistory(entry("c")).ok());
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());

  std::promise<void> read;
  std::future<void> answered = read.get_future();
  std::jthread reader([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_EQ(s->GetSettings().Theme, "dark");
      EXPECT_EQ(s->Devices().size(), 1u);
      EXPECT_TRUE(s->FindDevice("ONE"));
      s->Read([](const Data& d) { EXPECT_EQ(d.Devices.size(), 1u); });
      EXPECT_TRUE(s->HistorySnapshot()->empty()) << "the change waits for the lock before it applies";
      base::Result<bool> refreshed = s->Refresh();
      EXPECT_TRUE(refreshed.ok() && !*refreshed);
    }
    read.set_value();
  });
  // Far beyond what fifty looks at memory take, far short of for ever.
  const bool readers_waited = answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready;
  EXPECT_FALSE(readers_waited) << "a reader waited for the directory lock";
  EXPECT_FALSE(done.load());
  { DirLock released = std::move(*lock); }
  saver.join();
  reader.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(s->History().size(), 1u);
  EXPECT_EQ(mustOpen(tmp.path())->History().size(), 1u);
  EXPECT_TRUE(before->empty()) << "a snapshot taken earlier never changes";
  EXPECT_EQ(s->HistorySnapshot()->size(), 1u);
}

// Holds the directory's lock in a child process, as another instance
// stopped inside its save does, until the object goes.
class LockHolder {
 public:
  explicit LockHolder(const std::string& dir) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ok_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return ok_; }
  // How the lock's error names this holder.
  std::string named() const {
    std::string comm = ReadFile("/proc/" + std::to_string(pid_) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return "pid " + std::to_string(pid_) + " (" + comm + ")";
  }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A clock moved by hand, counting how often it was read.
struct HandClock {
  std::atomic<int64_t> ms{0};
  std::atomic<int> reads{0};
  std::function<std::chrono::steady_clock::time_point()> fn() {
    return [this] {
      ++reads;
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load()));
    };
  }
  // True once the waiter has read the clock for its deadline and looked once.
  bool waiting() const {
    for (int i = 0; i < 60000 && reads.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reads.load() >= 2;
  }
};

// Another process holding the lock holds a change up for the lock's wait,
// not for ever: then the wait fails naming the holder; a stop request ends
// it at once. The wait runs on a clock the test moves, and "it ended" is
// told from "it hangs" with a bound far beyond either.
TEST(DirLock, WaitingForAnotherHolderIsBoundedAndNamesIt) {
  TempDir tmp;
  LockHolder holder(tmp.path());
  ASSERT_TRUE(holder.ok());
  const std::string prefix = "lock " + tmp.path() + ": held by " + holder.named();
  {
    HandClock clock;
    LockWait w;
    w.limit = std::chrono::seconds(10);
    w.now = clock.fn();
    auto waiter = std::async(std::launch::async, [&] { return DirLock::Acquire(tmp.path(), w); });
    ASSERT_TRUE(clock.waiting());
    clock.ms = 9999;
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "gave up before its time";
    clock.ms = 10000;
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "waits past its bound";
    auto r = waiter.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), prefix + " for more than 10s; try again once it has let go");
  }
  {
    HandClock clock;
    std::stop_source stop;
    LockWait w;
    w.now = clock.fn();
    w.stop = stop.get_token();
    auto waiter = std::async(std::launch::async, [&] { return DirLock::Acquire(tmp.path(), w); });
    ASSERT_TRUE(clock.waiting());
    stop.request_stop();
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a stop left it waiting";
    auto r = waiter.get();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), prefix + "; stopped waiting for it");
  }
}

TEST(Store, ConcurrentWritersAndReaders) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          EXPECT_TRUE(s->AddHistory(entry(std::to_string(t * 100 + i))).ok());
          EXPECT_EQ(s->GetSettings().Theme, "dark");
          (void)s->Devices();
        }
      });
    }
  }
  EXPECT_EQ(s->History().size(), 40u);
  EXPECT_EQ(mustOpen(tmp.path())->History().size(), 40u);
}

// Two stores on one directory stand for two processes: neither loses the
// other's changes, and each one sees what the other saved once it changes
// something itself or refreshes.
TEST(Store, ChangesOfAnotherStoreAreNeverLost) {
  TempDir tmp;
  auto a = mustOpen(tmp.path());
  auto b = mustOpen(tmp.path());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(a->UpsertDevice(dev("a" + std::to_string(i), "h")).ok());
    ASSERT_TRUE(b->UpsertDevice(dev("b" + std::to_string(i), "h")).ok());
    ASSERT_TRUE(a->AddHistory(entry("from a")).ok());
    ASSERT_TRUE(b->AddHistory(entry("from b")).ok());
  }
  ASSERT_TRUE(a->UpsertTemplate(tmpl("t", "", {"x"})).ok());
  ASSERT_TRUE(b->SetSettings([](Settings& st) { st.Theme = "nord"; }).ok());
  ASSERT_TRUE(a->SetSettings([](Settings& st) { st.Timestamps = true; }).ok());
  ASSERT_TRUE(b->DeleteDevice("a0").ok());

  auto fresh = mustOpen(tmp.path());
  base::Result<bool> refreshed = a->Refresh();
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().text();
  EXPECT_TRUE(*refreshed) << "b saved last";
  EXPECT_FALSE(*b->Refresh()) << "b's own save is no news to b";
  for (Store* s : {a.get(), b.get(), fresh.get()}) {
    EXPECT_EQ(s->Devices().size(), 9u);
    EXPECT_FALSE(s->FindDevice("a0"));
    EXPECT_TRUE(s->FindDevice("b4"));
    EXPECT_EQ(s->History().size(), 10u);
    EXPECT_EQ(s->Templates().size(), 1u);
    EXPECT_EQ(s->GetSettings().Theme, "nord");
    EXPECT_TRUE(s->GetSettings().Timestamps);
  }
  // Secrets stay plain in memory after a re-read.
  Device secret = dev("s", "h");
  secret.Secret = "pw";
  ASSERT_TRUE(a->UpsertDevice(secret).ok());
  EXPECT_FALSE(b->FindDevice("s")) << "readers do no file I/O";
  ASSERT_TRUE(b->Refresh().ok());
  ASSERT_TRUE(b->FindDevice("s"));
  EXPECT_EQ(b->FindDevice("s")->Secret, "pw");
}

// The shared document a reader draws from: the same object until the
// document changes (here, or in another process once Refresh looked),
// never changed itself, and the generation moves with every change.
TEST(Store, SnapshotIsSharedUntilAChangeAndTheGenerationMovesWithIt) {
  TempDir tmp;
  auto a = mustOpen(tmp.path());
  auto b = mustOpen(tmp.path());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const auto first = a->Snapshot();
  const uint64_t g0 = a->Generation();
  EXPECT_EQ(a->Snapshot(), first) << "no copy without a change";
  EXPECT_EQ(a->Generation(), g0);
  ASSERT_TRUE(a->UpsertDevice(dev("r1", "h")).ok());
  EXPECT_NE(a->Generation(), g0);
  const auto second = a->Snapshot();
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->Devices.empty()) << "a snapshot held is never changed";
  ASSERT_EQ(second->Devices.size(), 1u);
  const uint64_t g1 = a->Generation();
  ASSERT_TRUE(b->UpsertDevice(dev("r2", "h")).ok());
  EXPECT_EQ(a->Generation(), g1) << "another process's change is seen at the next look at the file";
  EXPECT_EQ(a->Snapshot(), second);
  ASSERT_TRUE(a->Refresh().ok());
  EXPECT_EQ(a->Snapshot()->Devices.size(), 2u);
  EXPECT_NE(a->Generation(), g1);
}

// A device, setting or template change shares the history with the
// document before it, entries and all; a change of the history gives the
// new document a list of its own, and the one a reader holds stays as it
// was.
TEST(Store, ChangesBesideTheHistoryShareIt) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(s->AddHistory(entry("cmd" + std::to_string(i), "out")).ok());
  const std::vector<std::function<base::Status()>> beside = {
      [&] { return s->UpsertDevice(dev("sw1", "10.0.0.1")); },
      [&] { return s->DeleteDevice("sw1"); },
      [&] { return s->SetSettings([](Settings& st) { st.Theme = "nord"; }); },
      [&] { return s->UpsertTemplate(tmpl("t", "", {"show run"})); },
      [&] { return s->DeleteTemplate("t"); },
  };
  for (size_t i = 0; i < beside.size(); ++i) {
    const std::shared_ptr<const Data> held = s->Snapshot();
    ASSERT_TRUE(beside[i]().ok()) << i;
    ASSERT_NE(s->Snapshot(), held) << i;
    EXPECT_EQ(&s->Snapshot()->History, &held->History) << i;
  }
  const std::vector<std::function<base::Status()>> ofHistory = {
      [&] { return s->AddHistory(entry("cmd3")); },
      [&] { return s->DeleteHistory(1); },
      [&]() -> base::Status {
        base::Result<bool> found = s->DeleteHistoryMatching(entry("cmd0"));
        if (!found.ok()) return found.error();
        return *found ? base::Status() : base::Error("cmd0 not found");
      },
      [&] { return s->ClearHistory(); },
  };
  for (size_t i = 0; i < ofHistory.size(); ++i) {
    const std::shared_ptr<const Data> held = s->Snapshot();
    const std::vector<HistoryEntry> seen = held->History;
    ASSERT_TRUE(ofHistory[i]().ok()) << i;
    EXPECT_NE(&s->Snapshot()->History, &held->History) << i;
    EXPECT_EQ(held->History, seen) << i;
  }
  EXPECT_TRUE(s->History().empty());
  EXPECT_TRUE(mustOpen(tmp.path())->History().empty());
}

// A file edited by hand into something unreadable while a store is open:
// the accessors keep the last good state, a refresh and a change report
// the error, and nothing is written over the file.
TEST(Store, UnreadableChangeOnDiskIsReportedAndKept) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->UpsertDevice(dev("one", "h")).ok());
  WriteFile(tmp.Path("data.json"), "{ broken");
  base::Result<bool> refreshed = s->Refresh();
  ASSERT_FALSE(refreshed.ok());
  EXPECT_TRUE(refreshed.error().text().starts_with("parse data.json: ")) << refreshed.error().text();
  EXPECT_EQ(s->Devices().size(), 1u);
  base::Status st = s->UpsertDevice(dev("two", "h"));
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().text().starts_with("parse data.json: ")) << st.error().text();
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), "{ broken");
}

// Anything but a regular file of a sane size stops the start with a clear
// error at once (a FIFO used to block it for ever, a link to /dev/zero to
// read until memory ran out), and nothing is rewritten.
TEST(Store, OddDataAndKeyFilesAreRefused) {
  struct Case {
    const char* name;
    const char* file;  // "data.json" or "key"
    std::function<void(const std::string& path)> make;
    std::string error;  // after the path
  };
  auto fifo = [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  auto zero = [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); };
  auto dir = [](const std::string& p) { std::filesystem::create_directory(p); };
  auto big = [](uint64_t n) {
    return [n](const std::string& p) {
      WriteFile(p, "");
      ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(n)), 0);  // sparse
    };
  };
  const std::vector<Case> cases = {
      {"data FIFO", "data.json", fifo, ": not a regular file"},
      {"data link to /dev/zero", "data.json", zero, ": not a regular file"},
      {"data directory", "data.json", dir, ": is a directory"},
      {"data over 64 MiB", "data.json", big((size_t{64} << 20) + 1), ": larger than 64 MiB"},
      // Past what a 32-bit off_t holds: our own error, not the C library's.
      {"data of 5 GiB", "data.json", big(uint64_t{5} << 30), ": larger than 64 MiB"},
      {"key FIFO", "key", fifo, ": not a regular file"},
      {"key link to /dev/zero", "key", zero, ": not a regular file"},
      {"key directory", "key", dir, ": is a directory"},
      {"key over 4 KiB", "key", big(4097), ": larger than 4 KiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string path = tmp.Path(c.file);
    c.make(path);
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    auto s = Store::Open(tmp.path());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), "read " + path + c.error);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_FALSE(Exists(tmp.Path("data.json.tmp")));
    if (std::string(c.file) == "key") {
      EXPECT_FALSE(Exists(tmp.Path("data.json")));
    }
  }

  // A link to a regular file is still read through.
  TempDir tmp;
  WriteFile(tmp.Path("elsewhere.json"), R"({"settings": {"theme": "nord"}})");
  std::filesystem::create_symlink(tmp.Path("elsewhere.json"), tmp.Path("data.json"));
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSettings().Theme, "nord");
}

TEST(Store, DeleteHistoryMatchingFindsTheEntryWherePositionsMoved) {
  TempDir tmp;
  auto ui = mustOpen(tmp.path());
  auto cron = mustOpen(tmp.path());
  ASSERT_NE(ui, nullptr);
  ASSERT_NE(cron, nullptr);
  HistoryEntry e = entry("show run");
  e.Device = "sw1";
  e.Source = "manual";
  e.Time = base::Now();
  ASSERT_TRUE(ui->AddHistory(e).ok());
  ASSERT_TRUE(ui->AddHistory(entry("other")).ok());
  const std::vector<HistoryEntry> shown = ui->History();  // "show run" at index 1
  ASSERT_EQ(shown[1].Command, "show run");

  ASSERT_TRUE(cron->AddHistory(entry("from cron")).ok());  // now at index 2
  base::Result<bool> found = ui->DeleteHistoryMatching(shown[1]);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_TRUE(*found);
  std::vector<std::string> left;
  for (const HistoryEntry& h : mustOpen(tmp.path())->History()) left.push_back(h.Command);
  EXPECT_EQ(left, (std::vector<std::string>{"from cron", "other"}));

  // Gone already: reported, nothing saved.
  const base::Result<FileStamp> before = StatFile(tmp.Path("data.json"));
  base::Result<bool> again = cron->DeleteHistoryMatching(shown[1]);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_TRUE(*StatFile(tmp.Path("data.json")) == *before);
}

// A hand-edited or shared file may hold any time the form allows (the zero
// time of an unset field among them) and keys of other programs holding
// numbers no float reaches: the file still opens, and a save gives every
// time back byte for byte.
TEST(Store, AnyTimeTheFormatAllowsAndUnknownKeysWhateverTheyHold) {
  const std::string times[] = {
      "0001-01-01T00:00:00Z",                 // before the clock's span
      "9999-12-31T23:59:59.999999999-23:59",  // after it
      "2026-12-15T20:11:27+00:00",            // a zero offset not written "Z"
      "2026-12-15T20:11:27.500Z",             // zeros the writer would drop
      "2026-12-15T20:11:27.5Z",               // the writer's own form
  };
  std::string history;
  for (const std::string& t : times) {
    if (!history.empty()) history += ",";
    history += R"({"time": ")" + t + R"(", "command": "c", "weight": 1e400})";
  }
  TempDir tmp;
  auto s = openWith(tmp, R"({"extra": 1e400, "settings": {"later": [-1e999, 12345678901234567890123]},
                             "history": [)" + history + "]}");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->History().size(), 5u);
  EXPECT_EQ(base::FormatRFC3339(s->History()[0].Time), "1677-09-21T00:12:44Z")
      << "held as the nearest instant the clock counts";
  EXPECT_EQ(base::FormatRFC3339(base::ToUTC(s->History()[1].Time)), "2262-04-11T23:47:16Z");
  EXPECT_EQ(s->History()[2].Time.offset_sec, 0);
  EXPECT_EQ(s->History()[4].TimeText, "") << "a time in the writer's form keeps no text";

  ASSERT_TRUE(s->Save().ok());
  const std::string file = ReadFile(tmp.Path("data.json"));
  for (const std::string& t : times) EXPECT_NE(file.find("\"time\": \"" + t + "\",\n"), std::string::npos) << t;
  EXPECT_EQ(file.find("1e"), std::string::npos) << "unknown keys are not written back";
  auto again = mustOpen(tmp.path());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->History(), s->History());

  // A key we read that holds such a number is still refused.
  WriteFile(tmp.Path("data.json"), R"({"settings": {"bufferLines": 1e400}})");
  auto bad = Store::Open(tmp.path());
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().text().starts_with("parse data.json: cannot unmarshal number ")) << bad.error().text();
  EXPECT_TRUE(bad.error().text().ends_with(" into settings.bufferLines of type int")) << bad.error().text();
}

// Entries read from the file are saved from their text, byte for byte,
// until something changes them; their fields are decoded at the first look,
// by any number of readers at once, and a cut by the bound or a refused
// change treats them as it treats any other.
TEST(Store, EntriesReadFromTheFileAreSavedAsTheyWere) {
  TempDir tmp;
  {
    auto s = mustOpen(tmp.path());
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> outputs = {"<tag> & \"q\"\n", "\u2028\x01 \u00e9", "", std::string(3000, 'x')};
    for (size_t i = 0; i < outputs.size(); ++i) {
      HistoryEntry e = entry("cmd" + std::to_string(i), outputs[i]);
      e.ExitCode = static_cast<int>(i);
      e.Time = *base::ParseRFC3339("2026-12-15T20:11:27.5+05:30");
      ASSERT_TRUE(s->AddHistory(e).ok());
    }
  }
  const std::string before = ReadFile(tmp.Path("data.json"));
  const std::string entries = before.substr(before.find("\"history\": [") + 12);
  const size_t bound = before.size() + 600;
  auto opened = Store::Open(tmp.path(), {.maxFileBytes = bound});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Store& s = **opened;
  // Held over the first change, which then builds the next document
  // beside it; the later ones change the document where it lies.
  std::shared_ptr<const Data> read = s.Snapshot();
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NE(entries.find(std::string(read->History.SavedText(i)) + (i < 3 ? ",\n    {" : "\n  ]\n}")),
              std::string::npos)
        << i;
  }

  ASSERT_TRUE(s.AddHistory(entry("new")).ok());
  const std::string after = ReadFile(tmp.Path("data.json"));
  EXPECT_TRUE(after.ends_with(entries)) << after;
  EXPECT_FALSE(s.Snapshot()->History.SavedText(1).empty());
  read.reset();

  {
    std::vector<std::jthread> readers;
    std::vector<std::vector<HistoryEntry>> seen(4);
    for (auto& v : seen) readers.emplace_back([&] { v = *s.HistorySnapshot(); });
    readers.clear();
    auto fresh = mustOpen(tmp.path());
    ASSERT_NE(fresh, nullptr);
    for (const auto& v : seen) EXPECT_EQ(v, fresh->History());
    ASSERT_EQ(seen[0].size(), 5u);
    EXPECT_EQ(seen[0][3].Output, "\u2028\x01 \u00e9");
    EXPECT_EQ(seen[0][1].ExitCode, 3);
  }

  // Past the bound the oldest go, in the file and in memory alike.
  const std::vector<HistoryEntry> was = s.History();
  ASSERT_TRUE(s.AddHistory(entry("big", std::string(600, 'y'))).ok());
  const std::string cut = ReadFile(tmp.Path("data.json"));
  EXPECT_LE(cut.size(), bound);
  Data fields = *s.Snapshot();
  (void)fields.History.Edit();
  EXPECT_EQ(cut, EncodeData(fields));
  const std::vector<HistoryEntry> kept = s.History();
  ASSERT_GE(kept.size(), 2u);
  ASSERT_LT(kept.size(), was.size() + 1);
  EXPECT_EQ(kept.front().Command, "big");
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i], was[i - 1]) << i;

  Device big = dev("big", "10.0.0.1");
  big.Notes = std::string(bound, 'n');
  EXPECT_FALSE(s.UpsertDevice(big).ok());
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), cut);
  EXPECT_EQ(s.History(), kept);
  ASSERT_TRUE(s.DeleteHistory(1).ok());
  fields = *s.Snapshot();
  (void)fields.History.Edit();
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), EncodeData(fields));
}

// A history read from the file stays there: the file is read through in
// pieces, so entries fall across the pieces' ends and one is longer than
// a piece, and a save copies the entries from the file it read, byte for
// byte, also after another store replaced that file meanwhile. A file
// written to in place since it was read no longer vouches for its texts.
TEST(Store, AHistoryReadFromTheFileIsCopiedFromItWhereItLies) {
  TempDir tmp;
  Data d;
  d.HistorySet = true;
  for (int i = 0; i < 60; ++i) {
    HistoryEntry e = entry("cmd" + std::to_string(i), std::string(7000 + 131 * i, i % 3 == 0 ? '<' : 'x') + "\"\n");
    e.Time.unix_nanos = (1'800'000'000LL + i) * 1'000'000'000LL;
    d.History.push_back(e);
  }
  // Escaped six bytes a byte: far longer than a piece of the read.
  d.History.push_back(entry("long", std::string(100'000, '&')));
  d.Settings.MaxHistory = 1000;
  WriteFile(tmp.Path("data.json"), EncodeData(d));
  ASSERT_GT(ReadFile(tmp.Path("data.json")).size(), size_t{1} << 20);
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  {
    const std::shared_ptr<const Data> read = s->Snapshot();
    for (size_t i = 0; i < read->History.size(); ++i) EXPECT_GE(read->History.SavedPiece(i).fd, 0) << i;
    EXPECT_EQ(read->History, d.History.get());
  }
  auto other = mustOpen(tmp.path());
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(s->AddHistory(entry("one")).ok());
  ASSERT_TRUE(other->AddHistory(entry("two")).ok());
  ASSERT_TRUE(s->AddHistory(entry("three")).ok());
  Data fields = *s->Snapshot();
  (void)fields.History.Edit();
  ASSERT_EQ(fields.History.size(), d.History.size() + 3);
  EXPECT_EQ(fields.History[0].Command, "three");
  EXPECT_EQ(fields.History[1].Command, "two");
  EXPECT_EQ(fields.History[2].Command, "one");
  for (size_t i = 0; i < d.History.size(); ++i) EXPECT_EQ(fields.History[i + 3], d.History[i]) << i;
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), EncodeData(fields));

  const std::shared_ptr<const Data> held = s->Snapshot();
  EXPECT_TRUE(held->History.TextsUnchanged());
  auto fresh = mustOpen(tmp.path());
  ASSERT_NE(fresh, nullptr);
  const std::shared_ptr<const Data> read = fresh->Snapshot();
  EXPECT_TRUE(read->History.TextsUnchanged());
  {
    base::UniqueFd fd(::open(tmp.Path("data.json").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::pwrite(fd.get(), "y", 1, 4000), 1);
  }
  EXPECT_FALSE(read->History.TextsUnchanged());
  EXPECT_TRUE(held->History.TextsUnchanged()) << "the file its texts lie in was replaced, not written to";
}

// Texts of entries kept as read go out in several batches, and the bound
// still cuts the history between the right two entries batches after the
// first.
TEST(Store, EntriesReadFromTheFileAreSavedAsTheyWereInBatches) {
  constexpr size_t kBound = 3 * kEncodePiece + kEncodePiece / 2;
  TempDir tmp;
  auto output = [](int i) { return std::string(7000, i % 2 == 0 ? 'x' : '<'); };
  {
    auto opened = Store::Open(tmp.path(), {.maxFileBytes = kBound});
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    ASSERT_TRUE((*opened)->SetSettings([](Settings& st) { st.MaxHistory = 1000; }).ok());
    for (int i = 0; i < 40; ++i) ASSERT_TRUE((*opened)->AddHistory(entry("cmd" + std::to_string(i), output(i))).ok());
  }
  auto opened = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Store& s = **opened;
  for (int i = 40; i < 43; ++i) ASSERT_TRUE(s.AddHistory(entry("cmd" + std::to_string(i), output(i))).ok()) << i;
  const std::string text = ReadFile(tmp.Path("data.json"));
  EXPECT_GT(text.size(), 2 * kEncodePiece);
  EXPECT_LE(text.size(), kBound);
  Data fields = *s.Snapshot();
  EXPECT_FALSE(fields.History.SavedText(fields.History.size() - 1).empty());
  (void)fields.History.Edit();
  EXPECT_EQ(text, EncodeData(fields));
  ASSERT_LT(fields.History.size(), 43u);
  const int next = 42 - static_cast<int>(fields.History.size());
  fields.History.push_back(entry("cmd" + std::to_string(next), output(next)));
  EXPECT_GT(EncodeData(fields).size(), kBound);
  auto again = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ((*again)->History(), s.History());
}

// An entry laid out as the writer lays it out but holding what the reader
// refuses stops the start with the same error as ever, and the file stays.
TEST(Store, BadEntriesInTheWritersLayoutStopOpenAndAreKept) {
  TempDir tmp;
  {
    auto s = mustOpen(tmp.path());
    ASSERT_NE(s, nullptr);
    HistoryEntry e = entry("cmd", "out");
    e.ExitCode = 7;
    e.Time = *base::ParseRFC3339("2026-01-02T03:04:05Z");
    ASSERT_TRUE(s->AddHistory(e).ok());
  }
  const std::string good = ReadFile(tmp.Path("data.json"));
  struct Case {
    std::string from, to, error;
  };
  const std::vector<Case> cases = {
      {"2026-01-02T03:04:05Z", "yesterday", "history[0].time: "},
      {"\"durationMs\": 0", "\"durationMs\": \"0\"", "cannot unmarshal string into history[0].durationMs of type int64"},
      {"\"exitCode\": 7", "\"exitCode\": 2147483648",
       "cannot unmarshal number 2147483648 into history[0].exitCode of type int"},
      {"\"out\"", "\"o\tut\"", "invalid character '\\t' in string literal"},
      {"\"out\"\n    }", "\"out\"\n    ", "invalid character ']' after object key:value pair"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    text.replace(at, c.from.size(), c.to);
    WriteFile(tmp.Path("data.json"), text);
    auto s = Store::Open(tmp.path());
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_TRUE(s.error().text().starts_with("parse data.json: ")) << s.error().text();
    EXPECT_NE(s.error().text().find(c.error), std::string::npos) << s.error().text();
    EXPECT_EQ(ReadFile(tmp.Path("data.json")), text);
    EXPECT_FALSE(Exists(tmp.Path("data.json.tmp")));
  }
}

// The reader takes files up to a bound; a change must not write one past it,
// or every later start would fail.
TEST(Store, NoChangeWritesAFileLargerThanTheReaderTakes) {
  constexpr size_t kBound = 16 << 10;
  TempDir tmp;
  auto opened = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Store& s = **opened;

  // History that would cross the bound goes, oldest first, in the file and
  // in memory alike; what is written is the document as it stays. Half of
  // the entries come while a reader holds the document, which stays as it
  // was for that reader.
  std::shared_ptr<const Data> held;
  std::vector<HistoryEntry> seen;
  for (int i = 0; i < 12; ++i) {
    if (i == 6) {
      held = s.Snapshot();
      seen = held->History;
    }
    ASSERT_TRUE(s.AddHistory(entry("cmd" + std::to_string(i), std::string(500, '<'))).ok()) << i;
  }
  EXPECT_EQ(held->History, seen);
  const std::string trimmed = ReadFile(tmp.Path("data.json"));
  EXPECT_LE(trimmed.size(), kBound);
  const std::vector<HistoryEntry> kept = s.History();
  ASSERT_GE(kept.size(), 1u);
  ASSERT_LT(kept.size(), 12u);
  EXPECT_EQ(kept.front().Command, "cmd11");
  EXPECT_EQ(kept.back().Command, "cmd" + std::to_string(12 - kept.size()));
  EXPECT_EQ(trimmed, EncodeData(*s.Snapshot()));
  auto again = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ((*again)->History(), kept);

  // A change too large without any history is refused whole: the file is
  // left as it was and the memory too.
  Device big = dev("big", "10.0.0.1");
  big.Notes = std::string(kBound, 'n');
  const base::Status st = s.UpsertDevice(big);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "save " + tmp.Path("data.json") +
                                   ": the change would make it larger than 16384 bytes, the most that can be read "
                                   "back; nothing was changed");
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), trimmed);
  EXPECT_FALSE(Exists(tmp.Path("data.json.tmp")));
  EXPECT_TRUE(s.Devices().empty());
  EXPECT_EQ(s.History(), kept);
}

// The writer sends the file's text on in pieces: a file of several is the
// document byte for byte, and the bound still cuts the history between the
// right two entries when the cut falls pieces after the first. The later
// half of the entries come while a reader holds the document, so both ways
// of adding one write such files.
TEST(Store, AFileWrittenInPiecesIsTheDocumentByteForByte) {
  constexpr size_t kBound = 3 * kEncodePiece + kEncodePiece / 2;
  TempDir tmp;
  auto opened = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  Store& s = **opened;
  ASSERT_TRUE(s.SetSettings([](Settings& st) { st.MaxHistory = 1000; }).ok());
  // Every other output is written six bytes for one ("<"), so that the
  // text's size and the memory's differ.
  auto output = [](int i) { return std::string(7000, i % 2 == 0 ? 'x' : '<'); };
  std::shared_ptr<const Data> held;
  for (int i = 0; i < 60; ++i) {
    if (i == 30) held = s.Snapshot();
    ASSERT_TRUE(s.AddHistory(entry("cmd" + std::to_string(i), output(i))).ok()) << i;
  }
  const std::string text = ReadFile(tmp.Path("data.json"));
  const std::shared_ptr<const Data> now = s.Snapshot();
  EXPECT_GT(text.size(), 2 * kEncodePiece);
  EXPECT_LE(text.size(), kBound);
  EXPECT_EQ(text, EncodeData(*now));
  ASSERT_LT(now->History.size(), 60u);
  EXPECT_EQ(now->History.front().Command, "cmd59");
  // The newest entry left out would not have fitted.
  const int next = 59 - static_cast<int>(now->History.size());
  Data more = *now;
  more.History.push_back(entry("cmd" + std::to_string(next), output(next)));
  EXPECT_GT(EncodeData(more).size(), kBound);
  auto again = Store::Open(tmp.path(), {.maxFileBytes = kBound});
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ((*again)->History(), now->History);
}

// The real bound, end to end through a reopen: notes the writer escapes six
// bytes for one would make a file past 64 MiB.
TEST(Store, TheReadersOwnBoundHolds) {
  TempDir tmp;
  auto s = mustOpen(tmp.path());
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->UpsertDevice(dev("small", "10.0.0.2")).ok());
  const std::string before = ReadFile(tmp.Path("data.json"));
  Device big = dev("big", "10.0.0.1");
  big.Notes = std::string(size_t{11} << 20, '\x01');
  const base::Status st = s->UpsertDevice(big);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("larger than 64 MiB"), std::string::npos) << st.error().text();
  EXPECT_EQ(ReadFile(tmp.Path("data.json")), before);
  auto again = mustOpen(tmp.path());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Devices().size(), 1u);
}

TEST(Device, AddrAndDefaultPorts) {
  struct Case {
    Device d;
    std::string addr;
  };
  const Case cases[] = {
      {dev("", "h", 0, "rlogin"), "h:513"},
      {dev("", "h", 0, "RAW"), "h:22"},
      {dev("", "h", 0, "raw"), "h:23"},
      {dev("", "h", 0, "telnet"), "h:23"},
      {dev("", "h", 0, ""), "h:22"},
      {dev("", "h", 2222, "telnet"), "h:2222"},
      {dev("", "::1", 0, "ssh"), "[::1]:22"},
      {dev("", "[fe80::1]", 8022), "[fe80::1]:8022"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.d.Addr(), c.addr);
  EXPECT_EQ(Masked(""), "—");
  EXPECT_EQ(Masked("x"), "••••••••");
  EXPECT_EQ(Masked(std::string(40, 'p')), "••••••••");
}

// The stored words are exact: another letter case or a space around one
// names no protocol, and the error quotes the word as it was.
TEST(Device, ProtocolWords) {
  struct Case {
    std::string word;
    std::optional<Proto> proto;
    std::string err;
  };
  const Case cases[] = {
      {"", Proto::SSH, ""},
      {"ssh", Proto::SSH, ""},
      {"telnet", Proto::Telnet, ""},
      {"rlogin", Proto::Rlogin, ""},
      {"raw", Proto::Raw, ""},
      {"SSH", std::nullopt, R"(unsupported protocol "SSH")"},
      {" ssh", std::nullopt, R"(unsupported protocol " ssh")"},
      {"Telnet", std::nullopt, R"(unsupported protocol "Telnet")"},
      {"raw\n", std::nullopt, R"(unsupported protocol "raw\n")"},
  };
  for (const Case& c : cases) {
    const base::Result<Proto> p = ParseProto(c.word);
    EXPECT_EQ(IsSSH(c.word), c.proto == Proto::SSH) << c.word;
    if (c.proto) {
      ASSERT_TRUE(p.ok()) << c.word;
      EXPECT_EQ(*p, *c.proto) << c.word;
    } else {
      ASSERT_FALSE(p.ok()) << c.word;
      EXPECT_EQ(p.error().text(), c.err);
    }
  }
}

}  // namespace
}  // namespace trel::config
