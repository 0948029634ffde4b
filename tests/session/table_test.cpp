// Every event in every phase: the commands each gives, as one table.
#include <array>
#include <functional>
#include <set>

#include "session/harness.hpp"

namespace movrel_desktop_lib::session::testing {
namespace {

using E = SessionEvent;
using V = std::vector<std::string>;

constexpr std::uint64_t kNow = 50'000;  // every event of the table comes at this time

// The phases, each reached by a short history before kNow. Zoom is the recorded call; it ended
// or slept at 10,000.
const std::array<std::pair<const char*, std::vector<Step>>, 5> kPhases = {{
    {"idle", {}},
    {"recording", {{0, started(call("zoom")), {"start mic+call zoom/42", "queue m1"}}}},
    {"ending",
     {{0, started(call("zoom")), {"start mic+call zoom/42", "queue m1"}},
      {10'000, ended("zoom", 10'000), {"cut 10000", "stop"}}}},
    {"asleep",
     {{0, started(call("zoom")), {"start mic+call zoom/42", "queue m1"}},
      {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}}}},
    {"awake, waiting",
     {{0, started(call("zoom")), {"start mic+call zoom/42", "queue m1"}},
      {10'000, E::WillSleep{kT0 + 10'000}, {"cut 10000", "stop"}},
      {40'000, E::DidWake{}, {}}}},
}};

struct Row {
  SessionEvent event;
  std::array<V, 5> want;  // idle, recording, ending, asleep, awake and waiting
};

const V kNone;
const V kStopRecording = {"cut 50000", "stop", "finish m1 @50000"};
const V kFinishAtEnd = {"finish m1 @10000"};

const std::vector<Row> kTable = {
    {started(call("teams", CallApp::Teams)),
     {V{"start mic+call teams/42", "queue m1"}, kNone, V{"finish m1 @10000", "start mic+call teams/42", "queue m2"},
      kNone, kNone}},
    {ended("zoom", kNow, true), {kNone, kStopRecording, kNone, kFinishAtEnd, kFinishAtEnd}},
    {E::AskAnswered{true}, {kNone, kNone, kNone, kNone, kNone}},
    {E::RecordNow{},
     {V{"start mic", "queue m1"}, kNone, V{"finish m1 @10000", "start mic", "queue m2"},
      V{"finish m1 @10000", "start mic+call zoom/42", "queue m2"},
      V{"finish m1 @10000", "start mic+call zoom/42", "queue m2"}}},
    {E::Stop{}, {kNone, kStopRecording, kFinishAtEnd, kFinishAtEnd, kFinishAtEnd}},
    {E::Discard{}, {kNone, V{"stop", "discard m1"}, V{"discard m1"}, V{"discard m1"}, V{"discard m1"}}},
    {E::MarkPrivate{}, {kNone, V{"private m1"}, V{"private m1"}, V{"private m1"}, V{"private m1"}}},
    {E::MeetingClosed{"m1"}, {kNone, V{"stop", "discard m1"}, V{"discard m1"}, V{"discard m1"}, V{"discard m1"}}},
    {E::Control{kT0 + kNow, 0}, {kNone, V{"pause 50000"}, kNone, kNone, kNone}},
    {E::Control{kT0 + kNow, 1}, {kNone, kNone, kNone, kNone, kNone}},
    {E::Control{kT0 + kNow, 2}, {kNone, kStopRecording, kFinishAtEnd, kFinishAtEnd, kFinishAtEnd}},
    {E::WillSleep{kT0 + kNow}, {kNone, V{"cut 50000", "stop"}, kNone, kNone, kNone}},
    {E::DidWake{}, {kNone, kNone, kNone, kNone, kNone}},
    {E::Unfinished{std::nullopt}, {kNone, kNone, kNone, kNone, kNone}},
    {E::Tick{}, {kNone, kNone, kNone, kNone, kNone}},
    {E::QueueFull{true}, {kNone, kNone, kNone, kNone, kNone}},
    {E::DiskLow{}, {kNone, kStopRecording, kFinishAtEnd, kFinishAtEnd, kFinishAtEnd}},
    {E::DiskOk{}, {kNone, kNone, kNone, kNone, kNone}},
};

class Table : public SessionHarness {};

TEST_F(Table, EveryEventInEveryPhase) {
  std::set<std::size_t> kinds;
  for (const auto& row : kTable) kinds.insert(row.event.v.index());
  ASSERT_EQ(kinds.size(), std::variant_size_v<SessionEvent::Variant>) << "an event kind has no row";
  for (std::size_t p = 0; p < kPhases.size(); ++p) {
    for (const auto& row : kTable) {
      machine::Session s(env("user-1"), [n = 0]() mutable { return fmt::format("m{}", ++n); });
      s.mode = RecordMode::Auto;
      movrel_desktop_lib::testing::FakeClock clock(kT0, clock_.wall());
      auto run_at = [&](std::uint64_t at, const SessionEvent& e) {
        clock.advance(kT0 + at - clock.mono_ms());
        V got;
        for (const auto& c : s.handle(e, clock)) got.push_back(describe(c));
        return got;
      };
      for (const auto& step : kPhases[p].second) ASSERT_EQ(run_at(step.at, step.event), step.want) << kPhases[p].first;
      EXPECT_EQ(run_at(kNow, row.event), row.want[p])
          << kPhases[p].first << ", event #" << row.event.v.index();
    }
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::session::testing
