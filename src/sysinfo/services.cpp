#include "sysinfo/services.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <unordered_set>

#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/plaintext.hpp"

namespace trel::sysinfo {
namespace {

// Compiled on first use, not at start-up.
const RE2& unitPattern() {
  static const RE2 re("^[A-Za-z0-9@._:+-]{1,80}$");
  return re;
}

constexpr std::string_view kEnabledMarker = "@@enabled";

constexpr std::array<std::string_view, 9> kActions = {"start",  "stop",   "restart", "reload",      "enable",
                                                      "disable", "mask", "unmask",  "reset-failed"};

// The unit listing and the enabled listing of the script's output. The cut
// is made at the marker's own line, so a description that happens to hold
// the marker's text cannot end the listing early.
struct listings {
  std::string_view units;
  std::string_view enabled;
};

listings cutAtMarker(std::string_view out) {
  for (size_t at = out.find(kEnabledMarker); at != std::string_view::npos;
       at = out.find(kEnabledMarker, at + 1)) {
    const bool starts_line = at == 0 || out[at - 1] == '\n';
    const size_t end = at + kEnabledMarker.size();
    const bool ends_line = end == out.size() || out[end] == '\n' || out[end] == '\r';
    if (starts_line && ends_line) return {out.substr(0, at), out.substr(end)};
  }
  return {out, {}};
}

// Calls f with each line of text (without its line feed).
template <typename F>
void eachLine(std::string_view text, F&& f) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    f(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// The unit name as a command takes it, or the refusal.
base::Result<std::string> checkedUnit(std::string_view unit) {
  if (!ValidUnit(unit)) return base::Error("not a valid unit name: " + base::Quote(unit));
  return std::string(base::TrimSpace(unit));
}

// The text of a status or journal read: the output when there is any or
// the run succeeded, else the run's error.
base::Result<std::string> textOf(Result r) {
  if (!base::TrimSpace(r.Output).empty() || r.OK()) return std::move(r.Output);
  return *r.Err;
}

// The host's own words on a failure: its first two lines, without control
// characters, since the error text reaches a screen.
std::string reason(std::string_view output) { return base::PlainText(firstLines(output, 2)); }

}  // namespace

const char* const kListServicesScript =
    "systemctl list-units --type=service --all --no-pager --plain --no-legend 2>/dev/null\n"
    "echo \"@@enabled\"\n"
    "systemctl list-unit-files --type=service --state=enabled --no-pager --plain --no-legend 2>/dev/null";

std::string Service::State() const {
  if (Active == "failed" || Sub == "failed") return "failed";
  if (Active == "active") return "running";
  if (Active == "activating") return "starting";
  if (Active == "deactivating") return "stopping";
  if (Active == "inactive" || Active.empty()) return "stopped";
  return Active;
}

int Service::SortKey() const {
  const std::string s = State();
  if (s == "failed") return 0;
  if (s == "running") return 1;
  if (s == "starting" || s == "stopping") return 2;
  return 3;
}

bool ValidUnit(std::string_view name) {
  const std::string_view t = base::TrimSpace(name);
  if (t.empty() || t.front() == '-') return false;
  if (t.find("..") != std::string_view::npos) return false;
  return RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), unitPattern());
}

