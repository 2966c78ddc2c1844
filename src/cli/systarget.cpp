/*
 * Defines the host flags, parses them and picks the target in order: an inventory device by
 * --device, this machine when no --host is given, else an ad-hoc device from the flags. The
 * timeout default is the fixed host default, not the setting.
 */
#include "cli/systarget.hpp"

#include <string>

#include "cli/deviceflags.hpp"
#include "cli/output.hpp"

namespace trel::cli {

HostOutcome sysTarget(config::Store& store, base::FlagSet& flags, const Words& words, Io& io) {
  std::string* device = flags.String("device", "", "device name from the inventory");
  (void)flags.Bool("local", false, "use this machine (the default)");
  const DeviceFlags adhoc(flags, kAdHocHostFlags);
  int* timeout = flags.Int("timeout", kHostTimeoutSec, "timeout in seconds");

  HostOutcome out;
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) {
    out.ExitStatus = parsed.exit_status;
    return out;
  }
  HostTarget t;
  if (!device->empty()) {
    std::optional<config::Device> found = inventoryDevice(store, *device, io);
    if (!found) {
      out.ExitStatus = 1;
      return out;
    }
    // The name is copied before the move, which leaves the found device in a moved-from state.
    t.Target.Name = found->Name;
    t.Target.Device = std::move(*found);
  } else if (adhoc.Host().empty()) {
    // No Device is set, so the target carries only the name "local".
    t.Target.Name = "local";
  } else {
    base::Result<config::Device> built = adhoc.Build();
    if (!built.ok()) {
      out.ExitStatus = Fail(io, built.error());
      return out;
    }
    // The ad-hoc target is named by the host exactly as it was given on the command line.
    t.Target.Name = adhoc.Host();
    t.Target.Device = std::move(*built);
  }
  t.Timeout = std::chrono::seconds(*timeout);
  out.Host = std::move(t);
  return out;
}

}  // namespace trel::cli
