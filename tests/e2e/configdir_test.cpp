// The configuration directory as the real binary meets it when someone else
// has been at it: files planted by another user, a FIFO in the temporary
// file's place, another process stopped while it holds the directory's lock,
// and a directory named relative to where the program was started.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/base64.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "support/wait.hpp"

namespace trel::testing {
namespace {

using namespace std::chrono_literals;

// Nobody on a test machine: what a file planted by another user looks like.
constexpr uid_t kOther = 65534;

struct FileFacts {
  bool exists = false;
  uid_t uid = 0;
  unsigned mode = 0;
};

FileFacts facts(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, st.st_uid, static_cast<unsigned>(st.st_mode & 07777)};
}

void plant(const std::string& path, const std::string& content, unsigned mode, uid_t owner) {
  ASSERT_TRUE(WriteFile(path, content, mode));
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class ConfigDir : public ::testing::Test {
 protected:
  std::string conf() const { return tmp_.Path("conf"); }
  ProcessResult trel(std::vector<std::string> args, std::chrono::milliseconds timeout = 2min,
                     const std::string& cwd = "") {
    ProcessOptions o;
    o.env = {{"HOME", tmp_.Path("home")}, {"PW", "s3cret"}};
    o.unset = {"TESSARN_TREL_HOME", "XDG_CONFIG_HOME"};
    o.timeout = timeout;
    o.cwd = cwd;
    if (std::find(args.begin(), args.end(), "-c") == args.end()) {
      args.insert(args.begin(), {"-c", conf()});
    }
    return RunProcess(args, o);
  }
  ProcessResult add(const std::string& name) {
    return trel({"devices", "add", "--name", name, "--host", "h", "--user", "u", "--password-env", "PW"});
  }
  std::string data() const { return tmp_.Read("conf/data.json").value_or(""); }

  TempDir tmp_{"trel-confdir"};
};

const std::string kPlantedKey = config::EncodeBase64(std::vector<uint8_t>(32, 7));

// A directory or key file someone else could have written is refused before
// anything is read or sealed with it, naming the path and the fix; nothing
// in the directory changes.
TEST_F(ConfigDir, ADirectoryOrKeyOthersCouldHavePlantedIsRefused) {
  const std::string dir = conf();
  const std::string key = conf() + "/key";
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string err;
  } cases[] = {
      {"another user's open directory with a planted key and temporary file",
       [&] {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         plant(key, kPlantedKey, 0666, kOther);
         plant(dir + "/data.json.tmp", "", 0666, kOther);
         ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
         ASSERT_EQ(::chown(dir.c_str(), kOther, kOther), 0);
       },
       "error: config dir " + dir +
           " belongs to uid 65534, not to this user (uid 0): use a directory of your own (-c DIR or "
           "TESSARN_TREL_HOME), or chown 0 " + dir + " if it is yours\n"},
      {"our directory that others can write",
       [&] {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
       },
       "error: config dir " + dir + " is writable by group or others (mode 0777): make it private with chmod 700 " +
           dir + "\n"},
      {"a key of another user's in our directory",
       [&] {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         plant(key, kPlantedKey, 0600, kOther);
       },
       "error: key file " + key +
           " belongs to uid 65534, not to this user (uid 0), so others may know the key: remove it and enter the "
           "passwords again, or chown 0 " + key + " if it is yours\n"},
      {"a key others can write",
       [&] {
         ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
         plant(key, kPlantedKey, 0622, 0);
       },
       "error: key file " + key +
           " is writable by group or others (mode 0622), so others may know the key: remove it and enter the "
           "passwords again, or chmod 600 " + key + " if nobody changed it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    c.setup();
    if (::testing::Test::HasFatalFailure()) return;
    const FileFacts keyBefore = facts(key);
    const std::optional<std::string> keyText = tmp_.Read("conf/key");
    const ProcessResult r = add("box");
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(facts(dir + "/data.json").exists) << "nothing is saved there";
    EXPECT_EQ(tmp_.Read("conf/key"), keyText) << "no key is made or changed there";
    EXPECT_EQ(facts(key).mode, keyBefore.mode);
  }

  // A key of ours that others can only read is used, and made private again.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  plant(key, kPlantedKey, 0644, 0);
  const ProcessResult r = add("box");
  EXPECT_EQ(r.status, 0) << r.Describe();
  EXPECT_EQ(facts(key).mode, 0600u);
}

// The temporary file of a save is made new: a FIFO in its place used to hold
// every save for ever, and another user's file was written through and
// renamed, so that the data file became theirs. Both are refused now, at
// once, and the data file stays as it was.
TEST_F(ConfigDir, TheTemporaryFileIsMadeAfresh) {
  ASSERT_EQ(add("first").status, 0);
  const std::string tmp = conf() + "/data.json.tmp";
  const struct {
    const char* name;
    std::function<void()> setup;
    std::string err;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(tmp.c_str(), 0600), 0); },
       "error: open " + tmp + ": not a regular file\n"},
      {"another user's file", [&] { plant(tmp, "", 0666, kOther); },
       "error: " + tmp + " belongs to uid 65534, not to this user (uid 0): remove it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = data();
    c.setup();
    if (::testing::Test::HasFatalFailure()) return;
    const ProcessResult r = add("second");
    EXPECT_FALSE(r.timed_out) << "the save waited on the FIFO until the harness killed it";
    EXPECT_EQ(r.status, 1) << r.Describe();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(data(), before);
    EXPECT_EQ(facts(conf() + "/data.json").uid, 0u);
    EXPECT_TRUE(facts(tmp).exists) << "what was planted is left for its owner";
    ASSERT_EQ(::unlink(tmp.c_str()), 0);
  }
}

