// The Shell screen's own parts: the banner of a fresh local shell, the
// machine's name and description, and ctrl+x handing the whole terminal to
// the user's shell.

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/platform.hpp"
#include "base/text.hpp"
#include "app/context.hpp"
#include "screens/session/session.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"

// Collects what the Shell screen shows about the local machine and hands the terminal to a full
// shell. hostnameOf and describeOS read the system directly, while hostName and osLabel read the
// context's environment, and osLabel falls back to describeOS when that OS text is empty.
// bannerRows builds nine styled lines, all stamped with the context's current time.
// handOverTerminal chooses a shell, copies this process's environment through environ with TERM
// and the handover marker replaced, and returns a foreground command whose end becomes a
// HandoverMsg.
extern char** environ;

namespace trel::screens::session {

using tui::HandoverMsg;
using tui::ToastKind;
using tui::ToastMsg;
using tui::makeMsg;

namespace {

sshx::Style fgStyle(const std::string& fg) {
  sshx::Style st;
  st.Fg = fg;
  return st;
}

sshx::Style boldStyle(const std::string& fg) {
  sshx::Style st = fgStyle(fg);
  st.Bold = true;
  return st;
}

sshx::Line bannerLine(base::Time at, std::string raw, std::vector<sshx::Segment> segs) {
  return sshx::Line{at, std::move(raw), std::move(segs)};
}

// ok tells an unopenable file apart from an empty one; describeOS turns only the first case into
// nullopt.
std::string readFile(const char* path, bool& ok) {
  std::ifstream f(path, std::ios::binary);
  ok = static_cast<bool>(f);
  if (!ok) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// X_OK makes this true only for a path this process may execute.
bool exists(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string homeDir() {
  // HOME wins when set and non-empty, then the password entry; otherwise the result is empty.
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const struct passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

std::string hostnameOf() {
  char buf[256] = {};
  // One byte is kept back so the zeroed buffer stays terminated even if a long name is cut.
  if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "this machine";
  return buf;
}

std::string osDescription(const std::optional<std::string>& osRelease, const std::optional<std::string>& kernel) {
  std::string pretty;
  if (osRelease) {
    const std::string& rel = *osRelease;
    size_t from = 0;
    // The `<=` reads a last line with no newline: for "A=1\nB=2", from goes 0, 4, then 8, past the
    // size, and the loop ends.
    while (from <= rel.size()) {
      size_t nl = rel.find('\n', from);
      if (nl == std::string::npos) nl = rel.size();
      std::string_view line(rel.data() + from, nl - from);
      if (base::HasPrefix(line, "PRETTY_NAME=")) {
        // 12 is the length of "PRETTY_NAME="; every leading and trailing quote is stripped, and a
        // later PRETTY_NAME line replaces an earlier one.
        std::string_view v = line.substr(12);
        while (!v.empty() && v.front() == '"') v.remove_prefix(1);
        while (!v.empty() && v.back() == '"') v.remove_suffix(1);
        pretty = std::string(v);
      }
      from = nl + 1;
    }
  }
  const std::string release = kernel ? std::string(base::TrimSpace(*kernel)) : std::string();
  // PRETTY_NAME="Foo OS" with kernel text "1.2\n" gives "Foo OS, kernel 1.2" once the newline is
  // trimmed.
  if (!pretty.empty() && !release.empty()) return pretty + ", kernel " + release;
  if (!pretty.empty()) return pretty;
  if (!release.empty()) return "Linux " + release;
  return "linux";
}

std::string describeOS() {
  auto read = [](const char* path) -> std::optional<std::string> {
    bool ok = false;
    std::string text = readFile(path, ok);
    if (!ok) return std::nullopt;
    return text;
  };
  return osDescription(read("/etc/os-release"), read("/proc/sys/kernel/osrelease"));
}

std::string hostName(const Context& ctx) { return ctx.environment().HostName; }

std::string osLabel(const Context& ctx) {
  return ctx.environment().OS.empty() ? describeOS() : ctx.environment().OS;
}

std::vector<sshx::Line> bannerRows(const Context& ctx, int width) {
  const ui::Palette& p = ctx.theme().p();
  const base::Time now = ctx.now();
  std::string rule;
  // The rule is width minus 6, held between 4 and 66: width 40 gives 34 dashes, width 8 gives 4.
  for (int i = 0; i < std::clamp(width - 6, 4, 66); ++i) rule += "─";
  const std::string host = ui::oneLine(hostName(ctx));
  sshx::Style title = boldStyle(p.OnPrimary);
  title.Bg = p.Primary;
  const sshx::Style muted = fgStyle(p.Muted), text = fgStyle(p.Text), strong = boldStyle(p.Text),
                    faint = fgStyle(p.Faint), good = fgStyle(p.Good);
  std::vector<sshx::Line> out;
  out.reserve(9);
  out.push_back(bannerLine(now, "", {}));
  out.push_back(bannerLine(now, "Tessarn Trel", {{"Tessarn Trel " + std::string(base::kVersion) + " ", title}}));
  out.push_back(bannerLine(now, rule, {{rule, faint}}));
  out.push_back(bannerLine(now, "local shell on " + host,
                           {{"this is ", muted}, {host, good}, {" — " + osLabel(ctx), text}}));
  out.push_back(bannerLine(now, "commands here run directly on this machine",
                           {{"you are in a real shell: ", muted},
                            {"apt", strong},
                            {", ", muted},
                            {"systemctl", strong},
                            {", ", muted},
                            {"htop", strong},
                            {" and pipes all work", muted}}));
  out.push_back(bannerLine(
      now, "", {{"ctrl+x hands the terminal over to a full screen shell (vim, htop, apt menus)", faint}}));
  out.push_back(bannerLine(now, "", {{"ctrl+d or esc leaves · type a command below and press enter", faint}}));
  out.push_back(bannerLine(now, rule, {{rule, faint}}));
  out.push_back(bannerLine(now, "", {}));
  return out;
}

Cmd handOverTerminal(Context&) {
  std::string shell;
  // SHELL is taken as it is when non-empty; otherwise the first executable of /bin/bash and
  // /bin/sh is used.
  if (const char* s = std::getenv("SHELL"); s != nullptr) shell = s;
  if (shell.empty()) {
    for (const char* c : {"/bin/bash", "/bin/sh"}) {
      if (exists(c)) {
        shell = c;
        break;
      }
    }
  }
  if (shell.empty()) {
    // The failure reaches the user as a toast message delivered through a run command.
    return Cmd::Run([](std::stop_token) { return makeMsg(ToastMsg{"no shell found", ToastKind::Err}); });
  }
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Existing TERM and marker entries are dropped so each occurs once, with the values added
    // below.
    if (base::HasPrefix(kv, "TERM=") || base::HasPrefix(kv, "TESSARN_TREL_HANDOVER=")) continue;
    env.emplace_back(kv);
  }
  env.emplace_back("TERM=xterm-256color");
  env.emplace_back("TESSARN_TREL_HANDOVER=1");
  Cmd::Foreground fg;
  fg.path = shell;
  fg.env = std::move(env);
  // The directory is empty when neither HOME nor the password entry gives one.
  fg.dir = homeDir();
  // An error text becomes an error in the HandoverMsg; success sends it with no error.
  fg.done = [](std::optional<std::string> err) {
    OptErr e;
    if (err) e = base::Error(*err);
    return makeMsg(HandoverMsg{e});
  };
  return Cmd::RunForeground(std::move(fg));
}

}  // namespace trel::screens::session
