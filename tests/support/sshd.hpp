// A real OpenSSH server for the tests, on 127.0.0.1 and a free high port.
//
// Each instance runs /usr/sbin/sshd -D -e -f CONFIG (as root, which password
// logins of other users need) with its own host key, configuration, client
// keys and log in a temporary directory, removed when it stops. The keys
// are generated once per machine into /tmp/trel-sshd-cache-v1 and copied.
// Four test users are created when missing (useradd) and get their
// passwords set (chpasswd, again only when /etc/shadow changed since), under
// a lock shared by all test programs:
//
//   kServerUser   type "server": password kServerPassword, or any of the
//                 client keys below (authorised for this user only); its
//                 login shell is /bin/sh.
//   kKbdUser      may log in with keyboard-interactive only (PAM asks for
//                 kKbdPassword); password and key logins are refused, and
//                 so is a pseudo-terminal (PermitTTY no).
//   kNetworkUser  type "network": whatever it asks for runs the scripted
//                 device shell tests/support/fake_device.sh (prompt "sw1#";
//                 "show version"; "show long" pages with " --More-- " twice
//                 and goes on after a space; "clear counters" asks
//                 "... [confirm]"; "copy running-config startup-config" asks
//                 "Destination filename [startup-config]? "; "show cpu over
//                 90%" answers one line; "show hang" writes the device's pid
//                 and the pid of the sshd process serving its connection to
//                 StateDir()/hang.pid and hang.ppid and then sleeps (Ctrl-C ends the sleep); any other
//                 word gets "% Invalid input detected at '^' marker.";
//                 "enable" asks "Password: " without echo and answers
//                 "enabled" for kEnablePassword, else "% Access denied";
//                 "exit" ends the session). Password kNetworkPassword.
//
// Usage:
//   auto sshd = trel::testing::Sshd::Shared();   // started on first use
//   ASSERT_TRUE(sshd.ok()) << sshd.error().text();
//   config::Device dev = (*sshd)->PasswordDevice();
//
// Shared() gives one server per test program, stopped when the program
// exits (its process group is killed; the server also dies with the thread
// that started it, so a crashed test leaves nothing behind). Call it from the
// test's main thread. Start() gives a private instance for a test that needs
// one (stopped by its destructor).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "config/types.hpp"
#include "sshx/defaults.hpp"
#include "sshx/ssh.hpp"

namespace trel::testing {

inline constexpr const char* kServerUser = "trelsrv";
inline constexpr const char* kServerPassword = "srv-Pass-4711";
inline constexpr const char* kKbdUser = "trelkbd";
inline constexpr const char* kKbdPassword = "kbd-Pass-4711";
inline constexpr const char* kNetworkUser = "trelnet";
inline constexpr const char* kNetworkPassword = "net-Pass-4711";
// Whatever this user asks for runs the replaying device
// (support/replay/replay_device.cpp) as the platform ReplayDevice() last
// chose; it exists where the test support defines TREL_REPLAY_DEVICE.
inline constexpr const char* kReplayUser = "trelrep";
inline constexpr const char* kReplayPassword = "rep-Pass-4711";
// What the scripted device's "enable" wants.
inline constexpr const char* kEnablePassword = "en-Secret-4711";
// Pass phrase of the protected client keys.
inline constexpr const char* kKeyPassphrase = "key-phrase-4711";

// Client key files, all authorised for kServerUser except kUnauthorized.
enum class ClientKey {
  kEd25519,            // OpenSSH format, no pass phrase
  kEd25519Passphrase,  // OpenSSH format, kKeyPassphrase
  kRsaPem,             // PEM ("BEGIN RSA PRIVATE KEY"), no pass phrase
  kRsaPemPassphrase,   // PEM, kKeyPassphrase
  kUnauthorized,       // OpenSSH ed25519 the server does not know
};

class Sshd {
 public:
  // serverCommand, when given, is the ForceCommand of kServerUser: a login
  // wrapper that runs in place of every command (the client's command is in
  // $SSH_ORIGINAL_COMMAND).
  [[nodiscard]] static base::Result<std::unique_ptr<Sshd>> Start(std::string serverCommand = {});
  [[nodiscard]] static base::Result<Sshd*> Shared();
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  std::string Host() const { return "127.0.0.1"; }
  int Port() const { return port_; }
  // "127.0.0.1:PORT", as config::Device::Addr() gives it.
  std::string Addr() const;
  // The temporary directory holding configuration, keys and log.
  const std::string& Dir() const { return dir_; }
  // Where the scripted device writes its marks (world-writable).
  std::string StateDir() const { return dir_ + "/state"; }
  std::string KeyPath(ClientKey key) const;
  // "SHA256:..." of the server's host key, as ssh-keygen -l prints it.
  const std::string& HostKeyFingerprint() const { return hostFp_; }
  // The host key's public line ("ssh-ed25519 AAAA...").
  const std::string& HostPublicKey() const { return hostPub_; }
  // The server's own log (sshd -e), for failure messages.
  std::string Log() const;

  // Devices with Host, Port, Protocol "ssh", Type, User and credentials set.
  config::Device PasswordDevice() const;              // kServerUser, "server"
  config::Device KeyDevice(ClientKey key) const;      // kServerUser, KeyPath (+ pass phrase)
  config::Device KbdDevice() const;                   // kKbdUser, "server"
  config::Device NetworkDevice() const;               // kNetworkUser, "network"
  // kReplayUser, "network", named after the platform; its next logins play
  // that platform (one platform at a time per server).
  [[nodiscard]] base::Result<config::Device> ReplayDevice(const std::string& platform) const;

 private:
  Sshd() = default;
  base::Status launch();
  void stop();

  std::string dir_;
  std::string serverCommand_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string hostFp_;
  std::string hostPub_;
};

// The suite dials with a longer handshake bound than the program's (set in
// the tests' main, for a loaded machine); a test of the bound itself holds
// the program's own for its scope.
class ProgramHandshakeBound {
 public:
  ProgramHandshakeBound() : suite_(sshx::HandshakeTimeout()) { sshx::SetHandshakeTimeout(sshx::kHandshakeTimeout); }
  ~ProgramHandshakeBound() { sshx::SetHandshakeTimeout(suite_); }
  ProgramHandshakeBound(const ProgramHandshakeBound&) = delete;
  ProgramHandshakeBound& operator=(const ProgramHandshakeBound&) = delete;

 private:
  std::chrono::nanoseconds suite_;
};

}  // namespace trel::testing
