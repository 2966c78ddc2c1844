#include "cli/startup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "base/quote.hpp"
#include "cli/output.hpp"
#include "cli/usage.hpp"
#include "config/store.hpp"
#include "sshx/ssh.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "root/run.hpp"

namespace trel::cli {

namespace {

struct CommandEntry {
  std::string_view word;
  CommandFn fn;
};

constexpr std::array<CommandEntry, 35> kCommands = {{
    {"devices", CmdDevices},   {"device", CmdDevices},
    {"template", CmdTemplate}, {"templates", CmdTemplate},
    {"history", CmdHistory},   {"log", CmdHistory},
    {"exec", CmdExec},         {"run", CmdExec},
    {"test", CmdTest},
    {"status", CmdStatus},     {"monitor", CmdStatus},     {"sysinfo", CmdStatus},
    {"power", CmdPower},
    {"services", CmdServices}, {"service", CmdServices},
    {"tools", CmdTools},       {"tool", CmdTools},
    {"net", CmdNet},           {"network", CmdNet},        {"wifi", CmdNet},       {"wi-fi", CmdNet},
    {"doctor", CmdDoctor},     {"check", CmdDoctor},       {"diag", CmdDoctor},
    {"frame", CmdFrame},
    {"bench", CmdBench},       {"perf", CmdBench},
    {"selftest", CmdSelfTest}, {"self-test", CmdSelfTest},
    {"version", CmdVersion},   {"-v", CmdVersion},         {"--version", CmdVersion},
    {"help", CmdHelp},         {"-h", CmdHelp},            {"--help", CmdHelp},
}};

// A standard descriptor we were started without is held by /dev/null, so
// the next file we open (the data file's temporary, the key) cannot take
// its number and receive our output. Read-only: writes to it still fail as
// they would on the closed descriptor.
void keepStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    } else {
      fcntl(fd, F_SETFD, 0);
    }
  }
}

// Writes to a closed pipe must fail with EPIPE, not kill the process.
void ignoreSigpipe() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

// Flag, then TESSARN_TREL_ICONS, then the setting; the first two pin the set.
void chooseGlyphs(const GlobalFlags& flags, const config::Settings& settings) {
  if (!flags.Icons.empty()) {
    style::ForceGlyphs(flags.Icons);
    return;
  }
  style::ApplyGlyphSetting(settings.Icons);
  const char* env = std::getenv("TESSARN_TREL_ICONS");
  if (env != nullptr && *env != '\0') style::ForceGlyphs(env);
}

int start(const Words& args, Io& io) {
  auto flags = splitGlobalFlags(args);
  if (!flags.ok()) return Fail(io, flags.error());

  // Opened before the command word is looked at: even help and version
  // create the configuration directory on first use.
  auto opened = config::Store::Open(flags->ConfigDir);
  if (!opened.ok()) return Fail(io, opened.error());
  // Shared: the interface's jobs hold it while they run.
  std::shared_ptr<config::Store> store = std::move(*opened);

  const config::Settings settings = store->GetSettings();
  chooseGlyphs(*flags, settings);
  style::SetColorMode(flags->Color.empty() ? settings.Color : flags->Color);
  sshx::SetKnownHostsFile(store->Dir() + "/known_hosts");

  const Words& rest = flags->Rest;
  if (rest.empty()) {
    base::Status st = tui::Run(store);
    return st.ok() ? 0 : Fail(io, st.error());
  }
  CommandFn fn = FindCommand(rest.front());
  if (fn == nullptr) {
    PrintErr(io, fmt::format("unknown command {}\n\n", base::Quote(rest.front())));
    usage(io);
    return 2;
  }
  return fn(*store, Words(rest.begin() + 1, rest.end()), io);
}

}  // namespace

CommandFn FindCommand(std::string_view word) {
  for (const auto& c : kCommands) {
    if (c.word == word) return c.fn;
  }
  return nullptr;
}

int Main(int argc, char** argv) {
  keepStandardDescriptors();
  ignoreSigpipe();
  Io io;
  Words args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  int status = 1;
  try {
    status = start(args, io);
  } catch (const std::exception& e) {
    // Our code reports failures as values; this is the last guard against a
    // library exception that slipped through, so it still ends as a failure.
    status = Fail(io, e.what());
  } catch (...) {
    status = Fail(io, "unexpected failure");
  }
  // One place for every command: output that never arrived is a failure.
  status = FinishOutput(io, status);
  std::fflush(io.err);
  return status;
}

}  // namespace trel::cli
