// devices (device): list, add and remove inventory devices.
#include "base/flagset.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "cli/commands.hpp"
#include "cli/deviceflags.hpp"
#include "cli/output.hpp"

namespace trel::cli {
namespace {

// Empty optional fields show as a dash so that the columns stay filled.
std::string orDash(const std::string& s) { return s.empty() ? "—" : s; }

// A stored text as a row shows it: the file may have been edited by hand,
// so a control character is shown escaped instead of reaching the terminal.
std::string cell(const std::string& s) { return base::QuoteIfControl(s); }

// Widths are counted in code points through PadRight, which never cuts. A 20-code-point name takes
// 20 columns and pushes the later columns two to the right. The category comes last and is not
// padded.
std::string row(std::string_view name, std::string_view addr, std::string_view proto,
                std::string_view type, std::string_view user, std::string_view category) {
  std::string out = base::PadRight(name, 18) + " " + base::PadRight(addr, 24) + " " +
                    base::PadRight(proto, 8) + " " + base::PadRight(type, 8) + " " +
                    base::PadRight(user, 12) + " ";
  out.append(category);
  out += '\n';
  return out;
}

// Never the secret itself: only whether one is stored.
void writeDeviceJSON(base::JsonWriter& w, const config::Device& d) {
  w.BeginObject();
  w.Member("name", d.Name);
  w.Member("host", d.Host);
  w.Member("addr", d.Addr());
  w.Member("protocol", d.Protocol);
  w.Member("type", d.Type);
  if (!d.User.empty()) w.Member("user", d.User);
  if (!d.KeyPath.empty()) w.Member("keyPath", d.KeyPath);
  if (!d.Category.empty()) w.Member("category", d.Category);
  w.Member("hasStoredSecret", !d.Secret.empty());
  w.EndObject();
}

// Here words holds only flags. With --json, each device is printed as its own JSON object and an
// empty inventory prints nothing. The "no devices yet" hint appears only in text mode.
int listDevices(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("devices list");
  bool* json = flags.Bool("json", false, "print one JSON object per device");
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) return parsed.exit_status;

  const std::vector<config::Device> devices = store.Devices();
  if (*json) {
    for (const config::Device& d : devices) {
      base::JsonWriter w;
      writeDeviceJSON(w, d);
      PrintJSON(io, w);
    }
    return 0;
  }
  if (devices.empty()) {
    Print(io, "no devices yet — add one with: tessarn-trel devices add --name … --host …\n");
    return 0;
  }
  // The header uses the same row layout, so it lines up with the data.
  std::string out = row("NAME", "ADDRESS", "PROTO", "TYPE", "USER", "CATEGORY");
  for (const config::Device& d : devices) {
    // orDash runs before cell, so each shown value, dash or not, passes through the
    // control-character quoting.
    out += row(cell(d.Name), cell(d.Addr()), cell(d.Protocol), cell(d.Type), cell(orDash(d.User)),
               cell(orDash(d.Category)));
  }
  Print(io, out);
  return 0;
}

int addDevice(config::Store& store, const Words& words, Io& io) {
  base::FlagSet flags("devices add");
  const DeviceFlags device(flags, kInventoryDeviceFlags);
  std::string* category = flags.String("category", "", "category label");
  std::string* prompt = flags.String("prompt", "", "custom prompt regex for this device");
  std::string* notes = flags.String("notes", "", "free-form note");
  const base::FlagSet::Outcome parsed = flags.Parse(words, io.err);
  if (!parsed.proceed) return parsed.exit_status;

  // The name and host are checked before Build. Build's own error is reported through Fail.
  if (device.Name().empty() || device.Host().empty()) return Fail(io, "--name and --host are required");
  base::Result<config::Device> built = device.Build();
  if (!built.ok()) return Fail(io, built.error());
  config::Device d = std::move(*built);
  // These three fields come from flags outside DeviceFlags and are set after Build.
  d.Category = *category;
  d.Prompt = *prompt;
  d.Notes = *notes;
  if (base::Status st = store.UpsertDevice(d); !st.ok()) return Fail(io, st.error());
  Print(io, "saved " + base::QuoteIfControl(d.Name) + " (" + base::QuoteIfControl(d.Addr()) + ")\n");
  return 0;
}

int removeDevice(config::Store& store, const Words& words, Io& io) {
  // words still holds the subcommand, so words[1] is the device name. Any further words are
  // ignored.
  if (words.size() < 2) return Fail(io, "devices rm needs a device name");
  if (base::Status st = store.DeleteDevice(words[1]); !st.ok()) return Fail(io, st.error());
  Print(io, "removed " + base::QuoteIfControl(words[1]) + "\n");
  return 0;
}

}  // namespace

int CmdDevices(config::Store& store, const Words& words, Io& io) {
  // No words, or a first word that is a flag, both mean list with every word kept. "list" itself
  // is removed before listing.
  if (words.empty()) return listDevices(store, words, io);
  const std::string& first = words.front();
  if (first == "list") return listDevices(store, Words(words.begin() + 1, words.end()), io);
  if (base::HasPrefix(first, "-")) return listDevices(store, words, io);
  if (first == "add") return addDevice(store, Words(words.begin() + 1, words.end()), io);
  // "rm", "delete" and "remove" are interchangeable here.
  if (first == "rm" || first == "delete" || first == "remove") {
    return removeDevice(store, words, io);
  }
  return Fail(io, "unknown devices command " + base::Quote(first));
}

}  // namespace trel::cli
