#include "sysinfo/privilege.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "sysinfo/defaults.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

bool rejectedPassword(std::string_view output) {
  std::string low = base::ToLowerASCII(output);
  return low.find("incorrect password") != std::string::npos || low.find("sorry, try again") != std::string::npos;
}

// Ends the lines that precede a privileged command's own input.
constexpr std::string_view kInputMark = "--trel-input--";

// What every attempt of one privileged run sends: the command as it runs
// as root, quoted for "sh -c", and the standard input that goes with it.
struct privilegedCommand {
  std::string inner;
  std::string quoted;
  std::string feed;  // the mark line and the command's input; empty without input
};

// A command with input of its own first skips everything up to the mark
// line: whether sudo took the password line or not (root, passwordless
// sudo, a rule without a password for sh), the command reads only its input.
privilegedCommand prepare(const std::string& command, std::string_view input) {
  if (input.empty()) return {command, shellQuote(command), ""};
  std::string inner = "while IFS= read -r l && [ \"$l\" != '" + std::string(kInputMark) + "' ]; do :; done; " + command;
  std::string quoted = shellQuote(inner);
  return {std::move(inner), std::move(quoted), std::string(kInputMark) + "\n" + std::string(input)};
}

// The run with a stored password. sudo passes its standard input on to the
// command, so the password line is given only where sudo asks for it: a
// root host runs the command itself, a host where sudo needs no password
// gets "sudo -n"; a command without input of its own then reads /dev/null.
// With input, the stored password is checked on its own first, so that a
// wrong one never makes sudo try the input lines as further passwords.
std::string withPasswordScript(const privilegedCommand& c) {
  const bool input = !c.feed.empty();
  const std::string own = input ? "" : " </dev/null";
  std::string script = "if [ \"$(id -u)\" = 0 ]; then exec sh -c " + c.quoted + own + "; fi; " +
                       "if sudo -n true </dev/null >/dev/null 2>&1; then exec sudo -n sh -c " + c.quoted + own +
                       "; fi; ";
  if (!input) return script + "exec sudo -S -p '' sh -c " + c.quoted;
  return script + "IFS= read -r pw; printf '%s\\n' \"$pw\" | sudo -S -p '' -v || exit 1; " +
         "{ printf '%s\\n' \"$pw\"; cat; } | sudo -S -p '' sh -c " + c.quoted;
}

bool canceled(const Result& r) { return r.Err && r.Err->Is(base::ErrorKind::kCanceled); }

ActionResult runPrivileged(const Target& target, const std::string& command, std::string_view input,
                           const std::string& sudo_password, std::chrono::nanoseconds timeout,
                           const std::stop_token& stop) {
  const privilegedCommand c = prepare(command, input);
  ActionResult out;
  if (!sudo_password.empty()) {
    out.Res = Run(target, withPasswordScript(c), sudo_password + "\n" + c.feed, timeout, stop);
    if (out.Res.OK()) return out;
    if (!canceled(out.Res) && rejectedPassword(out.Res.Output)) {
      out.Err = base::Error("sudo rejected the stored password");
      out.Reason = ActionReason::kPasswordRejected;
    } else {
      out.Err = out.Res.Err;
    }
    return out;
  }
  out.Res = Run(target, "sudo -n sh -c " + c.quoted, c.feed, timeout, stop);
  if (out.Res.OK()) return out;
  if (!canceled(out.Res)) out.Res = Run(target, c.inner, c.feed, timeout, stop);
  if (canceled(out.Res)) {
    out.Err = out.Res.Err;
  } else if (!out.Res.OK()) {
    out.Err = base::Error("not permitted (no passwordless sudo)");
    out.Reason = ActionReason::kNoPrivilege;
  }
  return out;
}

}  // namespace

std::string firstLines(std::string_view text, int n) {
  std::string_view t = base::TrimSpace(text);
  std::string out;
  int taken = 0;
  while (taken < n) {
    size_t nl = t.find('\n');
    if (taken > 0) out += " / ";
    out.append(t.substr(0, nl));
    ++taken;
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return out;
}

ActionResult RunPrivileged(const Target& target, const std::string& command, const std::string& sudo_password,
                           std::chrono::nanoseconds timeout, std::stop_token stop) {
  return runPrivileged(target, command, "", sudo_password, timeout, stop);
}

ActionResult RunPrivilegedWithInput(const Target& target, const std::string& command, const std::string& input,
                                    const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                    std::stop_token stop) {
  return runPrivileged(target, command, input, sudo_password, timeout, stop);
}

PrivilegeCheck CheckPrivilege(const Target& target, const std::string& sudo_password,
                              std::chrono::nanoseconds timeout, std::stop_token stop) {
  timeout = OrDefault(timeout, kPrivilegeCheckTimeout);
  Result id = Run(target, "id -u", "", timeout, stop);
  if (base::TrimSpace(id.Output) == "0") return {"root", true, "Tessarn runs as root"};
  if (!sudo_password.empty()) {
    Result r = Run(target, "sudo -S -p '' true", sudo_password + "\n", timeout, stop);
    if (r.OK()) return {"stored password", true, "the stored sudo password works"};
    if (rejectedPassword(r.Output)) {
      return {"stored password", false, "sudo rejected the stored password — set it again in Settings",
              ActionReason::kPasswordRejected};
    }
    return {"stored password", false, "sudo refused: " + firstLines(r.Output, 1)};
  }
  Result r = Run(target, "sudo -n true", "", timeout, stop);
  if (!r.OK()) {
    return {"none", false, "no sudo: store the password in Settings, or add a NOPASSWD rule for shutdown/systemctl",
            ActionReason::kNoPrivilege};
  }
  return {"passwordless sudo", true, "passwordless sudo works"};
}

}  // namespace trel::sysinfo
