#include <gtest/gtest.h>

#include "detect/pipeline.hpp"

namespace movrel_desktop_lib::detect::pipeline {
namespace {

using api::types::CallApp;
using api::types::Platform;
using rules::ProcessObservation;

const ProcessObservation kZoom{.bundle_id = "us.zoom.xos", .name = "zoom.us", .pid = 5, .root = 5, .call_assertion = true};
const ProcessObservation kAcme{.bundle_id = "com.acme.Talk", .name = "Talk", .pid = 9, .root = 9, .webrtc = true,
                               .browser = true};

Observed at(std::uint64_t ms, std::vector<ProcessObservation> procs, bool complete = true) {
  return Observed{std::move(procs), ms, complete};
}

std::vector<std::string> kinds(const std::vector<Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* s = std::get_if<CallStarted>(&e)) {
      out.push_back("started " + s->call.app_key + "@" + std::to_string(s->at_ms));
    } else {
      const auto& end = std::get<CallEnded>(e);
      out.push_back("ended " + end.key + "@" + std::to_string(end.at_ms) + (end.final ? " final" : ""));
    }
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(Pipeline, StartOnSecondSightingEndFifteenSecondsAfterTheLast) {
  DetectionPipeline p(Platform::Mac);
  EXPECT_TRUE(p.feed(at(1000, {kZoom})).empty());
  EXPECT_TRUE(p.feed(at(2000, {kZoom}, false)).empty());  // incomplete: nothing changes
  EXPECT_EQ(kinds(p.feed(at(3000, {kZoom}))), Strings{"started us.zoom.xos@3000"});
  EXPECT_EQ(p.calls_on().size(), 1u);
  for (std::uint64_t t = 5000; t < 18'000; t += 2000) EXPECT_TRUE(p.feed(at(t, {})).empty()) << t;
  EXPECT_EQ(kinds(p.feed(at(19'000, {}))), Strings{"ended us.zoom.xos@3000"});
  EXPECT_TRUE(p.calls_on().empty());
}

TEST(Pipeline, SleepGapsAreTakenOut) {
  DetectionPipeline p(Platform::Mac);
  p.feed(at(0, {kZoom}));
  p.feed(at(2000, {kZoom}));
  EXPECT_EQ(p.sleep_offset_ms(), 0u);
  p.feed(at(6000, {}));  // a gap of exactly 4,000 ms adds nothing
  EXPECT_EQ(p.sleep_offset_ms(), 0u);
  p.feed(at(10'001, {}));
  EXPECT_EQ(p.sleep_offset_ms(), 2001u);
  // An hour asleep: the call last seen before the sleep is still within its idle limit on waking.
  p.feed(at(10'001 + 3'600'000, {}));
  EXPECT_EQ(p.sleep_offset_ms(), 2001u + 3'598'000u);
  std::vector<Event> ended;
  std::uint64_t t = 10'001 + 3'600'000;
  for (int i = 0; i < 10 && ended.empty(); ++i) ended = p.feed(at(t += 2000, {}));
  EXPECT_EQ(kinds(ended), Strings{"ended us.zoom.xos@2000"});
  // Woke at detection time 10,000; the first sample at least 15 s after the sighting at 2,000.
  EXPECT_EQ(t, 10'001u + 3'600'000u + 8000u);
}

TEST(Pipeline, CallLastSeenBeforeTheOldestKeptTimeEndsAtItsTimePlusTheOffset) {
  DetectionPipeline p(Platform::Mac);
  p.feed(at(0, {kZoom}));
  p.feed(at(2000, {kZoom}));
  for (std::uint64_t raw = 2100; raw <= 14'800; raw += 100) p.feed(at(raw, {}));
  EXPECT_EQ(p.times_kept(), 128u);  // the pair of the last sighting is gone
  EXPECT_TRUE(p.feed(at(30'000, {})).empty());
  EXPECT_EQ(p.sleep_offset_ms(), 13'200u);
  EXPECT_EQ(kinds(p.feed(at(32'200, {}))), Strings{"ended us.zoom.xos@15200"});
}

TEST(Pipeline, AnIncompleteSampleLeavesTheLastPollTimeAlone) {
  DetectionPipeline p(Platform::Mac);
  p.feed(at(0, {}));
  EXPECT_TRUE(p.feed(at(3000, {kZoom}, false)).empty());
  p.feed(at(5000, {}));  // 5,000 ms after the last complete sample: a long gap
  EXPECT_EQ(p.sleep_offset_ms(), 3000u);
}

class AskScenario : public ::testing::Test {
 protected:
  AskScenario() : p(Platform::Mac) { p.set_extra_apps({{Platform::Mac, "com.acme.Talk", "Talk", true}}); }
  std::vector<Event> tick(std::vector<ProcessObservation> procs = {kAcme}) { return p.feed(at(t += 2000, procs)); }
  DetectionPipeline p;
  std::uint64_t t = 0;
};

TEST_F(AskScenario, UnansweredAskExpiresAndIsAskedAgainAfterTheSnooze) {
  tick();
  auto events = tick();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(std::get<CallStarted>(events[0]).call.ask);
  ASSERT_TRUE(p.pending_ask());
  const auto asked_at = t;
  while (t < asked_at + kAskExpiryMs - 2000) EXPECT_TRUE(tick().empty());
  EXPECT_TRUE(tick().empty());  // expired at 300,000 ms: cleared and snoozed, no event
  EXPECT_FALSE(p.pending_ask());
  const auto expired_at = t;
  while (t < expired_at + 60'000 - 2000) EXPECT_TRUE(tick().empty());
  EXPECT_EQ(kinds(tick()), Strings{"started com.acme.Talk@" + std::to_string(expired_at + 60'000)});
}

TEST_F(AskScenario, ANoIsNeverAskedAgainUntilTheCallEnds) {
  tick();
  tick();
  ASSERT_TRUE(p.take_pending_ask());
  p.decline("com.acme.Talk");
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(tick().empty());
  for (int i = 0; i < 7; ++i) tick({});
  const auto ended = tick({});
  EXPECT_EQ(kinds(ended), Strings{"ended com.acme.Talk@" + std::to_string(t - 16'000)});
  tick();
  EXPECT_EQ(tick().size(), 1u);  // a new call of that app starts with a clean book
}

TEST_F(AskScenario, CallsWithoutTheFlagStartWhateverTheBookHolds) {
  tick({kAcme, kZoom});
  const auto events = tick({kAcme, kZoom});
  EXPECT_EQ(kinds(events), (Strings{"started us.zoom.xos@4000", "started com.acme.Talk@4000"}));
  EXPECT_EQ(p.pending_ask()->app_key, "com.acme.Talk");
}

// A second call that wants an ask is asked at once: it takes the pending ask's place and its wait
// of 300,000 ms starts again.
TEST_F(AskScenario, ASecondCallWantingAnAskReplacesThePendingOneAndRestartsTheWait) {
  const ProcessObservation beta{.bundle_id = "com.beta.Call", .name = "Beta", .pid = 11, .root = 11, .webrtc = true,
                                .browser = true};
  p.set_extra_apps({{Platform::Mac, "com.acme.Talk", "Talk", true}, {Platform::Mac, "com.beta.Call", "Beta", true}});
  tick();
  tick();
  ASSERT_EQ(p.pending_ask()->app_key, "com.acme.Talk");
  for (int i = 0; i < 50; ++i) tick();
  tick({kAcme, beta});
  const auto second = tick({kAcme, beta});
  EXPECT_EQ(kinds(second), Strings{"started com.beta.Call@" + std::to_string(t)});
  ASSERT_EQ(p.pending_ask()->app_key, "com.beta.Call");
  const auto asked_at = t;
  while (t < asked_at + kAskExpiryMs - 2000) EXPECT_TRUE(tick({kAcme, beta}).empty());
  ASSERT_TRUE(p.pending_ask()) << "still waiting " << t - asked_at << " ms after the second ask";
  EXPECT_EQ(p.pending_ask()->app_key, "com.beta.Call");
  EXPECT_TRUE(tick({kAcme, beta}).empty());
  EXPECT_FALSE(p.pending_ask()) << "expired 300,000 ms after the second ask";
}

}  // namespace
}  // namespace movrel_desktop_lib::detect::pipeline