// Another process holding the directory's lock, as a save stopped with
// SIGSTOP does: `flock DIR sleep`, then stopped.
class StoppedHolder {
 public:
  explicit StoppedHolder(const std::string& dir) : flock_({dir, "sleep", "600"}, {.program = "flock"}) {
    if (flock_.pid() <= 0) return;
    // Held once our own try finds it taken.
    ok_ = waitUntil([&] {
      const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool taken = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      if (fd >= 0) ::close(fd);
      return taken;
    }, 60s);
    ok_ = ok_ && ::kill(flock_.pid(), SIGSTOP) == 0;
  }
  bool ok() const { return ok_; }
  pid_t pid() const { return flock_.pid(); }

 private:
  // Its group, the sleep with it, is killed when the test lets it go.
  StreamedProcess flock_;
  bool ok_ = false;
};

// A stopped holder of the lock used to hang every other instance, `version`
// included. Commands that only read go ahead without the lock; a change
// waits the lock's few seconds and then fails naming the holder. The bounds
// here are far beyond that wait and far short of for ever.
TEST_F(ConfigDir, AStoppedHolderOfTheLockHoldsUpChangesForAWhileAndReadersNotAtAll) {
  ASSERT_EQ(add("first").status, 0);
  StoppedHolder holder(conf());
  ASSERT_TRUE(holder.ok());

  for (const std::vector<std::string>& words : {std::vector<std::string>{"version"}, {"devices", "list"}}) {
    const ProcessResult r = trel(words);
    EXPECT_FALSE(r.timed_out) << words[0] << " waited for the lock";
    EXPECT_EQ(r.status, 0) << r.Describe();
  }
  const ProcessResult r = trel({"devices", "add", "--name", "second", "--host", "h"}, 120s);
  EXPECT_FALSE(r.timed_out) << "the change waited for the lock for ever";
  EXPECT_EQ(r.status, 1) << r.Describe();
  EXPECT_EQ(r.err, "error: lock " + conf() + ": held by pid " + std::to_string(holder.pid()) +
                       " (flock) for more than 10s; try again once it has let go\n");
  EXPECT_EQ(data().find("second"), std::string::npos);
}

// "-c cfg-t" used to store "cfg-t/logs", so a run from elsewhere wrote its
// logs somewhere else. The default is stored absolute, and the relative form
// an earlier run stored is mended at the next save.
TEST_F(ConfigDir, ARelativeDirectoryStoresAnAbsoluteLogDirectory) {
  const std::string abs = "\"logDir\": \"" + tmp_.Path("cfg-t/logs") + "\"";
  const std::vector<std::string> words = {"-c", "cfg-t", "devices", "add", "--name", "a", "--host", "h"};
  ProcessResult r = trel(words, 60s, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.Describe();
  std::string text = tmp_.Read("cfg-t/data.json").value_or("");
  EXPECT_NE(text.find(abs), std::string::npos) << text;

  text.replace(text.find(abs), abs.size(), "\"logDir\": \"cfg-t/logs\"");
  ASSERT_TRUE(tmp_.Write("cfg-t/data.json", text, 0600));
  r = trel(words, 60s, tmp_.path());
  ASSERT_EQ(r.status, 0) << r.Describe();
  text = tmp_.Read("cfg-t/data.json").value_or("");
  EXPECT_NE(text.find(abs), std::string::npos) << text;
}

}  // namespace
}  // namespace trel::testing
