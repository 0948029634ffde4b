#include <gtest/gtest.h>

#include "platform/processes/processes.hpp"
#include "platform/windows/window_list.hpp"

namespace movrel_desktop_lib::platform {
namespace {

// On Linux the facilities that see nothing answer success: a failure would make every detection
// sample incomplete.
TEST(LiveFacilities, AnswerSuccess) {
  const auto assertions = processes::live_power_assertions()->by_process();
  ASSERT_TRUE(assertions);
  EXPECT_TRUE(assertions->empty());
  EXPECT_TRUE(processes::live_audio_processes()->list().has_value());
  EXPECT_EQ(processes::live_bundles()->identifier("/Applications/X.app"), std::nullopt);
  const auto windows = windows::live()->all();
  ASSERT_TRUE(windows);
  EXPECT_TRUE(windows->empty());
}

TEST(SimFacilities, ScriptedAnswersAndFailures) {
  processes::SimPowerAssertions a;
  a.add({7, "zoom.us", "x", "y"});
  a.add({8, "other", "x", "y"});
  a.remove_pid(8);
  EXPECT_EQ(a.by_process(), (std::vector<processes::PowerAssertion>{{7, "zoom.us", "x", "y"}}));
  a.set_failing(true);
  EXPECT_EQ(a.by_process(), std::nullopt);

  windows::SimWindowList w;
  w.add({0, 7, 1});
  w.add({0, 8, 2});
  w.remove_owner(8);
  EXPECT_EQ(w.all()->size(), 1u);
  w.set_failing(true);
  EXPECT_EQ(w.all(), std::nullopt);
  EXPECT_EQ(w.reads(), 2);
}

}  // namespace
}  // namespace movrel_desktop_lib::platform
