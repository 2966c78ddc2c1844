// Hosts to act on as root without touching the machine.
//
// StandinHost: the stand-ins (tests/standins) record into a fresh directory,
// `sudo` is played by a script that knows one password, and a fake `id`
// first on PATH makes the host root or not. Environment() gives the
// variables for a child process; Apply() sets them in this process (undone
// by the destructor).
//
// SudoHost: real sudo reached over the real sshd of the ssh fixture. A test
// user (kSudoUser, password kSudoPassword, login shell /bin/sh) gets a rule
// in /etc/sudoers.d/ (mode 0440, checked with visudo -cf, removed by the
// destructor) that lets it run sh and true as root after a password, with
// secure_path starting at a private directory of stand-ins, so that
// `sudo shutdown ...` on that host runs a recorder and nothing else. One
// SudoHost exists at a time across all test programs (a file lock).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/types.hpp"
#include "support/tempdir.hpp"

namespace trel::testing {

class StandinHost {
 public:
  // The password the scripted sudo accepts.
  static constexpr const char* kPassword = "right-pw 'q\" $(touch /tmp/trel-never)";

  StandinHost();
  ~StandinHost();
  StandinHost(const StandinHost&) = delete;
  StandinHost& operator=(const StandinHost&) = delete;

  // What `id -u` answers from now on.
  void Uid(int uid);
  // From now on `sudo -n` works.
  void NoPasswordNeeded();
  // NAME.sh answers for the stand-in NAME (its body; arguments as "$@").
  void Script(const std::string& name, const std::string& body);

  // The variables a child needs: TREL_STANDIN_LOG, TREL_STANDIN_DIR,
  // TREL_STANDIN_STDIN and PATH with the fake id first.
  std::map<std::string, std::string> Environment() const;
  // Sets them in this process until the destructor.
  void Apply();

  // The recorded calls, each NAME and its arguments joined by blanks, an
  // empty argument written as ''.
  std::vector<std::string> Calls() const;
  // The raw log: NAME and arguments separated by tabs, one call a line.
  std::string Log() const;
  // What the n-th call (from 1) of NAME read on its standard input.
  std::string StdinOf(const std::string& name, int n) const;
  void ClearLog() const;

  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"trel-standin-host"};
  std::map<std::string, std::optional<std::string>> saved_;
  bool applied_ = false;
};

inline constexpr const char* kSudoUser = "trelsudo";
inline constexpr const char* kSudoPassword = "sudo-Pass-4711";

class SudoHost {
 public:
  // Creates the user and the sudoers rule, and starts (or shares) the sshd.
  [[nodiscard]] static base::Result<std::unique_ptr<SudoHost>> Start();
  ~SudoHost();
  SudoHost(const SudoHost&) = delete;
  SudoHost& operator=(const SudoHost&) = delete;

  // kSudoUser over password login, type "server".
  config::Device Device() const;
  // The recorder calls made on that host (NAME and arguments, blanks).
  std::vector<std::string> Calls() const;
  // What the n-th call of `name` since the log was cleared read on its
  // standard input ("<none>" when there is no such call).
  std::string StdinOf(const std::string& name, int n) const;
  void ClearLog() const;

 private:
  SudoHost() = default;
  std::unique_ptr<TempDir> dir_;
  std::string sudoers_file_;
  config::Device device_;
  int lock_fd_ = -1;
};

}  // namespace trel::testing