base::Result<std::vector<Service>> parseServices(std::string_view output,
                                                 const std::optional<base::Error>& run_err) {
  const listings parts = cutAtMarker(output);
  if (base::TrimSpace(parts.units).empty()) {
    if (run_err) return base::Error::Wrap("systemctl unavailable", *run_err);
    return base::Error("systemctl returned nothing");
  }

  std::unordered_set<std::string> enabled;
  eachLine(parts.enabled, [&](std::string_view line) {
    const auto words = base::Fields(line);
    if (!words.empty()) enabled.emplace(words.front());
  });

  std::vector<Service> out;
  out.reserve(static_cast<size_t>(std::count(parts.units.begin(), parts.units.end(), '\n')) + 1);
  eachLine(parts.units, [&](std::string_view raw) {
    // Host text: control characters never reach a screen.
    const std::string line = base::PlainText(raw);
    const auto words = base::Fields(line);
    if (words.size() < 4 || !base::HasSuffix(words[0], ".service")) return;
    Service s;
    s.Unit = std::string(words[0]);
    s.Load = std::string(words[1]);
    s.Active = std::string(words[2]);
    s.Sub = std::string(words[3]);
    for (size_t i = 4; i < words.size(); ++i) {
      if (i > 4) s.Description += ' ';
      s.Description.append(words[i]);
    }
    s.Enabled = enabled.contains(s.Unit);
    if (s.Enabled) s.EnabledRaw = "enabled";
    out.push_back(std::move(s));
  });

  // Sorted through an index with each SortKey computed once, then put in
  // that order in place: no second list of services is built.
  std::vector<std::pair<int, size_t>> keys;
  keys.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(out[i].SortKey(), i);
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return out[a.second].Unit < out[b.second].Unit;
  });
  std::vector<size_t> from(out.size());
  for (size_t i = 0; i < keys.size(); ++i) from[i] = keys[i].second;
  for (size_t i = 0; i < from.size(); ++i) {
    // Follow the cycle through i: position j takes the service at from[j].
    if (from[i] == i || from[i] == out.size()) continue;
    Service first = std::move(out[i]);
    size_t j = i;
    while (from[j] != i) {
      out[j] = std::move(out[from[j]]);
      const size_t next = from[j];
      from[j] = out.size();
      j = next;
    }
    out[j] = std::move(first);
    from[j] = out.size();
  }
  return out;
}

base::Result<std::vector<Service>> ListServices(const Target& target, std::chrono::nanoseconds timeout,
                                                std::stop_token stop) {
  const Result r = Run(target, kListServicesScript, "", timeout, stop);
  if (stop.stop_requested()) return canceledError();
  return parseServices(r.Output, r.Err);
}

ActionResult ServiceAction(const Target& target, std::string_view unit, std::string_view action,
                           const std::string& sudo_password, std::chrono::nanoseconds timeout,
                           std::stop_token stop) {
  ActionResult out;
  auto name = checkedUnit(unit);
  if (!name.ok()) {
    out.Err = name.error();
    return out;
  }
  if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
    out.Err = base::Error("unsupported action " + base::Quote(action));
    return out;
  }
  const std::string command = fmt::format("systemctl {} {}", action, *name);
  if (action == "reset-failed") {
    out.Res = Run(target, command, "", timeout, stop);
    if (stop.stop_requested()) {
      out.Err = canceledError();
    } else if (!out.Res.OK()) {
      out.Err = base::Error::WithCause(fmt::format("{} failed: {}", command, reason(out.Res.Output)),
                                       *out.Res.Err);
    }
    return out;
  }
  // The privilege layer's own error is not passed on: its effect shows in
  // the run's failure and output.
  ActionResult priv = RunPrivileged(target, command, sudo_password, timeout, stop);
  out.Res = std::move(priv.Res);
  out.Reason = priv.Reason;
  if (stop.stop_requested()) {
    out.Err = canceledError();
  } else if (!out.Res.OK()) {
    out.Err = base::Error::WithCause(fmt::format("{} {} failed: {}", action, *name, reason(out.Res.Output)),
                                     *out.Res.Err);
  }
  return out;
}

base::Result<std::string> ServiceStatus(const Target& target, std::string_view unit,
                                        std::chrono::nanoseconds timeout, std::stop_token stop) {
  TREL_ASSIGN_OR_RETURN(const std::string name, checkedUnit(unit));
  Result r = Run(target, "systemctl status " + name + " --no-pager --plain -n 8 2>&1", "", timeout, stop);
  if (stop.stop_requested()) return canceledError();
  return textOf(std::move(r));
}

base::Result<std::string> ServiceLogs(const Target& target, std::string_view unit, int lines,
                                      std::chrono::nanoseconds timeout, std::stop_token stop) {
  TREL_ASSIGN_OR_RETURN(const std::string name, checkedUnit(unit));
  if (lines <= 0) lines = kJournalLines;
  Result r = Run(target, fmt::format("journalctl -u {} -n {} --no-pager 2>&1", name, lines), "", timeout, stop);
  if (stop.stop_requested()) return canceledError();
  return textOf(std::move(r));
}

}  // namespace trel::sysinfo
