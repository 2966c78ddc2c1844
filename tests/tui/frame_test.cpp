// Headless frames of the demonstration data: the header, rail, tab bar,
// status line and hints byte for byte, pure ASCII with the ascii set, rows
// within the window, the screen names; and the demonstration data itself.

#include "headless/frame.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>

#include "style/ansi.hpp"
#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "style/width.hpp"
#include "support/model.hpp"
#include "support/tempdir.hpp"
#include "term/render.hpp"
#include "root/app.hpp"
#include "headless/demo.hpp"
#include "root/layout.hpp"

namespace trel::tui {
namespace {

// Splits a frame on '\n' with getline, which yields no empty row for the final newline, so the
// count equals the number of drawn lines.
std::vector<std::string> rowsOf(const std::string& frame) {
  std::vector<std::string> rows;
  std::stringstream ss(frame);
  for (std::string line; std::getline(ss, line);) rows.push_back(line);
  return rows;
}

// Repeats a whole string n times; the border glyphs are multi-byte, so std::string(n, c) cannot
// build a run of them. n of zero or less gives an empty string.
std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
// Clamps a negative count to zero, so a padding sum that overshoots gives no blanks instead of a
// vast size_t from the cast.
std::string sp(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }
// Counts terminal cells through StyledWidth rather than bytes; padding must use this because
// glyphs such as "│", "▌" and "·" take several bytes but one cell.
int cells(const std::string& s) { return static_cast<int>(style::StyledWidth(s)); }

// kTitles, kKeys and kNames are parallel and in rail order: index i is one screen's title, the key
// drawn beside it, and the name Frame accepts.
const char* const kTitles[] = {"Dashboard", "Devices",   "Terminal", "Shell",   "System",  "Network",
                               "Services",  "Tools",     "Templates", "Batch", "History", "Settings"};
const char* const kKeys[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", ",", "."};
const char* const kNames[] = {"dashboard", "devices", "terminal",  "shell", "system",  "network",
                              "services",  "tools",   "templates", "batch", "history", "settings"};
// The status-line hint of each screen, in the same order as kNames; index 5 (network) has an empty
// hint.
const char* const kHintTable[] = {
    "↵ connect · e edit · ctrl+p palette · ? help · q quit",
    "↵ connect · a add · e edit · d delete · t test · / search",
    "↵ send · ↑ history · ctrl+t templates · ctrl+f search · ctrl+s log · esc disconnect",
    "real shell on this machine · ctrl+x full screen · ctrl+d exit · ctrl+f search · ctrl+s log",
    "s shut down · b reboot · S/B in 5 min · o host · r refresh · l log · g services",
    "",
    "↵ status · l journal · s start · S stop · R restart · e enable · E disable · / search",
    "↵ run · tab argument · esc stop · ctrl+s save · pgup/pgdn scroll · o host",
    "↵ run · a add · e edit · d delete · / search",
    "space select · ↵ run · / search · esc back",
    "↵ detail · / filter · e export csv · E export json · D clear",
    "↑↓ move · ←→ or ↵ change · esc back",
};

// Each test starts from the plain ascii colour profile and the unicode glyph set, with the store
// opened by ModelTest.
class Frames : public testkit::ModelTest {
 protected:
  void SetUp() override {
    style::SetColorProfile(style::Profile::kAscii);
    // frame() pins the glyph set it is asked for, for the whole process.
    style::ForceGlyphs("unicode");
    ASSERT_NO_FATAL_FAILURE(openStore());
  }
  // Requests a frame with an empty theme. A failed request is recorded with its error text and
  // yields "", so later row-count asserts fail instead of indexing rows that do not exist.
  std::string frame(const std::string& screen, int w, int h, const std::string& icons) {
    auto r = Frame(*store_, FrameRequest{screen, w, h, "", icons, true});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : std::string();
  }
  // The unicode text of a row in the glyph set asked for.
  static std::string in(const std::string& icons, std::string row) {
    // Rows asked for in the unicode set pass through unchanged, so one expectation serves both
    // glyph sets.
    return icons == "ascii" ? style::ASCIIFallback(std::move(row)) : row;
  }

};

// The border corners, the horizontal and vertical lines, and the rail marks for the current screen
// (active) and the others (idle) of one glyph set.
struct Set {
  std::string icons, TL, TR, BL, BR, H, V, active, idle;
};
// EveryScreenHasItsHintAndItsRailMark indexes kSets[0] as the unicode set, so that entry must stay
// first.
const Set kSets[] = {
    {"unicode", "╭", "╮", "╰", "╯", "─", "│", "▌", "│"},
    {"ascii", "+", "+", "+", "+", "-", "|", ">", "|"},
};

// The rail box as drawn for the current screen `cur`, h rows.
std::vector<std::string> railRows(const Set& g, int cur, int h) {
  // Body rows are the 12 screen labels and then 7 summary rows, 19 in all; at 84x24 the rail has h
  // = 21, so h-2 gives exactly 19 inner rows.
  std::vector<std::string> body;
  for (int i = 0; i < 12; ++i) {
    std::string label = std::string(kKeys[i]) + "  " + kTitles[i];
    if (i == cur) {
      body.push_back(" " + g.active + " " + label + sp(16 - static_cast<int>(label.size())) + " ");
    } else {
      body.push_back(" " + g.idle + " " + label + sp(18 - static_cast<int>(label.size())));
    }
  }
  // Fixed text that must match what the rail draws from the demo store and its sample.
  for (std::string r : {"", " 4 devices", " 2 templates", " 51°C  load 0.42", " disk 38% used", "", " ctrl+p palette"}) {
    body.push_back(r);
  }
  // 22 horizontal cells between the corners make the rail 24 cells wide, the width paneRows later
  // skips.
  std::vector<std::string> rows = {g.TL + rep(g.H, 22) + g.TR};
  // Rows past the 19 body rows are blank; body rows past h-2 are dropped.
  for (int i = 0; i < h - 2; ++i) {
    const std::string r = i < static_cast<int>(body.size()) ? body[static_cast<size_t>(i)] : "";
    // Pads by cells, not bytes, because the marks and the vertical glyph are multi-byte.
    rows.push_back(g.V + r + sp(22 - cells(r)) + g.V);
  }
  rows.push_back(g.BL + rep(g.H, 22) + g.BR);
  return rows;
}

std::vector<std::string> boxRows(const Set& g, const std::string& title, int inner, int h) {
  // The top row spans inner + 2 cells: e.g. "Devices 4 of 4" is 14 cells with inner 79, giving 1 +
  // 1 + 14 + 1 + 63 + 1 = 81.
  std::vector<std::string> rows = {g.TL + " " + title + " " + rep(g.H, inner - cells(title) - 2) + g.TR};
  for (int i = 0; i < h - 2; ++i) rows.push_back(g.V + sp(inner) + g.V);
  rows.push_back(g.BL + rep(g.H, inner) + g.BR);
  return rows;
}

// The expected status line: blank, hint, padding to w-2 cells, then a trailing blank, so it comes
// to w-1 cells.
std::string status(const std::string& hint, int w) {
  const std::string left = " " + hint;
  return left + sp(w - cells(left) - 2) + " ";
}

TEST_F(Frames, WideFramesHeaderRailContentAndStatus) {
  struct Size {
    // lg and rg are the gaps either side of the middle header text; with the brand and the right
    // part they add up to w, e.g. 22 + 28 + 21 + 30 + 19 = 120.
    int w, h, lg, rg;
  };
  // brand 21 cells, "monitoring local WARN" 21, "linux/arm64 · dark" 18.
  for (const Size sz : {Size{120, 40, 28, 30}, Size{84, 24, 10, 12}}) {
    for (const Set& g : kSets) {
      SCOPED_TRACE(g.icons + " " + std::to_string(sz.w));
      const auto rows = rowsOf(frame("dashboard", sz.w, sz.h, g.icons));
      // Header, h-3 rail rows and the status line give h-1 rows.
      ASSERT_EQ(rows.size(), static_cast<size_t>(sz.h - 1));
      EXPECT_EQ(rows[0], in(g.icons, "  Tessarn  Trel v1.0.0" + sp(sz.lg) + "monitoring local WARN" + sp(sz.rg) +
                                          "linux/arm64 · dark "));
      // The rail, then the screen's own content (its frames test it).
      const auto rail = railRows(g, 0, sz.h - 3);
      for (int i = 0; i < sz.h - 3; ++i) {
        const std::string r = in(g.icons, rail[static_cast<size_t>(i)]);
        EXPECT_EQ(rows[static_cast<size_t>(i + 1)].substr(0, r.size()), r) << "row " << i + 1;
        EXPECT_EQ(cells(rows[static_cast<size_t>(i + 1)]), sz.w) << "row " << i + 1;
      }
      EXPECT_EQ(rows.back(), in(g.icons, status(kHintTable[0], sz.w)));
    }
  }
}

TEST_F(Frames, CompactFrameTabBarAndFullWidthContent) {
  for (const Set& g : kSets) {
    SCOPED_TRACE(g.icons);
    // At 83 columns, one below the 84 used for the wide frame, the rail gives way to a tab bar and
    // the header drops its middle part (22 + 42 + 19 = 83).
    const auto rows = rowsOf(frame("devices", 83, 24, g.icons));
    ASSERT_EQ(rows.size(), 24u);
    EXPECT_EQ(rows[0], in(g.icons, "  Tessarn  Trel v1.0.0" + sp(42) + "linux/arm64 · dark "));
    std::string tabs = " ";
    // Tabs are joined by the vertical glyph, with none before the first tab.
    for (int i = 0; i < 12; ++i) tabs += (i ? g.V : "") + " " + kKeys[i] + " " + kTitles[i] + " ";
    EXPECT_EQ(rows[1], in(g.icons, tabs));
    // The content box spans the whole width.
    const auto box = boxRows(g, "Devices 4 of 4", 79, 21);
    EXPECT_EQ(rows[2], in(g.icons, box[0]));
    EXPECT_EQ(rows[22], in(g.icons, box[20]));
    // The hint is cut to 53 cells.
    const std::string cut = g.icons == "ascii" ? "↵ connect · a add · e edit · d delete · t test · / .."
                                               : "↵ connect · a add · e edit · d delete · t test · / s…";
    EXPECT_EQ(rows.back(), in(g.icons, status(cut, 83)));
  }
}

TEST_F(Frames, EveryScreenHasItsHintAndItsRailMark) {
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(kNames[i]);
    const auto rows = rowsOf(frame(kNames[i], 120, 40, "unicode"));
    ASSERT_EQ(rows.size(), 39u);
    EXPECT_EQ(rows.back(), status(kHintTable[i], 120));
    // Screen i's label is rail body row i, which is rail[i + 1] after the top border and frame row
    // i + 2 after the header.
    const auto rail = railRows(kSets[0], i, 37);
    EXPECT_EQ(rows[static_cast<size_t>(i + 2)].substr(0, rail[static_cast<size_t>(i + 1)].size()),
              rail[static_cast<size_t>(i + 1)]);
  }
}

TEST_F(Frames, PlaceholdersOfTheSessionScreensBeforeTheyExist) {
  auto app = newApp(*store_);
  (void)app->Update(Msg{WindowSizeMsg{120, 40}});
  app->screen = ScreenID::Terminal;
  // The leading "│" requires the text to start right at the content box's left border.
  EXPECT_NE(app->View().find("│No session yet — pick a device and press ↵."), std::string::npos);
  app->screen = ScreenID::Shell;
  EXPECT_NE(app->View().find("│Starting the local shell…"), std::string::npos);
}

TEST_F(Frames, AsciiFramesArePureAsciiAndRowsFitTheWindow) {
  struct Size {
    int w, h;
  };
  // 120 and 84 give the wide layout; 83 and 60 give the tab bar.
  for (const Size sz : {Size{120, 40}, Size{84, 24}, Size{83, 24}, Size{60, 20}}) {
    for (const char* name : kNames) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(sz.w));
      const std::string ascii = frame(name, sz.w, sz.h, "ascii");
      EXPECT_TRUE(style::isASCII(ascii));
      const std::string uni = frame(name, sz.w, sz.h, "unicode");
      const auto rows = rowsOf(uni);
      for (size_t i = 0; i < rows.size(); ++i) {
        // On compact frames row 1 is the tab bar, which may be wider than the window.
        const bool tabBar = sz.w < 84 && i == 1;  // drawn whole; the terminal clips it
        if (!tabBar) {
          EXPECT_LE(cells(rows[i]), sz.w) << "row " << i;
        }
        int clipped = 0;
        (void)term::ClipRow(rows[i], sz.w, &clipped);
        EXPECT_LE(clipped, sz.w);
      }
    }
  }
}

