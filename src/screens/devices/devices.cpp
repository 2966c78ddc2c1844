/*
 * Runs the Devices screen: a searchable inventory list with a details pane, a form that adds or
 * edits a device, a delete confirmation and a connection test. Keys go through listScreenKey with
 * deviceMatches as the filter, and the view filters the same way, so both act on the same rows for
 * s.query. The order of fields in deviceForm is the order of the values deviceFromForm reads back,
 * and a valid device is saved by upserting it in the store. A test runs on a worker and returns a
 * TestMsg, which update turns into a toast.
 */
#include "screens/devices/devices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "sshx/sequence.hpp"
#include "ui/dialog.hpp"
#include "ui/draw.hpp"
#include "ui/theme.hpp"
#include "base/overloaded.hpp"
#include "app/context.hpp"
#include "app/logfile.hpp"

namespace trel::screens::devices {

using tui::KeyMsg;
using tui::ListRows;
using tui::ToastKind;

namespace {

const std::vector<std::string> kProtocolOptions = {"ssh", "telnet", "rlogin", "raw"};
const std::vector<std::string> kTypeOptions = {"network", "server", "pi"};

// The list's own spelling of a value typed or cycled into an option field;
// none when the value is not one of them.
std::optional<std::string> optionOf(const std::vector<std::string>& options, std::string_view value) {
  for (const auto& o : options) {
    if (base::EqualFold(o, value)) return o;
  }
  return std::nullopt;
}

std::string joined(const std::vector<std::string>& opts) {
  return fmt::format("{}", fmt::join(opts, ", "));
}

Cmd testDevice(Context& c, const config::Device& d) {
  // The toast is set before the worker starts, so it shows while the test runs.
  c.setToast("testing " + d.Name + " …", ToastKind::Warn);
  const auto timeout = std::chrono::seconds(c.settings().TimeoutSec);
  // The device and timeout are captured by value for the worker, and the stop token is handed on
  // to the test.
  return Cmd::Run([d, timeout](std::stop_token stop) {
    auto r = sshx::TestDevice(d, timeout, stop);
    // Exactly one of text and err is filled, depending on whether the test succeeded.
    TestMsg m{d.Name, {}, {}};
    if (r.ok()) {
      m.text = *r;
    } else {
      m.err = r.error();
    }
    return tui::makeMsg(std::move(m));
  });
}

Cmd acceptTest(Context& c, const TestMsg& m) {
  // A failure names the device; a success toast shows the test's text as given.
  if (m.err) {
    c.setToast(m.name + ": " + m.err->text(), ToastKind::Err);
  } else {
    c.setToast(m.text, ToastKind::OK);
  }
  return {};
}

}  // namespace

std::vector<size_t> deviceMatches(const std::vector<config::Device>& all, const std::string& query) {
  std::vector<size_t> out;
  out.reserve(all.size());
  if (base::TrimSpace(query).empty()) {
    for (size_t i = 0; i < all.size(); ++i) out.push_back(i);
    return out;
  }
  const std::string low = base::ToLower(query);
  std::string hay;
  for (size_t i = 0; i < all.size(); ++i) {
    const config::Device& d = all[i];
    // hay is reused for each device so its capacity is kept.
    hay.clear();
    for (const std::string* f : {&d.Name, &d.Host, &d.User, &d.Category, &d.Protocol, &d.Type}) {
      if (f != &d.Name) hay += ' ';
      tui::appendLower(hay, *f);
    }
    if (hay.find(low) != std::string::npos) out.push_back(i);
  }
  return out;
}

std::vector<config::Device> filtered(const Context& c, const State& s) {
  std::vector<config::Device> out;
  const config::Data& data = c.document();
  for (size_t i : deviceMatches(data.Devices, s.query)) out.push_back(data.Devices[i]);
  return out;
}

// Gives the first History entry naming the device, compared ignoring case, or null when there is
// none.
const config::HistoryEntry* lastRun(const Context& c, std::string_view name) {
  for (const auto& e : c.document().History) {
    if (base::EqualFold(e.Device, name)) return &e;
  }
  return nullptr;
}

// The order of these rows fixes the positions of the values the form returns, which valuesOf maps
// back to Form members in deviceFromForm.
std::vector<tui::Bound<Form>> deviceForm(const Form& v) {
  return {
      {&Form::Name, {"Name", v.Name, false, {}, "a short label for lists (required)"}},
      {&Form::Host, {"Host", v.Host, false, {}, "IP address or hostname (required)"}},
      {&Form::Port, {"Port", v.Port, false, {}, "leave empty for the protocol default"}},
      {&Form::Protocol, {"Protocol", v.Protocol, false, kProtocolOptions, ""}},
      {&Form::Type,
       {"Type", v.Type, false, kTypeOptions, "network = switches/routers (prompt mode), server/pi = exec channel"}},
      {&Form::User, {"User", v.User, false, {}, ""}},
      {&Form::Secret, {"Password", v.Secret, true, {}, "stored sealed with a machine-local key"}},
      {&Form::KeyPath, {"Key file", v.KeyPath, false, {}, "path to an SSH private key (optional)"}},
      {&Form::Category, {"Category", v.Category, false, {}, "region, site or role"}},
  };
}

base::Result<config::Device> deviceFromForm(const std::vector<std::string>& vals,
                                            const std::optional<config::Device>& dev) {
  // The empty Form only supplies the bindings; the values come from vals.
  const Form f = tui::valuesOf(deviceForm(Form{}), vals);
  config::Device d;
  d.Name = f.Name;
  d.Host = f.Host;
  // Only emptiness is checked; name and host are otherwise taken as entered.
  if (d.Name.empty() || d.Host.empty()) return base::Error("name and host are required");
  if (!f.Port.empty()) {
    std::string_view digits = f.Port;
    // One leading + is allowed, and the rest must be digits, wholly consumed, within 1 to 65535.
    // So +22 gives 22, while +, 22x, 0 and 70000 are refused, as is any value from_chars cannot
    // hold in a long.
    if (digits.front() == '+') digits.remove_prefix(1);
    long v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || v < 1 || v > 65535) {
      return base::Error("port must be a number between 1 and 65535");
    }
    d.Port = static_cast<int>(v);
  }
  // Option fields take typing too; only a value of the list is saved.
  auto proto = optionOf(kProtocolOptions, f.Protocol);
  if (!proto) return base::Error("protocol must be one of " + joined(kProtocolOptions));
  auto type = optionOf(kTypeOptions, f.Type);
  if (!type) return base::Error("type must be one of " + joined(kTypeOptions));
  d.Protocol = *proto;
  d.Type = *type;
  d.User = f.User;
  d.Secret = f.Secret;
  d.KeyPath = f.KeyPath;
  d.Category = f.Category;
  // Prompt and Notes have no form fields, so an edit keeps the existing values and a new device
  // leaves them at their defaults.
  if (dev) {
    d.Prompt = dev->Prompt;
    d.Notes = dev->Notes;
  }
  return d;
}

