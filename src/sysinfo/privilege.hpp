// Acting as root on the monitored host: commands through sudo with the
// stored password on standard input, or passwordless sudo, or plainly.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sysinfo/exec.hpp"
#include "sysinfo/target.hpp"

namespace trel::sysinfo {

// Why a changing action on the host failed, as a value: the command line
// prints the engine's own texts, and a screen can add its own hint (such as
// where the sudo password is set) from the reason.
enum class ActionReason {
  kNone,              // no failure, or one the host's own words explain
  kPasswordRejected,  // sudo refused the stored password
  kNoPrivilege,       // no stored password, and neither passwordless sudo nor a plain run worked
  kNotAuthorized,     // the host's own tool refused us (permission, polkit)
  kWifiPassphrase,    // the network rejected the passphrase
  kWifiOutOfRange,    // the network was not found
  kWifiUnmanaged,     // NetworkManager does not manage the interface
  kWifiTimeout,       // the association timed out
  kWifiFailed,        // a join failed for a reason nmcli did not name
};

// A changing action's outcome: the Result of the attempt that decided, and
// the action's own error (privilege or power), nullopt on success; a stop
// gives canceledError().
struct ActionResult {
  sysinfo::Result Res;
  std::optional<base::Error> Err;
  ActionReason Reason = ActionReason::kNone;
};

// Runs the command as root. With a sudo password: "sudo -S -p '' sh -c CMD"
// with the password and a line feed on standard input ("sudo rejected the
// stored password" when sudo says so); a root host, or one where sudo needs
// no password, runs it without the password. Without a password:
// "sudo -n sh -c CMD", and when that fails the command plainly ("not
// permitted (no passwordless sudo)" when that fails too). A stop ends the
// attempt under way and tries no other.
[[nodiscard]] ActionResult RunPrivileged(const Target& target, const std::string& command,
                                         const std::string& sudo_password, std::chrono::nanoseconds timeout,
                                         std::stop_token stop = {});
// RunPrivileged for a command that reads `input` on its standard input:
// the same attempts and fallbacks, and the command reads exactly `input`
// whichever attempt runs it (the sudo password never reaches it).
[[nodiscard]] ActionResult RunPrivilegedWithInput(const Target& target, const std::string& command,
                                                  const std::string& input, const std::string& sudo_password,
                                                  std::chrono::nanoseconds timeout, std::stop_token stop = {});

// How the host can be acted on.
struct PrivilegeCheck {
  std::string Mode;  // "root", "stored password", "passwordless sudo", "none"
  bool OK = false;
  std::string Message;
  ActionReason Reason = ActionReason::kNone;  // why it cannot act
};

// A time-out that is not positive means 10 s.
[[nodiscard]] PrivilegeCheck CheckPrivilege(const Target& target, const std::string& sudo_password,
                                            std::chrono::nanoseconds timeout, std::stop_token stop = {});

// The text trimmed of surrounding white space, split at line feeds, its
// first n lines joined with " / ": a short failure reason.
[[nodiscard]] std::string firstLines(std::string_view text, int n);

}  // namespace trel::sysinfo
