// The simulated computer of a scenario file, as detection reads it in a program run.
#include "detect/mac/scenario.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "detect/pipeline.hpp"
#include "platform/coreaudio/sim_world.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::detect::mac::live {
namespace {

using Json = nlohmann::json;
using movrel_desktop_lib::testing::FakeClock;

struct Built {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<platform::coreaudio::SimWorld> audio = platform::coreaudio::SimWorld::create(clock);
  SamplerDeps deps;
  explicit Built(const Json& scenario) {
    audio->load_scenario(scenario);
    deps = scenario_deps(scenario, audio, clock);
  }
};

// The meeting the road script plays: detected from its call signal's start to its end.
TEST(Scenario, TheRoadMeetingStartsAndEndsAtItsTimes) {
  std::ifstream in(std::string(std::getenv("MOVREL_SOURCE_DIR")) + "/tools/scenarios/meeting.json");
  ASSERT_TRUE(in);
  Built w(Json::parse(in));
  const auto start = w.clock->mono_ms();
  MacSampler sampler(w.deps);
  pipeline::DetectionPipeline pipeline(api::types::Platform::Mac);
  std::optional<pipeline::CallStarted> started;
  std::optional<pipeline::CallEnded> ended;
  for (int i = 0; i < 30 && !ended; ++i) {
    w.clock->advance(2000);
    auto poll = sampler.poll();
    for (auto& e : pipeline.feed(Observed{std::move(poll.processes), w.clock->mono_ms(), poll.complete})) {
      if (auto* s = std::get_if<pipeline::CallStarted>(&e)) started = *s;
      if (auto* s = std::get_if<pipeline::CallEnded>(&e)) ended = *s;
    }
  }
  ASSERT_TRUE(started && ended);
  EXPECT_EQ(started->call.app, api::types::CallApp::Zoom);
  EXPECT_EQ(started->call.title, "Design review - Zoom");
  EXPECT_GE(started->at_ms, start + 8000);
  EXPECT_EQ(ended->key, "us.zoom.xos");
  EXPECT_LT(ended->at_ms, start + 28000);  // the last sighting, before the signal went
}

TEST(Scenario, AssertionsHoldBetweenTheirTimesAndTheRestIsReadAsWritten) {
  Built w(Json::parse(R"({
    "processes": [{"pid": 7, "exePath": "/Applications/Call.app/Contents/MacOS/call", "bundleId": "com.example.call"},
                  {"pid": 8, "exePath": "/usr/bin/tool", "bundleId": "com.example.tool"}],
    "assertions": [{"pid": 7, "assertName": "a", "fromMs": 1000, "untilMs": 3000}, {"pid": 8, "assertName": "b"}],
    "windowList": [{"layer": 0, "ownerPid": 7, "number": 12}, {"ownerPid": 8}]})"));
  auto names = [&] {
    std::vector<std::string> out;
    const auto held = w.deps.assertions->by_process();
    for (const auto& a : held.value()) out.push_back(a.assert_name);
    return out;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  w.clock->advance(1000);
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  w.clock->advance(2000);
  EXPECT_EQ(names(), std::vector<std::string>{"b"});

  EXPECT_EQ(w.deps.bundles->identifier("/Applications/Call.app"), "com.example.call");
  EXPECT_FALSE(w.deps.bundles->identifier("/usr/bin"));
  using platform::windows::WindowInfo;
  EXPECT_EQ(*w.deps.windows->all(),
            (std::vector<WindowInfo>{{0, 7, 12}, {std::nullopt, 8, std::nullopt}}));
}

TEST(Scenario, AMalformedAdditionIsRefused) {
  for (const char* text : {R"({"assertions": [{"assertName": "no pid"}]})", R"({"windowList": [{"layer": "top"}]})",
                           R"({"accessibility": {"applications": [{"pid": 1, "colour": "red"}]}})"}) {
    auto clock = std::make_shared<FakeClock>();
    EXPECT_THROW(scenario_deps(Json::parse(text), platform::coreaudio::SimWorld::create(clock), clock),
                 std::invalid_argument)
        << text;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::mac::live
