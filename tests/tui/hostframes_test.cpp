// Headless demonstration frames of the Services, Tools and Network screens,
// byte for byte, at 120 x 40 and on both sides of every width where one of
// their layouts changes. TREL_UPDATE_FRAMES=1 rewrites the expected files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "style/glyphs.hpp"
#include "style/profile.hpp"
#include "support/frames.hpp"
#include "support/tempdir.hpp"
#include "headless/frame.hpp"

namespace trel::tui {
namespace {

TEST(HostFrames, DemoFramesByteForByte) {
  style::SetColorProfile(style::Profile::kAscii);
  testing::TempDir dir{"trel-hostframes"};
  auto store = config::Store::Open(dir.Path("conf"));
  ASSERT_TRUE(store.ok());
  // 87/88: the Network screen's two boxes (content width 88 at 114);
  // 95/96: the Services split (list 96 at 124); 125/126: the Tools output box.
  // Below 124 the Tools box stands above its Output box, and at 80 x 24,
  // too low for both, the output with its lines is drawn alone.
  struct Size {
    int w, h;
  };
  std::vector<Size> sizes;
  for (int w : {120, 87, 88, 95, 96, 113, 114, 123, 124, 125, 126}) sizes.push_back({w, 40});
  for (const std::string screen : {"services", "tools", "network"}) {
    std::vector<Size> all = sizes;
    if (screen == "tools") all.push_back({80, 24});
    for (auto [w, h] : all) {
      auto r = Frame(**store, FrameRequest{screen, w, h, "", "unicode", true});
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_TRUE(testing::MatchesFrameFile(
          *r, screen + "-" + std::to_string(w) + "x" + std::to_string(h) + ".txt"));
    }
  }
}

}  // namespace
}  // namespace trel::tui