void openForm(Context& c, std::optional<config::Device> dev) {
  // A new device starts from an empty Device, shown with protocol ssh and type network, and port 0
  // shows as an empty field.
  const config::Device d = dev.value_or(config::Device{});
  const Form v{d.Name,
               d.Host,
               d.Port == 0 ? std::string() : std::to_string(d.Port),
               d.Protocol.empty() ? std::string("ssh") : d.Protocol,
               d.Type.empty() ? std::string("network") : d.Type,
               d.User,
               d.Secret,
               d.KeyPath,
               d.Category};
  tui::openSavingForm(c, dev ? "Edit " + d.Name : std::string("New device"), tui::fieldsOf(deviceForm(v)),
                      [dev](const std::vector<std::string>& vals) -> base::Result<tui::FormSave> {
                        // Invalid values return the error from deviceFromForm. A valid device is
                        // saved through UpsertDevice, with its name passed along with the save.
                        TREL_ASSIGN_OR_RETURN(config::Device made, deviceFromForm(vals, dev));
                        return tui::FormSave{made.Name, [made](config::Store& st) { return st.UpsertDevice(made); }};
                      });
}

namespace {

using Turn = tui::ListTurn<config::Device>;

// The keys in the order their hints are shown.
constexpr std::array<tui::KeyRow<Turn>, 8> kKeys{{
    {"enter", "",
     [](Context& c, Turn& t) { return t.under ? c.ask(tui::intent::ConnectDevice{*t.under}) : Cmd{}; },
     "↵ connect"},
    {"a", "",
     [](Context& c, Turn&) {
       // a opens an empty form; e opens one filled from the device under the cursor and does
       // nothing on an empty list.
       openForm(c, std::optional<config::Device>{});
       return Cmd{};
     },
     "a add"},
    {"e", "",
     [](Context& c, Turn& t) {
       if (t.under) openForm(c, *t.under);
       return Cmd{};
     },
     "e edit"},
    {"d", "",
     [](Context& c, Turn& t) {
       if (t.under) {
         // After confirmation the device is deleted by its name.
         tui::confirmRemove(c, "Delete device",
                            "Remove " + base::Quote(t.under->Name) + " from the inventory? The history stays.",
                            t.under->Name,
                            [](config::Store& st, const std::string& name) { return st.DeleteDevice(name); });
       }
       return Cmd{};
     },
     "d delete"},
    {"t", "", [](Context& c, Turn& t) { return t.under ? testDevice(c, *t.under) : Cmd{}; }, "t test"},
    tui::searchRow<Turn>("/ search"),
    tui::upRow<Turn>(),
    tui::downRow<Turn>(),
}};

}  // namespace

