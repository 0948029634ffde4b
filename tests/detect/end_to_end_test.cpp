#include <gtest/gtest.h>

#include "detect/mac/live.hpp"
#include "detect/pipeline.hpp"
#include "support/detect/detect_world.hpp"

namespace movrel_desktop_lib::detect {
namespace {

using api::types::CallApp;
using testing::DetectWorld;

// Samples the simulated computer every 2 s of its clock and runs each sample through the pipeline.
class Detection {
 public:
  explicit Detection(DetectWorld& w) : w_(w), sampler_(w.deps()), pipeline_(api::types::Platform::Mac) {}

  std::vector<pipeline::Event> step() {
    w_.clock->advance(2000);
    const auto at = w_.clock->mono_ms();
    auto poll = sampler_.poll();
    return pipeline_.feed(Observed{std::move(poll.processes), at, poll.complete});
  }

  // Steps until an event comes; none after `limit` steps.
  std::optional<pipeline::Event> next(int limit = 20) {
    for (int i = 0; i < limit; ++i) {
      auto events = step();
      if (!events.empty()) return events.front();
    }
    return std::nullopt;
  }

 private:
  DetectWorld& w_;
  mac::live::MacSampler sampler_;
  pipeline::DetectionPipeline pipeline_;
};

TEST(EndToEnd, AZoomMeetingStartsAndEnds) {
  DetectWorld w;
  const auto app = w.add_app(300, "/Applications/zoom.us.app", "us.zoom.xos", "zoom.us");
  w.audio->add_process({.pid = 301, .parent_pid = 300,
                        .exe_path = "/Applications/zoom.us.app/Contents/Frameworks/caphost.app/Contents/MacOS/caphost",
                        .running_output = true, .running_input = true});
  w.add_window(app, "Zoom Workplace");
  w.add_window(app, "Design review - Zoom");
  Detection d(w);
  EXPECT_FALSE(d.next(3));  // open, playing and recording, but no call assertion
  w.assertions->add({300, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
  const auto started = d.next();
  ASSERT_TRUE(started);
  const auto& call = std::get<pipeline::CallStarted>(*started).call;
  EXPECT_EQ(call.app, CallApp::Zoom);
  EXPECT_EQ(call.app_key, "us.zoom.xos");
  EXPECT_EQ(call.pid, 300u);
  EXPECT_EQ(call.title, "Design review - Zoom");
  EXPECT_EQ(call.title_key, "design review");

  w.assertions->remove_pid(300);
  const auto last_seen = w.clock->mono_ms();
  const auto ended = d.next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(std::get<pipeline::CallEnded>(*ended), (pipeline::CallEnded{"us.zoom.xos", last_seen, false}));
}

TEST(EndToEnd, AMeetTabInABrowser) {
  DetectWorld w;
  const auto app = w.add_app(400, "/Applications/Google Chrome.app", "com.google.Chrome", "Google Chrome");
  w.add_helper(401, 400, "/Applications/Google Chrome.app");
  w.add_browser_window(app, 400, "Meet - abc-defg-hij - Google Chrome - Work",
                       {"Inbox", "Meet - abc-defg-hij - Camera and microphone recording"}, 1,
                       "https://meet.google.com/abc-defg-hij?authuser=0", 21);
  Detection d(w);
  EXPECT_FALSE(d.next(3));  // a meeting tab without the WebRTC signal is no call
  w.assertions->add({401, "Google Chrome Helper", "WebRTC has active PeerConnections", "PreventUserIdleSystemSleep"});
  const auto started = d.next();
  ASSERT_TRUE(started);
  const auto& call = std::get<pipeline::CallStarted>(*started).call;
  EXPECT_EQ(call.app, CallApp::Meet);
  EXPECT_EQ(call.app_key, "com.google.Chrome");
  EXPECT_EQ(call.surface, api::types::AppSurface::Browser);
  EXPECT_EQ(call.pid, 400u);
  EXPECT_EQ(call.meeting, (rules::MeetingRef{std::nullopt, "abc-defg-hij"}));
  EXPECT_EQ(call.title, "Meet - abc-defg-hij");

  w.assertions->remove_pid(401);
  const auto ended = d.next();
  ASSERT_TRUE(ended);
  EXPECT_EQ(std::get<pipeline::CallEnded>(*ended).key, "com.google.Chrome");
}

}  // namespace
}  // namespace movrel_desktop_lib::detect