TEST_F(Frames, ColourChangesNothingButTheEscapes) {
  // Devices: the Dashboard's strip names the sample's age, which moves.
  const std::string plain = frame("devices", 120, 40, "unicode");
  style::SetColorProfile(style::Profile::kTrueColor);
  for (const char* theme : {"dark", "nord", "mono", "paper"}) {
    auto r = Frame(*store_, FrameRequest{"devices", 120, 40, theme, "unicode", true});
    ASSERT_TRUE(r.ok());
    // Each theme must add escapes, otherwise the comparison below would prove nothing.
    EXPECT_NE(*r, plain) << theme;
    auto a = rowsOf(*r);
    for (auto& row : a) row = style::StripANSI(row);
    auto b = rowsOf(plain);
    ASSERT_EQ(a.size(), b.size()) << theme;
    for (size_t i = 0; i < a.size(); ++i) {
      // After the escapes are stripped, rows are compared without trailing blanks, so colour may
      // change only escapes and trailing padding.
      auto trim = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
      };
      EXPECT_EQ(trim(a[i]), trim(b[i])) << theme << " row " << i;
      // a[i] is already stripped, so this counts visible cells only.
      EXPECT_LE(cells(a[i]), 120);
    }
  }
}

// The toast on the right of the status line shows whole: the hint gives way
// (cut with the ellipsis, down to nothing); only a toast wider than the line
// itself is cut.
TEST_F(Frames, StatusLineToastShowsWholeAndTheHintGivesWay) {
  auto app = newApp(*store_);
  // The expected toast marks ("✗", "!", "✓") are those of the unicode set.
  style::ForceGlyphs("unicode");
  const std::string hint = kHintTable[0];
  const std::string path = "/home/operator/.config/tessarn-trel/logs/history-20260101-120000.csv";
  // left and part are the hint and the toast as drawn; the gap between them is at least one cell,
  // and the line comes to w-1 cells whenever both fit.
  struct Case {
    const char* name;
    int w;
    std::string toast;
    ToastKind kind;
    std::string left;  // the hint as drawn, after its leading blank
    std::string part;  // the toast as drawn
  } cases[] = {
      {"short toast beside the whole hint", 120, "metrics log stopped: disk full", ToastKind::Err, hint,
       "✗ metrics log stopped: disk full"},
      {"warn beside the whole hint", 120, "testing core …", ToastKind::Warn, hint, "! testing core …"},
      {"long toast: the hint is cut", 120, "exported " + path, ToastKind::OK, "↵ connect · e edit · ctrl+p palette …",
       "✓ exported " + path},
      {"the hint gives way altogether", 82, "exported " + path, ToastKind::OK, "", "✓ exported " + path},
      {"a toast wider than the line is cut", 60, "exported " + path, ToastKind::Err, "",
       "✗ exported /home/operator/.config/tessarn-trel/logs/hist…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)app->Update(Msg{WindowSizeMsg{c.w, 40}});
    app->setToast(c.toast, c.kind);
    const std::string line = statusView(*app);
    // Example: at w = 82 with an empty hint the gap is 82 - 1 - 0 - cells(part) - 2.
    EXPECT_EQ(line, " " + c.left + sp(std::max(c.w - 1 - cells(c.left) - cells(c.part) - 2, 1)) + c.part + " ");
    EXPECT_LE(cells(line), c.w);
  }
  // w is set directly, without a size message; a 300-cell toast must then be cut so that the line
  // is exactly 50 cells.
  app->w = 50;
  app->setToast(std::string(300, 'x'), ToastKind::OK);
  EXPECT_EQ(cells(statusView(*app)), 50);
}

TEST_F(Frames, SizesNamesAndErrors) {
  // Width and height 0 give the 120 x 40 frame, so 39 rows.
  const auto dflt = rowsOf(frame("", 0, 0, "unicode"));
  EXPECT_EQ(dflt.size(), 39u) << "width and height 0 mean 120 x 40";
  EXPECT_EQ(cells(dflt[0]), 120);
  // A name with blanks and in upper case picks the same screen as its plain lower-case form.
  EXPECT_EQ(frame(" TOOLS ", 120, 40, "unicode"), frame("tools", 120, 40, "unicode"));
  // An empty name draws the System box.
  EXPECT_NE(frame("", 120, 40, "unicode").find("╭ System local · "), std::string::npos);
  auto r = Frame(*store_, FrameRequest{"power", 120, 40, "", "", true});
  ASSERT_FALSE(r.ok());
  // An unknown name fails, and the message lists every accepted name in kNames order.
  EXPECT_EQ(r.error().text(),
            "unknown screen \"power\" (try: dashboard, devices, terminal, shell, system, network, services, tools, "
            "templates, batch, history, settings)");
}

TEST(Demo, StoreIsFilledAndRemoved) {
  DemoStore d = demoStore();
  ASSERT_TRUE(d.store) << (d.err ? d.err->text() : "");
  const std::string dir = d.store->Dir();
  // The directory's last path component starts with the fixed prefix.
  EXPECT_EQ(dir.find("tessarn-frame"), dir.rfind('/') + 1);
  const auto devs = d.store->Devices();
  ASSERT_EQ(devs.size(), 4u);
  EXPECT_EQ(d.store->FindDevice("pi-lab")->Host, "192.168.1.6");
  EXPECT_EQ(d.store->Templates().size(), 2u);
  const auto hist = d.store->History();
  ASSERT_EQ(hist.size(), 6u);
  int errors = 0;
  for (const auto& e : hist) errors += e.Status == "error";
  EXPECT_EQ(errors, 1);
  // The store is released before cleanup removes its directory.
  d.store.reset();
  d.cleanup();
  struct stat st {};
  // stat failing shows the directory is gone.
  EXPECT_NE(stat(dir.c_str(), &st), 0) << "removed";
}

TEST(Demo, LinesSeriesAndRecords) {
  // demoLines(n) returns n + 5 lines: 5 leading lines and then n port rows, row i at index 5 + i.
  EXPECT_EQ(demoLines(0).size(), 5u);
  const auto lines = demoLines(49);
  ASSERT_EQ(lines.size(), 54u);
  EXPECT_EQ(lines[0].Raw, "show version");
  EXPECT_TRUE(lines[0].Segs.at(0).SGR.Bold);
  EXPECT_EQ(lines[5].Raw, "Gi2/0/3   down   notconnect   auto   auto   auto");
  EXPECT_EQ(lines[6].Raw, "Gi1/0/2   up     connected    1000baseTX  a-full  a-1G  uplink");
  // The port rows repeat: row 17 equals row 0.
  EXPECT_EQ(lines[22].Raw, lines[5].Raw) << "i = 17";
  EXPECT_EQ(lines[53].Raw.substr(0, 9), "Gi1/0/1  ") << "i = 48 wraps to port 1";
  const auto shell = demoShellLines();
  ASSERT_EQ(shell.size(), 12u);
  EXPECT_EQ(shell[0].Raw, "pi@raspberrypi:~$ uname -sr");
  EXPECT_EQ(shell[11].Raw, "Shutdown scheduled for Sun 2026-09-20 21:40:00 UTC, use 'shutdown -c' to cancel.");
  EXPECT_EQ(demoServices().size(), 8u);
  EXPECT_EQ(demoServiceStatus().size(), 11u);
  EXPECT_EQ(demoToolOutput().lines.size(), 11u);
  EXPECT_EQ(demoWifi().size(), 5u);
  EXPECT_EQ(demoNetReport().Ifaces.size(), 3u);

  testing::TempDir dir("trel-demo");
  auto st = config::Store::Open(dir.path());
  ASSERT_TRUE(st.ok());
  auto app = newApp(**st);
  // seedHistory fills 60 samples for "local"; the first ones are pinned to exact values.
  seedHistory(*app, "local");
  const auto h = app->sampler->History("local");
  ASSERT_EQ(h.Temps.size(), 60u);
  EXPECT_DOUBLE_EQ(h.Temps[0], 46);
  EXPECT_NEAR(h.Temps[1], 49.818, 0.001);
  EXPECT_NEAR(h.Temps[2], 47.636, 0.001);
  EXPECT_DOUBLE_EQ(h.Loads[0], 0.2);
  EXPECT_DOUBLE_EQ(h.CPU[0], 4);
  const auto snap = demoSnapshot("local");
  // The demo snapshot's Warn level is the "WARN" shown in the wide header.
  EXPECT_EQ(snap->Health().Level, sysinfo::Severity::Warn);
  EXPECT_EQ(snap->Root()->Pct, 0.38);
}

}  // namespace
}  // namespace trel::tui