Cmd devicesKey(Context& c, State& s, const KeyMsg& key) {
  // listScreenKey gets the inventory and the same matcher the view uses.
  return tui::listScreenKey(kKeys, c, s, c.document().Devices, &deviceMatches, key);
}

std::string devicesView(const Context& c, const State& s, int W, int H) {
  const ui::Theme& th = c.theme();
  int D = 0;
  int L = W - 2;
  // The details pane appears only from 100 inner columns and takes a third of them, at most 40: W
  // = 122 gives D = 40 and L = 80, and W = 102 gives D = 33 and L = 67.
  if (W - 2 >= 100) {
    D = std::min((W - 2) / 3, 40);
    L = W - D - 2;
  }

  std::vector<std::string> lines;
  if (s.search || !s.query.empty()) {
    lines.push_back(tui::searchLine(th, s.query));
  }
  // Rows past the box are never drawn, so the cursor's row is kept in view;
  // only the rows drawn are copied.
  const int rows = std::max(H - 2 - static_cast<int>(lines.size()), 1);
  const std::vector<config::Device>& all = c.document().Devices;
  const int total = static_cast<int>(all.size());
  const ListRows<config::Device> w = tui::windowRows(all, deviceMatches(all, s.query), s.cursor, rows);
  const int n = w.n, cursor = w.cursor, from = w.from;
  const std::vector<config::Device>& shown = w.shown;
  if (n > 0) {
    // The name column is L - 52, kept between 12 and 24. The address column is what remains after
    // 22 more, at least 12. So L = 80 gives 24 and 34.
    const int N = std::max(std::min(L - 52, 24), 12);
    const int A = std::max(L - N - 22, 12);
    const int R = L - 4;
    for (int i = from; i < from + static_cast<int>(shown.size()); ++i) {
      const config::Device& d = shown[static_cast<size_t>(i - from)];
      const std::string row = ui::pad(ui::trunc(ui::oneLine(d.Name), N), N) + " " + ui::pad(ui::trunc(ui::oneLine(d.User + "@" + d.Addr()), A), A) + " " + ui::oneLine(d.Type);
      const std::string tag = th.faint(ui::pad(ui::oneLine(d.Protocol), 7));
      if (i == cursor) {
        lines.push_back(th.inverse(" ▸ " + ui::pad(ui::trunc(row, R), R) + " ") + " " + tag);
      } else {
        lines.push_back("   " + th.text(ui::trunc(row, R)) + " " + tag);
      }
    }
  } else {
    lines.push_back("");
    lines.push_back("  " + th.muted("No devices match."));
    lines.push_back("");
    lines.push_back("  " + th.strong("a") + th.muted(" add a device · ") + th.strong("/") + th.muted(" search"));
  }
  std::string list = th.box("Devices", fmt::format("{} of {}", n, total), base::JoinLines(lines), L, H, ui::Focus::On);
  if (D == 0) return list;

  std::string det;
  if (n == 0) {
    det = "\n  " + th.muted("Select a device to see its details.");
  } else {
    // cursor - from is the cursor row's place in shown, the copied window.
    const config::Device& d = shown[static_cast<size_t>(cursor - from)];
    auto row = [&](std::string_view label, std::string_view value) {
      return "\n  " + th.muted(ui::pad(label, 10)) + th.text(ui::trunc(ui::oneLine(value), D - 16));
    };
    det += row("host", d.Host);
    det += row("port", std::to_string(d.Port));
    det += row("protocol", d.Protocol);
    det += row("type", d.Type);
    det += row("user", tui::orDash(d.User));
    // The password is shown masked.
    det += row("password", config::Masked(d.Secret));
    det += row("key file", tui::orDash(d.KeyPath));
    det += row("category", tui::orDash(d.Category));
    det += row("prompt", tui::orDash(d.Prompt));
    det += "\n\n  " + th.faint("↵ connect · e edit · d delete");
    det += "\n  " + th.faint("t test connection");
    if (auto e = lastRun(c, d.Name)) {
      det += "\n\n  " + th.muted("last run") + " " + th.faint(tui::zoneTime(e->Time, "%Y-%m-%d %H:%M")) + " " +
             th.faint(ui::trunc(ui::oneLine(e->Command), D - 18));
    }
  }
  return ui::joinHorizontal({list, th.box("Details", "", det, D, H, ui::Focus::Off)});
}

Cmd update(Context& c, State&, const Msg& m) {
  // TestMsg is the only message this screen handles.
  return std::visit(base::Overloaded{
                        [&](const TestMsg& r) { return acceptTest(c, r); },
                    },
                    m);
}

std::string keyHint() { return tui::hintsOf(kKeys); }

Cmd defAsked(Context& c, const tui::Intent& what) {
  // Only AddDevice is answered, with a blank form; other intents do nothing here.
  if (std::holds_alternative<tui::intent::AddDevice>(what)) openForm(c, std::optional<config::Device>{});
  return {};
}

}  // namespace trel::screens::devices
