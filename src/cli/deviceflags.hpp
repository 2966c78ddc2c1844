// The flags that describe a device on the command line, defined once for
// `devices add`, the ad-hoc --host of exec, test and template runs, and the
// ad-hoc --host of the host commands (status, power, services, tools, net).
// The flag names, the password rule and the check of the protocol and type
// words are shared; each use keeps its own help texts and defaults.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/flagset.hpp"
#include "base/result.hpp"
#include "cli/commands.hpp"
#include "config/store.hpp"
#include "config/types.hpp"

namespace trel::cli {

// Help texts and defaults of one use. An empty help leaves that flag out;
// the device then gets the fixed value instead.
struct DeviceFlagTexts {
  std::string_view name = {};  // --name; without it the device is named after its host
  std::string_view host = {};
  std::string_view port = {};
  std::string_view proto = {};
  std::string_view proto_default = {};  // the --proto default, or the fixed protocol
  std::string_view type = {};
  std::string_view type_default = {};  // the --type default, or the fixed type
  std::string_view user = {};
  std::string_view password = {};
  std::string_view key = {};
};

// `devices add`: a device for the inventory.
inline constexpr DeviceFlagTexts kInventoryDeviceFlags = {
    .name = "device name (required)",
    .host = "hostname or IP (required)",
    .port = "port (default per protocol)",
    .proto = "ssh | telnet | rlogin | raw",
    .proto_default = "ssh",
    .type = "network | server | pi",
    .type_default = "network",
    .user = "username",
    .password = "password (stored sealed)",
    .key = "path to an SSH private key",
};

// exec, test and template runs: an ad-hoc device, never saved.
inline constexpr DeviceFlagTexts kAdHocDeviceFlags = {
    .host = "ad-hoc host",
    .port = "port",
    .proto = "ssh | telnet | rlogin | raw",
    .proto_default = "ssh",
    .type = "network | server | pi",
    .type_default = "server",
    .user = "username",
    .password = "password",
    .key = "private key path",
};

// The host commands: an ad-hoc board over SSH, never saved.
inline constexpr DeviceFlagTexts kAdHocHostFlags = {
    .host = "ad-hoc SSH host",
    .port = "port for --host",
    .proto_default = "ssh",
    .type_default = "pi",
    .user = "username for --host",
    .password = "password for --host",
    .key = "private key path for --host",
};

// A secret's variable, taken out of the environment as it is read, so no
// child (sh, sudo, nmcli, a tool, the collector) inherits it; empty when
// the name is empty or the variable unset.
[[nodiscard]] std::string takeSecretEnv(const std::string& name);

class DeviceFlags {
 public:
  // Defines the flags of `texts` on `flags`; read them after parsing.
  DeviceFlags(base::FlagSet& flags, const DeviceFlagTexts& texts);

  const std::string& Host() const { return *host_; }
  // --name, or the host where the use has no --name.
  const std::string& Name() const { return name_ != nullptr ? *name_ : *host_; }

  // The device the parsed flags describe. The password is the value of the
  // variable named by --password-env whenever that flag is given (an unset
  // variable gives none, and --password is then not a fallback; the
  // variable is taken out of the environment), else
  // --password. A protocol or type outside their words (in any letter
  // case; the list's spelling is kept) and a port outside 1..65535 are
  // refused here, at once, rather than when the device is first reached.
  [[nodiscard]] base::Result<config::Device> Build() const;

 private:
  DeviceFlagTexts texts_;
  const base::FlagSet* flags_;
  std::string* name_ = nullptr;
  std::string* host_ = nullptr;
  int* port_ = nullptr;
  std::string* proto_ = nullptr;
  std::string* type_ = nullptr;
  std::string* user_ = nullptr;
  std::string* password_ = nullptr;
  std::string* password_env_ = nullptr;
  std::string* key_ = nullptr;
};

// The inventory device named by --device (names compare ignoring case), or
// the failure "no device named %q" already reported (status 1).
[[nodiscard]] std::optional<config::Device> inventoryDevice(config::Store& store,
                                                            const std::string& name, Io& io);

}  // namespace trel::cli
