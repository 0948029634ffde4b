#include <algorithm>

#include <gtest/gtest.h>

#include "capture/call/process_tree.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::capture::mac::process_tree {
namespace {

namespace ca = platform::coreaudio;

TEST(BundleDir, FirstAppComponent) {
  struct Case {
    const char* path;
    std::optional<std::string> dir;
  };
  for (const auto& c : {Case{"/Applications/Call App.app/Contents/MacOS/Call App", "/Applications/Call App.app"},
                        Case{"/Applications/.app/x", std::nullopt},
                        Case{"/Applications/A.app/Contents/Helpers/B.app/Contents/MacOS/B", "/Applications/A.app"},
                        Case{"/usr/bin/zoom", std::nullopt},
                        Case{"/Applications/X.app", "/Applications/X.app"}}) {
    EXPECT_EQ(app_bundle_dir(c.path), c.dir) << c.path;
  }
}

TEST(BundleDir, MembershipStopsAtTheFolderBoundary) {
  EXPECT_TRUE(inside_bundle("/Applications/X.app/Contents/MacOS/X", "/Applications/X.app"));
  EXPECT_TRUE(inside_bundle("/Applications/X.app", "/Applications/X.app"));
  EXPECT_FALSE(inside_bundle("/Applications/X.apple.app/Contents/MacOS/Y", "/Applications/X.app"));
  EXPECT_FALSE(inside_bundle("/Applications/X.app2/y", "/Applications/X.app"));
}

class PlanTest : public ::testing::Test {
 protected:
  std::shared_ptr<ca::SimWorld> w = ca::SimWorld::create(testing::make_fake_clock());

  ca::ObjectId proc(std::int32_t pid, std::int32_t parent, std::string exe, std::optional<std::int32_t> responsible = {}) {
    ca::SimProcessSetup p;
    p.pid = pid;
    p.parent_pid = parent;
    p.exe_path = std::move(exe);
    p.responsible_pid = responsible;
    return w->add_process(p);
  }
};

TEST_F(PlanTest, WholeSystemExcludesOnlyThisProgram) {
  w->set_own_pid(4'000);
  const auto own = proc(4'000, 1, "/Applications/Movrel.app/Contents/MacOS/Movrel");
  proc(500, 1, "/Applications/Call.app/Contents/MacOS/Call");
  const auto plan = live_plan(*w, *w, CallTarget::whole_system());
  EXPECT_TRUE(plan.exclude);
  EXPECT_EQ(plan.processes, std::vector<ca::ObjectId>{own});
  EXPECT_EQ(plan.procs.size(), 2u);
}

TEST_F(PlanTest, AppTakesItsFamilyAndNothingElse) {
  w->set_own_pid(4'000);
  const auto app = proc(500, 1, "/Applications/Call.app/Contents/MacOS/Call");
  const auto child = proc(501, 500, "/usr/libexec/helper");
  const auto grandchild = proc(502, 501, "/usr/libexec/renderer");
  const auto launched = proc(503, 1, "/Applications/Call.app/Contents/Frameworks/Audio.app/Contents/MacOS/Audio");
  const auto responsible = proc(504, 1, "/usr/libexec/xpc", 500);
  proc(600, 1, "/Applications/Call.apple.app/Contents/MacOS/Other");  // a look-alike neighbour
  proc(601, 1, "/Applications/Music.app/Contents/MacOS/Music");
  proc(4'000, 500, "/Applications/Movrel.app/Contents/MacOS/Movrel");  // never our own, whatever its parent
  const auto plan = live_plan(*w, *w, CallTarget::application("call", 500));
  EXPECT_FALSE(plan.exclude);
  EXPECT_EQ(plan.processes, (std::vector<ca::ObjectId>{app, child, grandchild, launched, responsible}));
}

TEST_F(PlanTest, ResponsibleProcessCountsOnlyWhenTheAppIsItsOwn) {
  proc(500, 1, "/opt/call/bin/call", 77);  // the app itself is run by another process
  proc(504, 1, "/usr/libexec/xpc", 500);
  EXPECT_EQ(live_plan(*w, *w, CallTarget::application("call", 500)).processes.size(), 1u);
  w->set_responsible_lookup(false);
  proc(505, 1, "/usr/libexec/xpc2", 505);
  EXPECT_EQ(live_plan(*w, *w, CallTarget::application("call", 500)).processes.size(), 1u);
}

TEST_F(PlanTest, UnreadableFactsLeaveProcessesOut) {
  ca::SimProcessSetup bad;
  bad.pid = 700;
  bad.pid_readable = false;
  w->add_process(bad);
  proc(701, 1, std::string("/Applications/Call.app/\xff\xfe"));
  EXPECT_EQ(live_exe_path(*w, 701), std::nullopt);
  EXPECT_EQ(list_audio_procs(*w).size(), 1u);
  w->inject(ca::Call::ProcessObjects, {});
  EXPECT_TRUE(live_plan(*w, *w, CallTarget::whole_system()).procs.empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::capture::mac::process_tree
