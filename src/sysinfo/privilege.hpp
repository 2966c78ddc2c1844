// Acting as root on the monitored host: commands through sudo with the
// stored password on standard input, or passwordless sudo, or plainly.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// A changing action's outcome: the Result of the attempt that decided, and
// the action's own error (privilege or power), nullopt on success.
struct ActionResult {
  sysinfo::Result Res;
  std::optional<base::Error> Err;
};

// Runs the command as root. With a sudo password: "sudo -S -p '' sh -c CMD"
// with the password and a line feed on standard input ("sudo rejected the
// stored password" when sudo says so); a root host, or one where sudo needs
// no password, runs it without the password. Without a password:
// "sudo -n sh -c CMD", and when that fails the command plainly ("not
// permitted (no passwordless sudo)" when that fails too).
[[nodiscard]] ActionResult RunPrivileged(const Target& target, const std::string& command,
                                         const std::string& sudo_password, std::chrono::nanoseconds timeout);

// How the host can be acted on.
struct PrivilegeCheck {
  std::string Mode;  // "root", "stored password", "passwordless sudo", "none"
  bool OK = false;
  std::string Message;
};

// A time-out that is not positive means 10 s.
[[nodiscard]] PrivilegeCheck CheckPrivilege(const Target& target, const std::string& sudo_password,
                                            std::chrono::nanoseconds timeout);

// The text trimmed of surrounding white space, split at line feeds, its
// first n lines joined with " / ": a short failure reason.
[[nodiscard]] std::string firstLines(std::string_view text, int n);

}  // namespace trel::sysinfo
