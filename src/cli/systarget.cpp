#include "cli/systarget.hpp"

#include <cstdlib>
#include <string>

#include "base/quote.hpp"
#include "cli/output.hpp"

namespace trel::cli {

HostOutcome sysTarget(config::Store& store, base::FlagSet& flags, const Words& words, Io& io) {
  std::string* device = flags.String("device", "", "device name from the inventory");
  (void)flags.Bool("local", false, "use this machine (the default)");
  std::string* host = flags.String("host", "", "ad-hoc SSH host");
  int* port = flags.Int("port", 0, "port for --host");
  std::string* user = flags.String("user", "", "username for --host");
  std::string* password = flags.String("password", "", "password for --host");
  std::string* password_env = flags.String("password-env", "", "read the password from this environment variable");
  std::string* key = flags.String("key", "", "private key path for --host");
  int* timeout = flags.Int("timeout", 20, "timeout in seconds");

  HostOutcome out;
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) {
    out.ExitStatus = parsed.exit_status;
    return out;
  }
  HostTarget t;
  if (!device->empty()) {
    std::optional<config::Device> found = store.FindDevice(*device);
    if (!found) {
      out.ExitStatus = Fail(io, "no device named " + base::Quote(*device));
      return out;
    }
    t.Target.Name = found->Name;
    t.Target.Device = std::move(*found);
  } else if (host->empty()) {
    t.Target.Name = "local";
  } else {
    config::Device d;
    d.Name = *host;
    d.Host = *host;
    d.Protocol = "ssh";
    d.Type = "pi";
    d.Port = *port;
    d.User = *user;
    d.KeyPath = *key;
    if (!password_env->empty()) {
      const char* v = std::getenv(password_env->c_str());
      d.Secret = v != nullptr ? v : "";
    } else {
      d.Secret = *password;
    }
    t.Target.Name = *host;
    t.Target.Device = std::move(d);
  }
  t.Timeout = std::chrono::seconds(*timeout);
  out.Host = std::move(t);
  return out;
}

}  // namespace trel::cli
