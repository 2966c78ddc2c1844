/*
 * Defines the target flags, parses the words, then resolves the device in a fixed order: an
 * inventory lookup by --device, else an ad-hoc device built from --host and the other device
 * flags, else a reported failure. A missing --timeout takes its default from the stored settings.
 */
#include "cli/devtarget.hpp"

#include "cli/deviceflags.hpp"
#include "cli/output.hpp"

namespace trel::cli {

TargetOutcome targetFromFlags(config::Store& store, base::FlagSet& flags, const Words& words,
                              Io& io) {
  // Read before the flags are defined because it becomes the default of --timeout.
  const int default_timeout = store.GetSettings().TimeoutSec;
  std::string* device = flags.String("device", "", "device name from the inventory");
  const DeviceFlags adhoc(flags, kAdHocDeviceFlags);
  int* timeout = flags.Int("timeout", default_timeout, "command timeout in seconds");
  std::vector<std::string>* cmds = flags.Strings("cmd", "command to run (repeatable)");

  TargetOutcome out;
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) {
    out.ExitStatus = parsed.exit_status;
    return out;
  }

  DeviceTarget t;
  // --device takes priority: the ad-hoc flags are still parsed, but they are not looked at once a
  // name is given.
  if (!device->empty()) {
    std::optional<config::Device> found = inventoryDevice(store, *device, io);
    if (!found) {
      // The lookup has already reported why it failed, so only the status is set here.
      out.ExitStatus = 1;
      return out;
    }
    t.Device = std::move(*found);
  } else if (adhoc.Host().empty()) {
    out.ExitStatus = Fail(io, "pass --device NAME or --host HOST");
    return out;
  } else {
    base::Result<config::Device> built = adhoc.Build();
    if (!built.ok()) {
      out.ExitStatus = Fail(io, built.error());
      return out;
    }
    t.Device = std::move(*built);
  }
  t.Commands = *cmds;
  // For example, --timeout 30 becomes 30 seconds and is stored unchanged in the nanoseconds field.
  t.Timeout = std::chrono::seconds(*timeout);
  out.Target = std::move(t);
  return out;
}

}  // namespace trel::cli
