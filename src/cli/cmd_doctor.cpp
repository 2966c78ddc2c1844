// doctor: checks the environment the program runs in on this machine and
// reports each check as ok, warn, fail or skip.
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.hpp"
#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/platform.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/doctor.hpp"
#include "cli/output.hpp"
#include "config/store.hpp"
#include "sshx/local.hpp"
#include "sshx/types.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/netreport.hpp"
#include "sysinfo/target.hpp"

namespace trel::cli {

using namespace std::chrono_literals;

// A missing path, or one that is not a directory, fails. Any group or other permission bit gives a
// warning. Example: 0755 leaves 055 set, so it warns, while 0700 is ok.
std::string dirStatus(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "fail";
  if ((st.st_mode & 077) != 0) return "warn";
  return "ok";
}

std::string configDirNote(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return " — cannot be read";
  if ((st.st_mode & 077) == 0) return "";
  std::string perm = "-";
  const char* letters = "rwx";
  // Bits 8 down to 0 take "rwx" by (8 - i) % 3, so 0750 reads "-rwxr-x---". The leading '-' is
  // fixed whatever the file type.
  for (int i = 8; i >= 0; --i) perm.push_back((st.st_mode & (1U << i)) != 0 ? letters[(8 - i) % 3] : '-');
  return " — mode is " + perm + ", prefer 700 (it holds sealed secrets)";
}

// Returns the first non-blank line, trimmed, or "" when there is none. Example: "\n
// /usr/bin/ping\n" gives "/usr/bin/ping".
std::string firstLineOf(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = base::TrimSpace(text.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return "";
}

// nullopt means the shell answered. Any other result is the message to show.
std::optional<std::string> probeLocalShell(const sshx::LocalOptions& opts, std::chrono::nanoseconds wait) {
  base::Result<std::unique_ptr<sshx::Session>> opened = sshx::OpenLocal(opts);
  if (!opened.ok()) return fmt::format("cannot open a local shell: {}", opened.error().text());
  std::unique_ptr<sshx::Session> session = std::move(opened).value();
  // Whatever the outcome, the shell goes away with the probe.
  struct Closer {
    sshx::Session& s;
    // closer is declared after session, so it is destroyed first and Close runs while the session
    // still exists. This happens on every return path.
    ~Closer() { (void)s.Close(); }
  } closer{*session};
  // The quotes keep the marker out of the command's own echo: a terminal
  // that echoes the line back (or cuts that echo in two while the output is
  // busy) can then never pass for a shell that ran it.
  if (base::Status sent = session->Send("echo TESSARN_DOCTOR_\"OK\""); !sent.ok()) {
    return fmt::format("cannot write to the shell: {}", sent.error().text());
  }
  // The deadline is checked after every line, so a shell that floods output
  // cannot hold the probe past it.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  base::Chan<sshx::Line>& lines = session->Lines();
  while (std::chrono::steady_clock::now() < deadline) {
    // An empty receive that is not Drained is taken as the deadline wake-up, and the loop
    // condition then ends the wait. A drained channel means the shell went away.
    std::optional<sshx::Line> line = lines.RecvUntil(deadline);
    if (!line) {
      if (!lines.Drained()) continue;  // woke at the deadline
      if (std::optional<base::Error> err = session->Err()) {
        return fmt::format("the shell closed immediately: {}", err->text());
      }
      return std::string("the shell closed before it answered (is $SHELL valid?)");
    }
    std::string text;
    // The text is taken from the segments, with the raw line used when they are empty.
    for (const sshx::Segment& seg : line->Segs) text += seg.Text;
    if (text.empty()) text = line->Raw;
    // A line that still contains "echo " is treated as the command being shown, not its output,
    // even if the marker appears in it.
    if (text.find("TESSARN_DOCTOR_OK") != std::string::npos && text.find("echo ") == std::string::npos) {
      return std::nullopt;
    }
  }
  return std::string("the shell did not answer within 10s (interactive shell missing?)");
}

namespace {

struct doctorCheck {
  std::string name;
  std::string status;
  std::string detail;
};

// Any status other than ok, skip or warn, including fail, is marked "x".
std::string doctorMark(std::string_view status) {
  if (status == "ok") return "+";
  if (status == "skip") return "-";
  if (status == "warn") return "!";
  return "x";
}

std::string envOrQuestion(const char* name) {
  const char* v = std::getenv(name);
  // An unset or blank variable shows as "?".
  if (v == nullptr || base::TrimSpace(v).empty()) return "?";
  return v;
}

doctorCheck colourCheck(const std::string& setting) {
  const std::string mode = style::CurrentColorMode();
  // Ascii under the auto setting gets its own advice. Otherwise, any reason from ColourReason
  // turns the check into a warning.
  if (mode == "Ascii" && setting == "auto") {
    return {"colour", "warn", "the terminal did not advertise colour — set Colour to 'always' in Settings"};
  }
  const std::string reason = style::ColourReason();
  if (!reason.empty()) return {"colour", "warn", mode + " (setting: " + setting + ") — " + reason};
  return {"colour", "ok", mode + " (setting: " + setting + ")"};
}

doctorCheck networkCheck() {
  // The network check runs against the local target with a 15 second limit. An error fails it, and
  // a missing wifi service only warns.
  const sysinfo::NetReport r = sysinfo::Networking(sysinfo::Target{"local", std::nullopt}, 15s);
  if (r.Err) return {"network", "fail", r.Err->text()};
  std::string detail = r.Backend;
  const auto [wifi, found] = r.WifiIface();
  if (found) {
    const std::string addr = wifi.Address();
    detail += fmt::format(" · {} {} · radio {}", wifi.Name, addr.empty() ? "—" : addr, r.Radio);
  } else {
    detail += " · no wireless interface";
  }
  return {"network", r.HasWifiService() ? "ok" : "warn", detail};
}

doctorCheck toolCheck(const std::string& name, const std::string& command, std::string_view reason) {
  // Any non-blank output counts as the tool being present, and its first line, usually the path
  // from command -v, becomes the detail. The limit is 8 seconds. For ss, either ss or netstat is
  // enough.
  const sysinfo::Result res = sysinfo::Run(sysinfo::Target{"local", std::nullopt}, command, "", 8s);
  if (!base::TrimSpace(res.Output).empty()) return {name, "ok", firstLineOf(res.Output)};
  return {name, "warn", fmt::format("not available — {}", reason)};
}

}  // namespace

int CmdDoctor(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("doctor");
  bool* json = flags.Bool("json", false, "print JSON");
  bool* shell = flags.Bool("shell", true, "open a real local shell as part of the check");
  // A parse that should not continue returns the flag set's own exit status.
  if (const base::FlagSet::Outcome o = flags.Parse(words, io.err); !o.proceed) return o.exit_status;

  const config::Settings settings = store.GetSettings();
  const std::string dir = store.Dir();
  std::vector<doctorCheck> checks;
  checks.push_back({"version", "ok", fmt::format("{} · {}", kDoctorVersion, base::PlatformText())});
  checks.push_back({"config", dirStatus(dir), dir + configDirNote(dir)});
  checks.push_back({"data", "ok",
                    fmt::format("{} device(s), {} template(s), {} history entries", store.Devices().size(),
                                store.Templates().size(), store.History().size())});
  checks.push_back(colourCheck(settings.Color));
  checks.push_back({"tty", "ok", style::TTYPath() + " · " + style::TerminalKind()});
  if (style::ActiveGlyphsName() == "ascii") {
    checks.push_back({"icons", "warn", "ASCII glyphs (safe anywhere) — set --icons unicode for the full set"});
  } else {
    checks.push_back({"icons", "ok", style::ActiveGlyphsName()});
  }
  checks.push_back({"terminal", "ok",
                    fmt::format("TERM={} · LANG={} · {}", envOrQuestion("TERM"), envOrQuestion("LANG"),
                                style::TtyState())});
  if (!settings.SudoSecret.empty()) {
    checks.push_back({"sudo", "ok", "a password is stored (sealed with AES-256-GCM)"});
  } else {
    checks.push_back({"sudo", "warn", "no stored password — power, services and wi-fi changes need NOPASSWD sudo"});
  }
  if (*shell) {
    // The timer starts before the shell opens, and probeLocalShell closes the shell before it
    // returns. The reported time therefore covers opening, answering and closing.
    const auto start = std::chrono::steady_clock::now();
    sshx::LocalOptions opts;
    opts.Cols = 100;
    opts.Rows = 30;
    opts.Title = "doctor";
    if (std::optional<std::string> err = probeLocalShell(opts, 10s)) {
      checks.push_back({"local shell", "fail", *err});
    } else {
      checks.push_back({"local shell", "ok",
                        "opened and answered in " +
                            base::FormatDurationMS(std::chrono::steady_clock::now() - start)});
    }
  } else {
    checks.push_back({"local shell", "skip", "not checked (--shell=false)"});
  }
  checks.push_back(networkCheck());
  checks.push_back(toolCheck("systemctl", "command -v systemctl", "unit control needs systemd"));
  checks.push_back(toolCheck("ping", "command -v ping", "the ping tool uses it"));
  checks.push_back(toolCheck("df", "command -v df", "the storage tool uses it for space"));
  checks.push_back(toolCheck("ss", "command -v ss || command -v netstat", "the listening-ports tool uses it"));
  checks.push_back(toolCheck("vcgencmd", "command -v vcgencmd", "temperature and throttling on a Raspberry Pi"));
  // With no log dir set, the config directory is checked again under this name.
  const std::string log_dir = settings.LogDir.empty() ? dir : settings.LogDir;
  checks.push_back({"log dir", dirStatus(log_dir), log_dir});

  int failed = 0;
  // Only "fail" counts. Warnings and skips leave the exit status at 0.
  for (const doctorCheck& c : checks) failed += c.status == "fail" ? 1 : 0;
  const int status = failed > 0 ? 1 : 0;

  if (*json) {
    base::JsonWriter w;
    w.BeginObject();
    // The JSON holds a "checks" array of name, status and detail objects, followed by the failed
    // count and the version.
    w.Key("checks");
    w.BeginArray();
    for (const doctorCheck& c : checks) {
      w.BeginObject();
      w.Member("name", c.name);
      w.Member("status", c.status);
      w.Member("detail", c.detail);
      w.EndObject();
    }
    w.EndArray();
    w.Member("failed", failed);
    w.Member("version", kDoctorVersion);
    w.EndObject();
    PrintJSON(io, w);
    return FinishOutput(io, status);
  }
  std::string out = fmt::format("tessarn-trel {} — environment check\n\n", kDoctorVersion);
  // Each line is the mark, the name padded to 12 columns, and the detail.
  for (const doctorCheck& c : checks) out += fmt::format("{} {:<12} {}\n", doctorMark(c.status), c.name, c.detail);
  out += "\n";
  if (failed > 0) out += fmt::format("{} check(s) failed — see the lines marked with x\n", failed);
  else out += "no problems found\n";
  // The details quote the tools' own first lines.
  PrintOutside(io, out);
  // The exit status is 1 when any check failed and 0 otherwise, and it is passed through
  // FinishOutput as in the JSON branch.
  return FinishOutput(io, status);
}

}  // namespace trel::cli
