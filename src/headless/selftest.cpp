/*
 * Checks and measures the interface headlessly. SelfTest draws every screen at 120 by 40 with
 * sample data. It then checks key handling, every theme, the ascii glyph set and an 80 by 24
 * layout, and stops at the first failure with the report built so far. Bench times a store reload,
 * the parsing and pushing of 100000 styled lines, and average frame draws, then reports heap and
 * resident memory. Both run on a Bed, which owns a demonstration store and its App and removes the
 * directory when destroyed.
 */
#include "headless/selftest.hpp"

#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "base/duration.hpp"
#include "base/platform.hpp"
#include "base/quote.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "style/ansi.hpp"
#include "style/colormode.hpp"
#include "style/glyphs.hpp"
#include "style/width.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "ui/ring.hpp"
#include "root/screens.hpp"
#include "screens/session/session.hpp"
#include "app/streams.hpp"
#include "ui/theme.hpp"

namespace trel::tui {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kWide = 120, kTall = 40;
constexpr int kCompactW = 80, kCompactH = 24;
// Bench pushes this many lines into a ring of kBenchRing entries, then averages each screen over
// kBenchFrames draws.
constexpr int kBenchLines = 100000;
constexpr int kBenchRing = 4000;
constexpr int kBenchFrames = 200;
constexpr char kBenchText[] =
    "\x1b[32mGi1/0/1\x1b[0m  up  connected  1000baseTX  a-1G  \x1b[1muplink\x1b[0m";

// The App both checks draw: the demonstration store (removed when this
// goes), 120 by 40, the sample board's snapshot and histories.
struct Bed {
  DemoStore demo;
  config::Store* store = nullptr;
  std::unique_ptr<App> app;

