#include "cli/devtarget.hpp"

#include <cstdlib>

#include "base/quote.hpp"
#include "cli/output.hpp"

namespace trel::cli {

TargetOutcome targetFromFlags(config::Store& store, base::FlagSet& flags, const Words& words,
                              Io& io) {
  const int default_timeout = store.GetSettings().TimeoutSec;
  std::string* device = flags.String("device", "", "device name from the inventory");
  std::string* host = flags.String("host", "", "ad-hoc host");
  int* port = flags.Int("port", 0, "port");
  std::string* proto = flags.String("proto", "ssh", "ssh | telnet | rlogin | raw");
  std::string* type = flags.String("type", "server", "network | server | pi");
  std::string* user = flags.String("user", "", "username");
  std::string* password = flags.String("password", "", "password");
  std::string* password_env =
      flags.String("password-env", "", "read the password from this environment variable");
  std::string* key = flags.String("key", "", "private key path");
  int* timeout = flags.Int("timeout", default_timeout, "command timeout in seconds");
  std::vector<std::string>* cmds = flags.Strings("cmd", "command to run (repeatable)");

  TargetOutcome out;
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) {
    out.ExitStatus = parsed.exit_status;
    return out;
  }

  DeviceTarget t;
  if (!device->empty()) {
    std::optional<config::Device> found = store.FindDevice(*device);
    if (!found) {
      out.ExitStatus = Fail(io, "no device named " + base::Quote(*device));
      return out;
    }
    t.Device = std::move(*found);
  } else if (host->empty()) {
    out.ExitStatus = Fail(io, "pass --device NAME or --host HOST");
    return out;
  } else {
    t.Device.Name = *host;
    t.Device.Host = *host;
    t.Device.Port = *port;
    t.Device.Protocol = *proto;
    t.Device.Type = *type;
    t.Device.User = *user;
    t.Device.KeyPath = *key;
    if (!password_env->empty()) {
      const char* v = std::getenv(password_env->c_str());
      t.Device.Secret = v != nullptr ? v : "";
    } else {
      t.Device.Secret = *password;
    }
  }
  t.Commands = *cmds;
  t.Timeout = std::chrono::seconds(*timeout);
  out.Target = std::move(t);
  return out;
}

}  // namespace trel::cli
