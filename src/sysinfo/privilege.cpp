#include "sysinfo/privilege.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace trel::sysinfo {
namespace {

using namespace std::chrono_literals;

bool rejectedPassword(std::string_view output) {
  std::string low = base::ToLowerASCII(output);
  return low.find("incorrect password") != std::string::npos || low.find("sorry, try again") != std::string::npos;
}

// The run with a stored password. sudo passes its standard input on to the
// command, so the password line is given only where sudo asks for it: a
// root host runs the command itself, a host where sudo needs no password
// gets "sudo -n", and in both cases the command reads /dev/null.
std::string withPasswordScript(const std::string& command) {
  const std::string q = shellQuote(command);
  return fmt::format(
      "if [ \"$(id -u)\" = 0 ]; then exec sh -c {0} </dev/null; fi; "
      "if sudo -n true </dev/null >/dev/null 2>&1; then exec sudo -n sh -c {0} </dev/null; fi; "
      "exec sudo -S -p '' sh -c {0}",
      q);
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
                           std::chrono::nanoseconds timeout) {
  ActionResult out;
  if (!sudo_password.empty()) {
    out.Res = Run(target, withPasswordScript(command), sudo_password + "\n", timeout);
    if (out.Res.OK()) return out;
    if (rejectedPassword(out.Res.Output)) out.Err = base::Error("sudo rejected the stored password");
    else out.Err = out.Res.Err;
    return out;
  }
  out.Res = Run(target, "sudo -n sh -c " + shellQuote(command), "", timeout);
  if (out.Res.OK()) return out;
  out.Res = Run(target, command, "", timeout);
  if (!out.Res.OK()) out.Err = base::Error("not permitted (no passwordless sudo)");
  return out;
}

PrivilegeCheck CheckPrivilege(const Target& target, const std::string& sudo_password,
                              std::chrono::nanoseconds timeout) {
  if (timeout <= 0ns) timeout = 10s;
  Result id = Run(target, "id -u", "", timeout);
  if (base::TrimSpace(id.Output) == "0") return {"root", true, "Tessarn runs as root"};
  if (!sudo_password.empty()) {
    Result r = Run(target, "sudo -S -p '' true", sudo_password + "\n", timeout);
    if (r.OK()) return {"stored password", true, "the stored sudo password works"};
    if (rejectedPassword(r.Output)) {
      return {"stored password", false, "sudo rejected the stored password — set it again in Settings"};
    }
    return {"stored password", false, "sudo refused: " + firstLines(r.Output, 1)};
  }
  Result r = Run(target, "sudo -n true", "", timeout);
  if (!r.OK()) {
    return {"none", false, "no sudo: store the password in Settings, or add a NOPASSWD rule for shutdown/systemctl"};
  }
  return {"passwordless sudo", true, "passwordless sudo works"};
}

}  // namespace trel::sysinfo
