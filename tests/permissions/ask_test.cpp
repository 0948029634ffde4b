#include "permissions/ask.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/rt.hpp"
#include "permissions/fakes.hpp"

namespace movrel_desktop_lib::permissions {
namespace {

using testing::FakeCallSource;
using testing::Rig;

constexpr std::string_view kTarget = "movrel_desktop_lib::permissions";
constexpr std::string_view kMacTarget = "movrel_desktop_lib::permissions::mac";

std::vector<std::uint64_t> every_3s_to_30s() {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t = 0; t <= 30'000; t += 3'000) out.push_back(t);
  return out;
}

struct Ending {
  const char* name;
  AskMode mode;
  std::int32_t answer;  // the system's raw answer at the start
  std::function<void(Rig&, AskFlags&)> script;
  PermState result;
  std::uint64_t ended_at;
  const char* ending;
  std::vector<std::uint64_t> plays;
  bool proven;
};

TEST(CallAudioTest, EndsAsTheSystemAndTheTapDecide) {
  const std::vector<Ending> cases = {
      {"nothing happens", AskMode::Allow, 2, {}, PermState::NotDetermined, 120'000, "TimedOut(NotDetermined)",
       every_3s_to_30s(), false},
      {"denied from the first pass", AskMode::Allow, 2, [](Rig& r, AskFlags&) { r.at(0, [&r] { r.tcc->set_answer(1); }); },
       PermState::Denied, 1'250, "Decided(Denied)", {0}, false},
      {"granted during the test", AskMode::Allow, 2, [](Rig& r, AskFlags&) { r.at(2'000, [&r] { r.tcc->set_answer(0); }); },
       PermState::Granted, 2'000, "Decided(Granted)", {0}, false},
      {"recheck of not determined acts as allow", AskMode::Recheck, 2,
       [](Rig& r, AskFlags&) { r.at(0, [&r] { r.tcc->set_answer(1); }); }, PermState::Denied, 1'250, "Decided(Denied)",
       {0}, false},
      {"recheck of denied lasts 3 s and one play", AskMode::Recheck, 1, {}, PermState::Denied, 3'000,
       "TimedOut(Denied)", {0}, false},
      {"recheck of denied proven by hearing", AskMode::Recheck, 1, [](Rig& r, AskFlags&) { r.chime_audible_from = 0; },
       PermState::Granted, 0, "Heard", {0}, true},
      {"sound heard once the tap is allowed", AskMode::Allow, 2, [](Rig& r, AskFlags&) { r.chime_audible_from = 6'000; },
       PermState::Granted, 6'250, "Heard", {0, 3'000, 6'000}, true},
      {"sound outweighs a denied answer", AskMode::Allow, 2,
       [](Rig& r, AskFlags&) {
         r.at(0, [&r] { r.tcc->set_answer(1); });
         r.at(1'000, [&r] { FakeCallSource::deliver(*r.source, {0.0f, 0.3f}); });
       },
       PermState::Granted, 1'000, "Heard", {0}, true},
      {"quitting stops it at the next pass", AskMode::Allow, 2,
       [](Rig& r, AskFlags& f) { r.at(4'900, [&f] { f.stop_test = 1; }); }, PermState::NotDetermined, 5'000,
       "Stopped(NotDetermined)", {0, 3'000}, false},
      {"a missing preflight ends only by time", AskMode::Allow, 7, {}, PermState::Unknown, 120'000,
       "TimedOut(Unknown)", every_3s_to_30s(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture logs;
    Rig rig;
    rig.tcc->set_answer(c.answer);
    AskFlags flags;
    flags.stop_test = 1;  // a stop left over from an earlier test must not end this one
    if (c.script) c.script(rig, flags);

    EXPECT_EQ(rig.run(flags, c.mode), c.result);
    EXPECT_EQ(rig.ended_at, c.ended_at);
    EXPECT_EQ(rig.plays, c.plays);
    EXPECT_TRUE(logs.has(fmt::format("the System Audio Recording request ({}) ended: {}", log_name(c.mode), c.ending),
                         kTarget));
    EXPECT_EQ(flags.proven_by_hearing.load(), c.proven ? 1 : 0);
    EXPECT_EQ(flags.test_running.load(), 0);
    ASSERT_EQ(rig.source->targets.size(), 1u);
    EXPECT_EQ(rig.source->targets[0], capture::CallTarget::whole_system());
    EXPECT_EQ(rig.source->stops, 1);
  }
}

TEST(CallAudioTest, KnownStatesReturnAtOnce) {
  const std::vector<std::tuple<AskMode, std::int32_t, PermState>> cases = {
      {AskMode::Allow, 0, PermState::Granted},
      {AskMode::Allow, 1, PermState::Denied},
      {AskMode::Recheck, 0, PermState::Granted},
  };
  for (const auto& [mode, answer, expected] : cases) {
    SCOPED_TRACE(fmt::format("{} {}", log_name(mode), answer));
    Rig rig;
    rig.tcc->set_answer(answer);
    AskFlags flags;
    flags.stop_test = 1;
    EXPECT_EQ(rig.run(flags, mode), expected);
    EXPECT_EQ(rig.source->starts, 0);
    EXPECT_TRUE(rig.plays.empty());
    EXPECT_EQ(flags.stop_test.load(), 1);
    EXPECT_EQ(flags.test_running.load(), 0);
  }
}

TEST(CallAudioTest, SecondRequestReplaysTheRunningTestsSound) {
  Rig rig;
  AskFlags flags;
  auto other = std::make_shared<FakeCallSource::Shared>();
  std::optional<PermState> second;
  rig.at(40'000, [&] {
    mac::ThisMac system(rig.system, std::make_unique<FakeCallSource>(other), "/chime.wav", [](const std::filesystem::path&) {
      ADD_FAILURE() << "the second request played";
    });
    second = ask_call_audio(system, flags, AskMode::Allow);
  });
  EXPECT_EQ(rig.run(flags, AskMode::Allow), PermState::NotDetermined);
  EXPECT_EQ(second, PermState::NotDetermined);
  EXPECT_EQ(other->starts, 0);
  auto expected = every_3s_to_30s();
  expected.push_back(40'000);
  EXPECT_EQ(rig.plays, expected);
}

TEST(CallAudioTest, MissingChimeLogsEachPlay) {
  base::log::Capture logs;
  Rig rig;
  rig.tcc->set_answer(1);
  AskFlags flags;
  auto system = rig.make(std::nullopt);
  EXPECT_EQ(ask_call_audio(*system, flags, AskMode::Recheck), PermState::Denied);
  std::size_t lines = 0;
  for (const auto& r : logs.records())
    if (r.text == "the call audio request has no test sound to play" && r.target == kMacTarget) ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_TRUE(rig.plays.empty());
}

TEST(CallAudioTest, HeardNeedsASampleAboveTheFloor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<std::vector<float>, bool>> cases = {
      {{}, false},
      {{0.0f, 0.0001f, -0.0001f}, false},
      {{nan, nan}, false},
      {{0.0f, 0.0002f}, true},
      {{nan, -0.0002f}, true},
  };
  for (const auto& [samples, heard] : cases) EXPECT_EQ(mac::chunk_heard(samples), heard) << ::testing::PrintToString(samples);
}

// A failure in the middle of a test must leave it runnable again.
TEST(CallAudioTest, FailuresFreeTheTestForTheNextRequest) {
  struct Fault {
    const char* name;
    std::function<void(Rig&)> inject;
    bool throws;
    const char* log;
  };
  const std::vector<Fault> faults = {
      {"tap does not start",
       [](Rig& r) { r.source->start_error = capture::CaptureError::start_failed("no tap"); }, false,
       "the call audio request tap did not start: capture did not start: no tap"},
      {"tap start throws", [](Rig& r) { r.source->start_throws = true; }, true, nullptr},
      {"first play throws", [](Rig& r) { r.throw_on_play = 1; }, true, nullptr},
      {"a later play throws", [](Rig& r) { r.throw_on_play = 3; }, true, nullptr},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    base::log::Capture logs;
    Rig rig;
    AskFlags flags;
    f.inject(rig);
    if (f.throws) {
      EXPECT_ANY_THROW(rig.run(flags, AskMode::Allow));
    } else {
      EXPECT_EQ(rig.run(flags, AskMode::Allow), PermState::NotDetermined);
      EXPECT_TRUE(rig.plays.empty());
      EXPECT_TRUE(logs.has(f.log, kMacTarget));
    }
    EXPECT_EQ(flags.test_running.load(), 0);
    EXPECT_EQ(rig.source->stops, 1);

    Rig again;
    again.chime_audible_from = 0;
    EXPECT_EQ(again.run(flags, AskMode::Allow), PermState::Granted);
    EXPECT_EQ(again.source->starts, 1);
  }
}

TEST(CallAudioTest, OnThisMacRunsOnTheBlockingPoolAndSurvivesAThrow) {
  base::rt::Runtime rt;
  Rig rig;
  const mac::Wiring wiring{rig.system, [&] { return std::make_unique<FakeCallSource>(rig.source); },
                           [&](const std::filesystem::path&) {
                             rig.plays.push_back(rig.now());
                             FakeCallSource::deliver(*rig.source, {0.5f});
                           },
                           [&](std::chrono::milliseconds d) {
                             rig.clock->advance(static_cast<std::uint64_t>(d.count()));
                           }};
  rig.source->start_throws = true;
  EXPECT_EQ(rt.block_on(mac::ask_call_audio_on_this_mac(wiring, "/chime.wav", AskMode::Allow)), PermState::NotDetermined);
  EXPECT_EQ(ASK_FLAGS.test_running.load(), 0);
  EXPECT_EQ(rig.source->stops, 1);

  rig.source->start_throws = false;
  EXPECT_EQ(rt.block_on(mac::ask_call_audio_on_this_mac(wiring, "/chime.wav", AskMode::Allow)), PermState::Granted);
  EXPECT_EQ(ASK_FLAGS.proven_by_hearing.load(), 1);
  EXPECT_EQ(ASK_FLAGS.test_running.load(), 0);

  ASK_FLAGS.proven_by_hearing = 0;
  {
    base::log::Capture logs;
    EXPECT_EQ(rt.block_on(mac::ask_call_audio_on_this_mac({rig.system, {}, {}, {}}, std::nullopt, AskMode::Allow)), PermState::NotDetermined);
    EXPECT_TRUE(logs.has("the call audio request tap did not start: not supported here: call audio capture", kMacTarget));
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::permissions
