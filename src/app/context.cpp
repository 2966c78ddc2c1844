/*
 * Fills in Context's store-backed reads and writes plus the pane-size helpers. ContextParts starts
 * with clocks, a fixed store path and the first document; takeData reloads the document only when
 * the store generation has moved, so frames read a cached copy. monitored looks past that cache
 * for changes saved but not yet taken, and saveSettings wraps an edit as a serial store job whose
 * result comes back as a SettingsSavedMsg.
 */
#include "app/context.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "base/plaintext.hpp"
#include "base/text.hpp"

namespace trel::tui {

// Null when no open stream has the id.
std::shared_ptr<Stream> Context::findStream(StreamID id) const {
  auto it = p_.streams.find(id);
  return it == p_.streams.end() ? nullptr : it->second;
}

ContextParts::ContextParts(config::Store& st, std::function<base::Time()> clk, std::function<SteadyTime()> stdy,
                           std::shared_ptr<sysinfo::Sampler> smp)
    : store(st), sampler(std::move(smp)), clock(std::move(clk)), steady(std::move(stdy)) {
  // A missing clock falls back to the real one, so a test may inject only one of the two.
  if (!clock) clock = [] { return base::Now(); };
  if (!steady) steady = [] { return base::Clock::now(); };
  // The drawn clocks start at construction so views have a time before the first message is
  // handled.
  drawnAt = steady();
  drawnWall = clock();
  dir = store.Dir();
  dataPath = store.DataFile();
  pid = static_cast<int>(::getpid());
  // data is still null here, so takeData takes the document whatever the generation is.
  takeData();
}

ContextParts::~ContextParts() = default;

void ContextParts::takeData() {
  // A change already taken leaves data, dataGen and monitor as they are.
  if (data && store.Generation() == dataGen) return;
  // The generation is read first: a change landing between the two reads
  // moves it again, so the next look takes that change too.
  dataGen = store.Generation();
  data = store.Snapshot();
  monitor = targetIn(*data);
}

sysinfo::Target Context::monitored() const {
  // A change saved in this process and not yet taken into the model counts
  // at once; otherwise no lock is taken.
  if (p_.store.Generation() != p_.dataGen) return targetIn(*p_.store.Snapshot());
  return p_.monitor;
}

void Context::setToast(std::string_view text, ToastKind kind) {
  std::string one(text);
  // Tabs, carriage returns and line feeds become spaces before PlainText, so "disk\nfull" reads
  // "disk full" on the status line.
  for (char& c : one) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  p_.toast.text = base::PlainText(one);
  p_.toast.kind = kind;
  p_.toast.at = steadyNow();
}

sysinfo::Target targetIn(const config::Data& data) {
  const std::string& mon = data.Settings.Monitor;
  if (mon.empty() || mon == "local") return sysinfo::Target{"local", std::nullopt};
  for (const config::Device& d : data.Devices) {
    // Names match case-insensitively, so a Monitor of "Pi" finds device "pi", and the target
    // carries the device's own spelling; an empty Monitor, "local" or an unknown name gives local.
    if (base::EqualFold(d.Name, mon)) return sysinfo::Target{d.Name, d};
  }
  return sysinfo::Target{"local", std::nullopt};
}

std::string logDir(const Context& c) {
  const std::string& dir = c.settings().LogDir;
  return dir.empty() ? c.storeDir() : dir;
}

std::string metricsPath(const Context& c) { return logDir(c) + "/metrics.jsonl"; }

std::string configDir(const Context& c) { return c.environment().ConfigDir; }

std::string dataFile(const Context& c) { return c.environment().DataFile; }

Cmd Context::saveCmd(StoreWrite write) {
  // The store serialises its own operations.
  return Cmd::Serial([store = p_.sharedStore, write = std::move(write)](std::stop_token) { return write(*store); });
}

Cmd saveSettings(Context& c, std::function<std::string(config::Settings&)> edit, SettingsSavedMsg::Then then) {
  return c.saveCmd([edit = std::move(edit), then = std::move(then)](config::Store& store) {
    std::string what;
    // what holds whatever edit returned even when the save then fails; err is set only on failure.
    base::Status st = store.SetSettings([&](config::Settings& s) { what = edit(s); });
    OptErr err;
    if (!st.ok()) err = st.error();
    return makeMsg(SettingsSavedMsg{what, err, then});
  });
}

MsgPtr failureToast(const base::Status& st, std::string_view prefix) {
  if (st.ok()) return nullptr;
  return makeMsg(ToastMsg{std::string(prefix) + st.error().text(), ToastKind::Err});
}

bool compact(const Context& c) { return c.width() < kCompactBelow; }

// Compact windows lose only two columns; wider ones lose 26, so a width of 100 gives 74 and a
// width of 80 gives 78.
int paneWidth(const Context& c) { return compact(c) ? c.width() - 2 : c.width() - 26; }

// Never below 6 rows: a height of 10 gives 6, and 20 gives 13.
int paneHeight(const Context& c) { return std::max(c.height() - 7, 6); }

int boxRows(const Context& c) { return std::max(c.height() - 5, 1); }

std::string placeholderBox(const Context& c, std::string_view title, int w, int h, std::string_view muted) {
  const ui::Theme& th = c.theme();
  // An empty muted line gives an empty body rather than a styled empty string.
  return th.box(title, "", muted.empty() ? std::string() : th.muted(muted), w - 2, h, ui::Focus::On);
}

}  // namespace trel::tui
