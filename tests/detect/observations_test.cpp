#include <gtest/gtest.h>

#include "detect/mac/snapshot.hpp"

namespace movrel_desktop_lib::detect::mac {
namespace {

const std::string kChromeApp = "/Applications/Google Chrome.app";
const std::string kRenderer =
    kChromeApp + "/Contents/Frameworks/Chrome Framework.framework/Helpers/Chrome Helper (Renderer).app/Contents/MacOS/r";

ProcEntry proc(std::uint32_t pid, std::uint32_t ppid, std::string exe, std::string bundle_id = "",
               std::uint32_t responsible = 0) {
  return ProcEntry{std::move(exe), std::move(bundle_id), pid, ppid, responsible};
}

TEST(Tree, RootsThroughBundlesAndResponsibility) {
  std::vector<ProcEntry> table{
      proc(10, 1, kChromeApp + "/Contents/MacOS/Google Chrome", "com.google.Chrome"),
      proc(11, 10, kRenderer, "com.google.Chrome.helper.renderer"),
      proc(20, 1, "/Applications/zoom.us.app/Contents/MacOS/zoom.us", "us.zoom.xos"),
      proc(21, 1, "/usr/libexec/caphost", "", 20),  // a tool Zoom is responsible for
      proc(22, 1, "/usr/libexec/self", "", 22),
      proc(23, 1, "/usr/libexec/init-kid", "", 1),
      proc(30, 1, "/opt/.app/bin/tool"),  // a component named exactly ".app" is no bundle
      proc(31, 30, "/opt/.app/bin/child"),
  };
  const Tree tree(table);
  EXPECT_EQ(tree.root(11), 10u);
  EXPECT_EQ(tree.root(21), 20u);
  EXPECT_EQ(tree.root(22), 22u);
  EXPECT_EQ(tree.root(23), 23u);
  EXPECT_EQ(tree.root(31), 31u);
  EXPECT_EQ(tree.root(99), 99u);
  EXPECT_EQ(bundle_folder("/opt/.app/x"), std::nullopt);
  EXPECT_EQ(bundle_folder(kRenderer), kChromeApp + "/");
}

TEST(Tree, WalkStopsAfterThirtyTwoSteps) {
  std::vector<ProcEntry> table;
  for (std::uint32_t pid = 100; pid < 140; ++pid) table.push_back(proc(pid, pid == 100 ? 1 : pid - 1, "/A.app/x"));
  EXPECT_EQ(Tree(table).root(139), 139u - 32u);
}

TEST(Observations, SignalsNamesAndWindows) {
  MacSnapshot snap;
  snap.processes = {
      proc(10, 1, kChromeApp + "/Contents/MacOS/Google Chrome", "com.google.Chrome"),
      proc(11, 10, kRenderer, ""),
      proc(20, 1, "/Applications/Microsoft Teams.app/Contents/MacOS/MSTeams", "com.microsoft.teams2"),
      proc(30, 1, "/Applications/zoom.us.app/Contents/MacOS/zoom.us", "us.zoom.xos"),
      proc(40, 1, "/Applications/Player.app/Contents/MacOS/Player", "com.acme.Player"),
      proc(50, 1, "/Applications/Movrel.app/Contents/MacOS/movrel", "com.movrel.desktop"),
      proc(51, 50, "/Applications/Movrel.app/Contents/Frameworks/Web.app/Contents/MacOS/Web", ""),
  };
  snap.power_assertions = {
      {11, "", "WebRTC has active PeerConnections", "PreventUserIdleSystemSleep"},
      {20, "MSTeams", "Teams is open", "PreventUserIdleSystemSleep"},
      {30, "zoom.us", "whatever", "PreventUserIdleDisplaySleep"},
  };
  snap.audio = {{"com.google.Chrome", 10, true, false}, {"com.acme.Player", 40, false, true},
                {"", 51, true, false}};
  snap.windows = {
      {.title = "Meet - abc-defg-hij", .tabs = std::vector<TabEntry>{{"Mail", false}, {"Meet - abc-defg-hij", true}},
       .pid = 10, .window_number = 7},
      {.title = "Meet - abc-defg-hij", .pid = 10, .window_number = 8},
  };
  snap.cg_windows = {{10, 7}, {10, 8}, {10, 9}, {30, 4}};
  const auto obs = observations(snap, 50);
  // Teams holds no call assertion (not "call in progress"), the player only plays, and this
  // application's web view is its own: no records.
  ASSERT_EQ(obs.size(), 3u);
  EXPECT_EQ(obs[0].pid, 10u);
  EXPECT_TRUE(obs[0].mic);
  EXPECT_EQ(obs[1].pid, 11u);
  EXPECT_EQ(obs[1].root, 10u);
  EXPECT_EQ(obs[1].bundle_id, "com.google.Chrome");
  EXPECT_EQ(obs[1].name, "");  // the first assertion has no process name
  EXPECT_TRUE(obs[1].webrtc);
  EXPECT_TRUE(obs[1].browser);
  for (const auto* o : {&obs[0], &obs[1]}) {  // the windows of a root appear in every record with it
    EXPECT_EQ(o->titles, std::vector<std::string>{"Meet - abc-defg-hij"});
    ASSERT_EQ(o->tab_strips.size(), 1u);
    EXPECT_EQ(o->tab_strips[0].selected, 1u);
    EXPECT_EQ(o->unread_windows, std::vector<std::uint32_t>{9});
  }
  EXPECT_EQ(obs[2].pid, 30u);
  EXPECT_TRUE(obs[2].call_assertion);  // Zoom's assertion type, whatever its name
  EXPECT_EQ(obs[2].name, "zoom.us");
  EXPECT_FALSE(obs[2].browser);
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::mac
