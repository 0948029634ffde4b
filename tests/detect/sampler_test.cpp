#include <gtest/gtest.h>

#include "detect/mac/live.hpp"
#include "support/detect/detect_world.hpp"

namespace movrel_desktop_lib::detect::mac::live {
namespace {

namespace ax = platform::accessibility;
using testing::DetectWorld;

const std::string kChromePath = "/Applications/Google Chrome.app";
const std::string kZoomPath = "/Applications/zoom.us.app";

class Sampler : public ::testing::Test {
 protected:
  // Chrome (pid 100) in a Meet call: its renderer 101 holds the WebRTC assertion.
  ax::Element add_chrome(int windows, std::uint32_t first_number = 1) {
    const auto app = w.add_app(100, kChromePath, "com.google.Chrome", "Google Chrome");
    w.add_helper(101, 100, kChromePath);
    w.assertions->add({101, "Google Chrome Helper", "WebRTC has active PeerConnections", "PreventUserIdleSystemSleep"});
    for (int i = 0; i < windows; ++i) {
      w.add_browser_window(app, 100, "Window " + std::to_string(i), {"Mail", "Meet - abc-defg-hij"}, 1,
                           "https://meet.google.com/abc-defg-hij", first_number + static_cast<std::uint32_t>(i));
    }
    return app;
  }

  std::vector<WindowEntry> windows_of(const Reading& r, std::uint32_t pid) {
    std::vector<WindowEntry> out;
    for (const auto& e : r.snapshot.windows) {
      if (e.pid == pid) out.push_back(e);
    }
    return out;
  }

