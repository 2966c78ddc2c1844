// The Network screen on its own: its definition's hooks against a context
// without root, what it asks of other screens read from the intents.

#include <gtest/gtest.h>

#include <string>

#include "screens/network/network.hpp"
#include "style/glyphs.hpp"
#include "support/screen_context.hpp"

namespace trel::tui::testkit {
namespace {

namespace net = screens::network;

sysinfo::NetReport wired(std::string gateway) {
  sysinfo::NetReport r;
  r.Host = "pi-lab";
  r.Backend = "NetworkManager";
  r.Radio = "enabled";
  r.Gateway = std::move(gateway);
  sysinfo::Iface eth;
  eth.Name = "eth0";
  eth.Kind = sysinfo::IfaceKind::Ethernet;
  eth.SetState("up");
  eth.Carrier = true;
  eth.IPs = {"192.168.1.20"};
  r.Ifaces = {eth};
  return r;
}

class NetworkStandalone : public ScreenTest {
 protected:
  NetworkStandalone() : ScreenTest(net::kDef) {}
};

TEST_F(NetworkStandalone, ToolKeyAsksForTheGatewayOrAPublicAddress) {
  (void)key("t", "t");
  ASSERT_EQ(ctx_->askedFor<intent::ToolArgument>().size(), 1u);
  EXPECT_EQ(ctx_->askedFor<intent::ToolArgument>()[0].arg, "1.1.1.1") << "no report yet";
  net::acceptReport(state<net::State>(), wired(" 192.168.1.1 "), {});
  (void)key("t", "t");
  ASSERT_EQ(ctx_->askedFor<intent::ToolArgument>().size(), 2u);
  EXPECT_EQ(ctx_->askedFor<intent::ToolArgument>()[1].arg, "192.168.1.1");
}

TEST_F(NetworkStandalone, AReportFromAnotherHostIsDroppedAndTheShownHostReadAgain) {
  net::State& s = state<net::State>();
  ASSERT_EQ(def_.enter(*ctx_).jobs().size(), 1u) << "showing it loads the report";
  ASSERT_TRUE(s.loading);
  Cmd again = send(net::ReportMsg{"pi-old", wired("10.0.0.1"), {}});
  EXPECT_FALSE(s.loaded) << "the other host's report is not shown";
  EXPECT_EQ(again.jobs().size(), 1u) << "the monitored host's report is read instead";
  (void)send(net::ReportMsg{ctx_->monitored().String(), wired("192.168.1.1"), {}});
  EXPECT_TRUE(s.loaded);
  EXPECT_EQ(s.report.Gateway, "192.168.1.1");
}

TEST_F(NetworkStandalone, AHostChangeDropsWhatTheOldHostShowed) {
  net::State& s = state<net::State>();
  net::acceptReport(s, wired("192.168.1.1"), {"Tessarn-Lab"});
  s.focus = 1;
  Cmd reload = def_.hostChanged(*ctx_);
  EXPECT_EQ(reload.jobs().size(), 1u) << "the shown screen reads the new host";
  EXPECT_TRUE(s.report.Ifaces.empty());
  EXPECT_TRUE(s.saved.empty());
  EXPECT_EQ(s.focus, 0);
}

// An interface's badge from the kernel's word: only an ethernet port that is
// not up and has no carrier reads "no cable"; a word the screen does not
// know, or one in another letter case, is shown as it came.
TEST_F(NetworkStandalone, InterfaceBadgeFromTheStateWordAndTheCable) {
  const style::Glyphs& g = style::ActiveGlyphs();
  struct Case {
    sysinfo::IfaceKind kind;
    bool carrier;
    std::string word;
    std::string badge;
  };
  const Case cases[] = {
      {sysinfo::IfaceKind::Ethernet, false, "down", g.Warn + " no cable"},
      {sysinfo::IfaceKind::Ethernet, false, "lowerlayerdown", g.Warn + " no cable"},
      {sysinfo::IfaceKind::Ethernet, false, "up", g.Up + " up"},
      {sysinfo::IfaceKind::Ethernet, true, "down", g.Down + " down"},
      {sysinfo::IfaceKind::Wifi, false, "down", g.Down + " down"},
      {sysinfo::IfaceKind::Wifi, false, "dormant", g.Dot + " dormant"},
      {sysinfo::IfaceKind::Loopback, true, "unknown", "? unknown"},
      {sysinfo::IfaceKind::Virtual, false, "lowerlayerdown", "lowerlayerdown"},
      {sysinfo::IfaceKind::Virtual, true, "UP", "UP"},
  };
  for (const Case& c : cases) {
    sysinfo::Iface f;
    f.Kind = c.kind;
    f.Carrier = c.carrier;
    f.SetState(c.word);
    EXPECT_EQ(net::stateBadge(ctx_->theme(), f).first, c.badge) << c.word;
  }
}

}  // namespace
}  // namespace trel::tui::testkit
