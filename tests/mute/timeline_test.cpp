#include "mute/timeline.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "mute/monitor.hpp"

namespace mute = movrel_desktop_lib::mute;
namespace logging = movrel_desktop_lib::base::log;
using mute::MuteState;
using mute::timeline::GateSpan;
using mute::timeline::MuteTimeline;
using mute::timeline::Span;

namespace {

constexpr auto M = MuteState::Muted;
constexpr auto U = MuteState::Unmuted;
constexpr auto X = MuteState::Unknown;
constexpr std::optional<std::uint64_t> kOpen;

MuteTimeline run(std::initializer_list<std::pair<MuteState, std::uint64_t>> seen) {
  MuteTimeline t;
  for (auto [s, at] : seen) t.record(s, at);
  return t;
}

TEST(MuteTimeline, ChangeCountsFromItsFirstOfTwoObservations) {
  auto t = run({{U, 0}, {M, 5000}, {M, 5400}});
  EXPECT_EQ(t.gate_spans(), (std::vector<GateSpan>{{4400, kOpen}}));
  t.record(U, 9000);
  t.record(U, 9400);
  EXPECT_EQ(t.gate_spans(), (std::vector<GateSpan>{{4400, 9200}}));
  EXPECT_EQ(std::move(t).finish(20000), (std::vector<Span>{{4400, 9200}}));
}

TEST(MuteTimeline, FlickerAndUnknownRuns) {
  // One Unmuted answer between muted ones changes nothing.
  auto flicker = run({{M, 1000}, {U, 2000}, {M, 3000}, {M, 4000}});
  EXPECT_EQ(flicker.gate_spans(), (std::vector<GateSpan>{{0, kOpen}}));
  // Two Unknown answers close a muted span like Unmuted ones.
  auto unknown = run({{M, 1000}, {X, 2000}, {X, 2500}});
  EXPECT_EQ(unknown.gate_spans(), (std::vector<GateSpan>{{0, 2200}}));
  // Never muted: no spans at all.
  auto never = run({{U, 0}, {X, 1000}, {X, 2000}, {U, 3000}, {U, 4000}});
  EXPECT_TRUE(never.gate_spans().empty());
  EXPECT_TRUE(std::move(never).finish(5000).empty());
}

TEST(MuteTimeline, FirstMutedAnswerHoldsFromTheStart) {
  auto t = run({{M, 300}});
  EXPECT_EQ(t.gate_spans(), (std::vector<GateSpan>{{0, kOpen}}));
}

TEST(MuteTimeline, WidenedSpansThatTouchMerge) {
  // Muted 0–10000 and from 10800: widened to (0, 10200) and (10200, open), which touch.
  auto t = run({{M, 0}, {U, 10000}, {U, 10100}, {M, 10800}, {M, 11000}});
  EXPECT_EQ(t.gate_spans(), (std::vector<GateSpan>{{0, kOpen}}));
  auto apart = run({{M, 0}, {U, 10000}, {U, 10100}, {M, 10801}, {M, 11000}});
  EXPECT_EQ(apart.gate_spans(), (std::vector<GateSpan>{{0, 10200}, {10201, kOpen}}));
}

TEST(MuteTimeline, MergeSortsAndJoins) {
  EXPECT_EQ(mute::timeline::merge({{500, 900}, {0, 100}, {50, kOpen}, {2000, 2100}}),
            (std::vector<GateSpan>{{0, kOpen}}));
  EXPECT_EQ(mute::timeline::merge({{300, 400}, {0, 100}, {100, 250}}), (std::vector<GateSpan>{{0, 250}, {300, 400}}));
}

TEST(MuteTimeline, FinishClosesAtTheEndAndDropsLaterSpans) {
  auto t = run({{U, 0}, {M, 5000}, {M, 5400}});
  EXPECT_EQ(std::move(t).finish(8000), (std::vector<Span>{{4400, 8000}}));
  auto late = run({{U, 0}, {M, 5000}, {M, 5400}});
  EXPECT_TRUE(std::move(late).finish(4400).empty());
}

TEST(MuteMonitor, HoldsMutedThroughUnknownFor2000Ms) {
  logging::Capture logs;
  mute::MuteMonitor m;
  EXPECT_TRUE(m.observe(M, 1000));
  EXPECT_FALSE(m.observe(X, 2500));
  EXPECT_FALSE(m.observe(X, 3000));
  EXPECT_EQ(m.gate_spans(), (std::vector<GateSpan>{{0, kOpen}}));
  EXPECT_FALSE(m.observe(X, 3001));  // no longer held: the first Unknown of a change
  EXPECT_TRUE(m.observe(X, 3500));
  EXPECT_EQ(m.gate_spans(), (std::vector<GateSpan>{{0, 3201}}));
  EXPECT_TRUE(m.seen_known());
  EXPECT_TRUE(logs.has("Mute provider: Muted at 1000 ms", "movrel_desktop_lib::mute"));
  EXPECT_TRUE(logs.has("Mute provider: Unknown at 2500 ms"));
  EXPECT_EQ(logs.records().size(), 2u);
}

TEST(MuteMonitor, UnmutedEndsTheHoldAndOnlyUnknownIsNeverKnown) {
  mute::MuteMonitor m;
  m.observe(M, 0);
  m.observe(U, 1000);
  m.observe(X, 1500);  // Unmuted cleared the hold: this is a plain Unknown
  m.observe(X, 1600);
  EXPECT_EQ(m.gate_spans(), (std::vector<GateSpan>{{0, 1700}}));

  mute::MuteMonitor in_room;
  for (std::uint64_t at = 0; at < 10000; at += 1000) EXPECT_FALSE(in_room.observe(X, at));
  EXPECT_FALSE(in_room.seen_known());
  EXPECT_TRUE(std::move(in_room).finish(10000).empty());
}

}  // namespace