  // Copying is deleted because the destructor runs the cleanup that removes the directory.
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;
  explicit Bed(config::Store& given) : demo(demoStore()) {
    // Without a temporary directory the program's own store is drawn from;
    // nothing here changes it.
    store = demo.store ? demo.store.get() : &given;
    app = newApp(*store);
    app->w = kWide;
    app->h = kTall;
    app->ready = true;
    app->snap = demoSnapshot("local");
    seedHistory(*app, "local");
  }
  // The order matters: the App goes before the store it was built over, and the store goes before
  // its directory is removed.
  ~Bed() {
    app.reset();
    demo.store.reset();
    if (demo.cleanup) demo.cleanup();
  }
};

// Falls back to demoSwitch when the store has no core-1, as happens when Bed had to use the
// program's own store.
config::Device demoDevice(const config::Store& store) {
  if (auto d = store.FindDevice("core-1")) return *d;
  return demoSwitch();
}

// The device session of the Terminal screen, and on the Shell screen a
// local one beside it, both filled with sample output.
void fillSessions(App& app) {
  const config::Device dev = demoDevice(app.store);
  app.session = demoSession(app, dev);
  (void)appendLines(app, *app.session, demoLines(200));
  // Only the Shell screen gets a second, local session, and it reuses the same device.
  if (app.screen != ScreenID::Shell) return;
  app.shell = demoSession(app, dev);
  app.shell->local = true;
  app.shell->banner = bannerRows(app, 100);
  attach(*app.shell, Stream{}, app.context().now(), app.context().steadyNow());
  (void)appendLines(app, *app.shell, demoLines(40));
}

// Only these three screens need seeded state; the rest draw from the snapshot, the histories and
// the store.
void prepareScreen(App& app) {
  switch (app.screen) {
    case ScreenID::Services:
      seedDemo(app.services);
      return;
    case ScreenID::Tools:
      seedDemo(*app.tools);
      return;
    case ScreenID::Network:
      seedDemo(*app.network);
      return;
    default:
      return;
  }
}

bool blank(std::string_view frame) { return base::TrimSpace(frame).empty(); }

// The report line of one screen's frame.
std::string screenLine(std::string_view title, const std::string& frame, nanoseconds took, int width) {
  // Splits the frame on newlines, so a trailing newline counts as one more row of width 0. least
  // and most start from the first row's width.
  int rows = 0, wider = 0, narrower = 0;
  int least = 0, most = 0;
  size_t start = 0;
  for (;;) {
    const size_t nl = frame.find('\n', start);
    const std::string_view row =
        std::string_view(frame).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    const int w = static_cast<int>(style::StyledWidth(row));
    least = rows == 0 ? w : std::min(least, w);
    most = rows == 0 ? w : std::max(most, w);
    wider += w > width;
    narrower += w < width;
    ++rows;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // For example, 1234 microseconds prints as 1.23 ms.
  const double ms = static_cast<double>(std::chrono::duration_cast<microseconds>(took).count()) / 1000.0;
  return fmt::format("{:<10} {:>3} rows {:>6} bytes  {:>5.2f} ms  width {}-{} {}\n", title, rows, frame.size(), ms,
                     least, most, widthNote(wider, narrower, rows, width));
}

Cmd press(App& app, std::string name, std::string text = "") {
  // Sends a single key message with both flags false.
  return app.Update(Msg{KeyMsg{std::move(name), std::move(text), false, false}});
}

// Puts the glyph set back to unicode however the ASCII check ends.
struct UnicodeAfter {
  ~UnicodeAfter() { (void)style::SetGlyphs("unicode"); }
};

// The rows the open dialog shows, when it is a picker.
size_t pickerRows(const App& app) {
  // Returns zero when no dialog is open or the open dialog is not a picker.
  const ui::Picker* p = app.modal ? std::get_if<ui::Picker>(&app.modal->box) : nullptr;
  return p != nullptr ? p->items.size() : 0;
}

// The steps run in order on one App and each relies on the one before: help must close before tab
// moves screens, and the add form must be dismissed before ctrl+p. Returns the first failure, or
// nothing after adding one palette line to the report.
std::optional<base::Error> keyChecks(App& app, std::string& report) {
  setScreen(app, ScreenID::Dashboard);
  (void)press(app, "?", "?");
  if (!app.modal) return base::Error("help modal did not open");
  (void)press(app, "esc");
  if (app.modal) return base::Error("help modal did not close");
  (void)press(app, "tab");
  if (app.screen != ScreenID::Devices) {
    return base::Errorf("tab did not move to the Devices screen (got {})", index(app.screen));
  }
  (void)press(app, "a", "a");
  if (!app.modal) return base::Error("add-device form did not open");
  (void)press(app, "esc");
  (void)press(app, "ctrl+p");
  if (!app.modal) return base::Error("command palette did not open");
  const size_t before = pickerRows(app);
  // The filter arrives as one message of five characters, the way a paste does.
  (void)app.Update(Msg{KeyMsg{"", "power", false, true}});
  const size_t after = pickerRows(app);
  // Passing needs at least one row left and fewer rows than before. For example, 40 to 3 passes,
  // while 40 to 0 or 40 to 40 fails.
  if (after < 1 || after >= before) {
    return base::Errorf("palette filter did not narrow the list ({} of {})", after, before);
  }
  (void)press(app, "esc");
  (void)press(app, "esc");
  if (app.modal) return base::Error("palette did not close");
  report += fmt::format("\npalette     filter {} → {} entries ok\n", before, after);
  return std::nullopt;
}

}  // namespace

// For example, wider 2, narrower 0, rows 40 and width 120 give "(2 of 40 rows wider than 120)".
// When every row matches the width, the note is empty.
std::string widthNote(int wider, int narrower, int rows, int width) {
  if (wider > 0 && narrower > 0) return fmt::format("({} rows wider, {} narrower than {})", wider, narrower, width);
  if (wider > 0) return fmt::format("({} of {} rows wider than {})", wider, rows, width);
  if (narrower > 0) return fmt::format("({} of {} rows narrower than {})", narrower, rows, width);
  return {};
}

SelfTestResult SelfTest(config::Store& given) {
  // The Bed lives only for this call, so the store and its directory are gone by the time the
  // result is returned.
  Bed bed(given);
  return SelfTest(*bed.app);
}

// Leaves app changed: at 80 by 24, on the last screen drawn, and with the last theme in
// themeOrder.
SelfTestResult SelfTest(App& app) {
  SelfTestResult out;
  std::string& report = out.report;
  // Records the error and returns the report as built so far.
  auto fail = [&](base::Error e) {
    out.err = std::move(e);
    return std::move(out);
  };

  report += fmt::format("terminal {}x{} · icons {} · colour {}\n\n", kWide, kTall, style::ActiveGlyphsName(),
                        style::ColourSummary());

  for (int i = 0; i < kScreenCount; ++i) {
    app.screen = screenAt(i);
    prepareScreen(app);
    // The timing starts after prepareScreen. For Terminal and Shell it covers the first draw, the
    // filling of the sessions and the second draw.
    const auto t0 = Clock::now();
    std::string frame = app.View();
    if (app.screen == ScreenID::Terminal || app.screen == ScreenID::Shell) {
      fillSessions(app);
      frame = app.View();
    }
    const nanoseconds took = Clock::now() - t0;
    const std::string_view title = kScreens[static_cast<size_t>(i)].title;
    if (blank(frame)) return fail(base::Errorf("screen {} rendered nothing", base::Quote(title)));
    report += screenLine(title, frame, took, app.w);
  }

  if (auto err = keyChecks(app, report)) return fail(std::move(*err));

  std::vector<std::string> notes;
  for (std::string_view name : ui::themeOrder()) {
    app.th = ui::newTheme(name);
    app.screen = ScreenID::System;
    const std::string a = app.View();
    const std::string b = app.View();
    notes.push_back(fmt::format("{}:{}:{}", name, a.size(), b.size()));
  }
  // Only the first three notes are shown, while the count covers every theme.
  notes.resize(std::min<size_t>(notes.size(), 3));
  report += fmt::format("themes      {} palettes rendered ({})\n", ui::themeOrder().size(), fmt::join(notes, " "));

  {
    // The glyph set goes back to unicode on every exit from this block, including the failure
    // return.
    UnicodeAfter restore;
    (void)style::SetGlyphs("ascii");
    app.screen = ScreenID::Dashboard;
    const std::string frame = app.View();
    // Every byte must be below 0x80, so any multi-byte character fails the check.
    if (!std::all_of(frame.begin(), frame.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      return fail(base::Error("the ascii glyph set still produced non-ascii characters"));
    }
  }

  // The App stays at this size after SelfTest returns.
  app.w = kCompactW;
  app.h = kCompactH;
  for (int i = 0; i < kScreenCount; ++i) {
    app.screen = screenAt(i);
    if (blank(app.View())) {
      return fail(
          base::Errorf("compact layout rendered nothing for {}", kScreens[static_cast<size_t>(i)].title));
    }
  }
  report += fmt::format("compact     {}x{} ok on all {} screens\n", kCompactW, kCompactH, kScreenCount);
  return out;
}

// ---- benchmark ----

RSS procRSS() { return procRSS("/proc/self/status"); }

// substr(6) skips the six-character label of VmRSS: and VmHWM:. An unreadable file leaves both
// fields empty.
RSS procRSS(const std::string& statusPath) {
  RSS out;
  std::ifstream in(statusPath);
  if (!in) return out;
  for (std::string line; std::getline(in, line);) {
    const std::string_view l(line);
    if (base::HasPrefix(l, "VmRSS:")) out.rss = std::string(base::TrimSpace(l.substr(6)));
    if (base::HasPrefix(l, "VmHWM:")) out.peak = std::string(base::TrimSpace(l.substr(6)));
  }
  return out;
}

sshx::Line makeBenchLine(std::string_view text) {
  // The text and the styling are both taken from the same input, stamped with the current time.
  return sshx::Line{base::Now(), style::StripANSI(text), style::ParseANSI(text)};
}

// For example, 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". Anything still at 1024 or above
// after GB is divided once more and shown in TB.
std::string humanBytes(uint64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  double v = static_cast<double>(n);
  for (const char* unit : {"KB", "MB", "GB"}) {
    v /= 1024;
    if (v < 1024) return fmt::format("{:.1f} {}", v, unit);
  }
  return fmt::format("{:.1f} TB", v / 1024);
}

namespace {

// What the allocator reports. This build has no collector: "in use" is
// what the program holds, "system" what the allocator took from the
// system (heap arenas and mmapped blocks).
struct HeapStats {
  uint64_t inUse = 0;
  uint64_t system = 0;
};

// Filled only on glibc 2.33 or later; otherwise both fields stay zero. Both sums include the
// mmapped blocks.
HeapStats heapStats() {
  HeapStats h;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 mi = mallinfo2();
  h.inUse = mi.uordblks + mi.hblkhd;
  h.system = mi.arena + mi.hblkhd;
#endif
  return h;
}

// The heap's nearest thing to a collection: free pages go back to the system.
void releaseFreeMemory() {
#if defined(__GLIBC__)
  (void)malloc_trim(0);
#endif
}

// Counts the CPUs in this process's affinity mask. If that call fails, it uses
// hardware_concurrency with a floor of 1.
int usableCPUs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Rounded to whole microseconds before formatting.
std::string micro(nanoseconds d) { return base::FormatDuration(base::RoundDuration(d, microseconds(1))); }

template <typename F>
nanoseconds timed(F&& f) {
  const auto t0 = Clock::now();
  f();
  return Clock::now() - t0;
}

}  // namespace

std::string Bench(config::Store& given) {
  std::string report;
  auto bed = std::make_unique<Bed>(given);

  std::optional<base::Result<std::unique_ptr<config::Store>>> again;
  // Only the Open call is timed; it reopens the bench's own store directory.
  const nanoseconds reload = timed([&] { again.emplace(config::Store::Open(bed->store->Dir())); });
  if (!again->ok()) report += fmt::format("store reload failed: {}\n", again->error().text());
  // Drops the second store before the benchmark goes on.
  again.reset();

  auto lines = std::make_unique<ui::Ring>(kBenchRing);
  const nanoseconds parse = timed([&] {
    for (int i = 0; i < kBenchLines; ++i) lines->push(makeBenchLine(kBenchText));
  });

  App& app = *bed->app;
  app.session = demoSession(app, demoSwitch("bench"));
  // Copies whatever the ring holds after all the pushes into the session's output.
  for (int i = 0; i < lines->len(); ++i) app.session->output->push(lines->at(i));

  auto frames = [&](ScreenID s) {
    app.screen = s;
    size_t bytes = 0;  // keeps the renders from being optimised away
    const nanoseconds total = timed([&] {
      for (int i = 0; i < kBenchFrames; ++i) bytes += app.View().size();
    });
    (void)bytes;
    // The average per frame, that is, the total divided by 200.
    return total / kBenchFrames;
  };
  const nanoseconds session = frames(ScreenID::Terminal);
  const nanoseconds system = frames(ScreenID::System);

  // Taken while the bench data is still alive, as the "after bench" figure.
  const HeapStats after = heapStats();
  // What a collector would reclaim here is what the bench built: let it go.
  lines.reset();
  // Resetting the bed removes the App, the store and the directory.
  bed.reset();
  releaseFreeMemory();
  const HeapStats live = heapStats();

  report += fmt::format("{:<15}{} · {} CPUs\n", "runtime", base::PlatformText(), usableCPUs());
  report += fmt::format("store reload   {}\n", micro(reload));
  report += fmt::format("parse+push     {} lines in {} ({} per line)\n", kBenchLines,
                        base::FormatDurationMS(parse), micro(parse / kBenchLines));
  report += fmt::format("frame render   {} per {}x{} session frame ({} frames)\n", micro(session), kWide, kTall,
                        kBenchFrames);
  report += fmt::format("system screen  {} per frame\n", micro(system));
  report += fmt::format("heap alloc     {} (after bench) · {} (live)\n", humanBytes(after.inUse),
                        humanBytes(live.inUse));
  // The collections count is always printed as 0.
  report += fmt::format("sys / gc       {} · {} collections\n", humanBytes(live.system), 0);
  const RSS rss = procRSS();
  // The line is left out when /proc could not be read.
  if (!rss.rss.empty()) report += fmt::format("rss / peak     {} · {} (from /proc)\n", rss.rss, rss.peak);
  return report;
}

}  // namespace trel::tui