  DetectWorld w;
  MacSampler sampler{w.deps()};
};

TEST_F(Sampler, CompleteOnlyWhenAssertionsAndAudioAreRead) {
  add_chrome(1);
  EXPECT_TRUE(sampler.poll().complete);
  w.assertions->set_failing(true);
  auto poll = sampler.poll();
  EXPECT_FALSE(poll.complete);
  w.assertions->set_failing(false);
  w.audio->inject(platform::coreaudio::Call::ProcessObjects, {});
  poll = sampler.poll();
  EXPECT_FALSE(poll.complete);
  ASSERT_EQ(poll.processes.size(), 1u);  // the renderer's assertion is still seen
  EXPECT_TRUE(poll.processes[0].webrtc);
}

TEST_F(Sampler, WithoutTrustNoWindowIsRead) {
  add_chrome(1);
  w.ax->set_trusted(false);
  const auto poll = sampler.poll();
  ASSERT_EQ(poll.processes.size(), 1u);
  EXPECT_TRUE(poll.processes[0].webrtc);
  EXPECT_TRUE(poll.processes[0].tab_strips.empty());
  EXPECT_EQ(w.ax->reads(), 0u);
  EXPECT_EQ(w.windows->reads(), 0);
}

TEST_F(Sampler, BrowserWithThirteenWindows) {
  add_chrome(13);
  const auto r = sampler.read(true);
  const auto entries = windows_of(r, 100);
  ASSERT_EQ(entries.size(), 13u);
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(entries[i].tabs) << i;
    EXPECT_EQ(entries[i].tabs->size(), 2u);
    EXPECT_EQ(entries[i].address, "https://meet.google.com/abc-defg-hij");
  }
  EXPECT_FALSE(entries[12].tabs);
  EXPECT_EQ(entries[12].title, "Window 12");
  EXPECT_EQ(entries[12].window_number, 13u);
  for (const auto& e : entries) EXPECT_TRUE(e.partial);
  EXPECT_EQ(r.snapshot.cg_windows.size(), 13u);
}

TEST_F(Sampler, SharedDeadlineOnASlowBrowser) {
  add_chrome(6);
  w.ax->set_read_delay(std::chrono::milliseconds(20));
  const auto r = sampler.read(true);
  const auto entries = windows_of(r, 100);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_TRUE(entries.front().tabs);
  EXPECT_EQ(entries.back().title, "");  // a placeholder: the 400 ms were spent
  EXPECT_EQ(entries.back().window_number, 0u);
  for (const auto& e : entries) EXPECT_TRUE(e.partial);
  // A read in flight at the deadline still ends, but no new window read starts after it.
  EXPECT_LT(w.clock->mono_ms() - 1'000'000, kBrowserBudgetMs + 20 * 4);
}

TEST_F(Sampler, CachedPathsMakeTheSecondPollCheap) {
  add_chrome(3);
  sampler.read(true);
  const auto first = w.ax->reads();
  ASSERT_TRUE(sampler.path_cache().contains("com.google.Chrome"));
  sampler.read(true);
  const auto second = w.ax->reads() - first;
  EXPECT_LT(second, first);
  // Per window: the title, two child lists, the group's button roles, the field's role, description
  // and value, and each tab's title and selection.
  EXPECT_LE(second, 3u * 14u + 4u);
}

TEST_F(Sampler, WindowNumbersAndTheWindowList) {
  add_chrome(2, 5);
  w.windows->add({.layer = 0, .owner_pid = 100, .number = 9});   // a window whose tabs were not read
  w.windows->add({.layer = 3, .owner_pid = 100, .number = 10});  // not a normal window
  w.windows->add({.layer = 0, .owner_pid = 100, .number = std::nullopt});
  w.windows->add({.layer = 0, .owner_pid = -4, .number = 11});
  auto poll = sampler.poll();
  ASSERT_EQ(poll.processes.size(), 1u);
  EXPECT_EQ(poll.processes[0].unread_windows, std::vector<std::uint32_t>{9});

  w.ax->set_window_numbers_available(false);
  poll = sampler.poll();
  EXPECT_EQ(poll.processes[0].unread_windows, (std::vector<std::uint32_t>{5, 6, 9}));

  w.windows->set_failing(true);
  poll = sampler.poll();
  EXPECT_TRUE(poll.processes[0].unread_windows.empty());
  EXPECT_TRUE(poll.complete);
}

TEST_F(Sampler, OneWindowReadPerApplication) {
  const auto app = w.add_app(30, kZoomPath, "us.zoom.xos", "zoom.us");
  w.add_window(app, "Zoom Meeting");
  w.add_helper(31, 30, kZoomPath, true);
  w.assertions->add({30, "zoom.us", "Zoom is in a meeting", ""});
  const auto poll = sampler.poll();
  ASSERT_EQ(poll.processes.size(), 2u);
  EXPECT_EQ(w.ax->reads(ax::kWindows), 1u);
  EXPECT_EQ(poll.processes[1].titles, std::vector<std::string>{"Zoom Meeting"});
  EXPECT_EQ(poll.processes[1].root, 30u);
  EXPECT_EQ(w.windows->reads(), 0);  // no browser: the window server is not asked
}

TEST(AddChain, StopsAtThirtyTwoAndAtKnownIds) {
  DetectWorld w;
  for (std::int32_t pid = 200; pid < 250; ++pid) w.audio->add_process({.pid = pid, .parent_pid = pid - 1});
  std::vector<std::uint32_t> list;
  add_chain(*w.audio, 249, list);
  EXPECT_EQ(list.size(), 32u);
  EXPECT_EQ(list.back(), 218u);
  add_chain(*w.audio, 230, list);
  EXPECT_EQ(list.size(), 32u);
}

TEST(BundleCache, ABundleWithoutIdentifierIsNotLookedUpAgain) {
  DetectWorld w;
  w.audio->add_process({.pid = 60, .parent_pid = 1, .exe_path = "/Applications/Odd.app/Contents/MacOS/odd",
                        .running_input = true});
  MacSampler sampler(w.deps());
  sampler.poll();
  const auto reads = w.bundles->reads();
  sampler.poll();
  EXPECT_EQ(w.bundles->reads(), reads);
  EXPECT_EQ(sampler.bundle_cache().at("/Applications/Odd.app/"), "");
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::mac::live
