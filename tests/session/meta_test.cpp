// The facts record: its file form, strict reading, and the service records made from it.
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "session/meta.hpp"
#include "session/facts_fixture.hpp"

namespace movrel_desktop_lib::session::meta {
namespace {

using namespace api::types;
using session::testing::full_facts;
using session::testing::kId;

constexpr const char* kFullText = R"({
  "localId": "0b7c8a52-6d3e-4a41-9c1e-2f5d7b9e1a44",
  "accountUserId": "user-1",
  "startedAt": "2026-12-16T09:00:00.250Z",
  "originMonoMs": 5000,
  "trigger": "auto",
  "app": "meet",
  "surface": "browser",
  "appId": "com.google.Chrome",
  "currentCall": {
    "app": "zoom",
    "surface": "desktop",
    "appId": "us.zoom.xos"
  },
  "appLabel": "Google Meet",
  "windowTitle": "Standup",
  "titleKey": "standup",
  "tracks": [
    "mic",
    "call"
  ],
  "private": true,
  "appSwitches": [
    {
      "atMs": 70000,
      "app": "zoom",
      "surface": "desktop"
    }
  ],
  "gaps": [
    {
      "fromMs": 60000,
      "toMs": 70000,
      "why": "app_switch"
    }
  ],
  "pauses": [
    {
      "fromMs": 10000,
      "toMs": 20000
    }
  ],
  "pauseOpen": 80000,
  "muteTimeline": [
    {
      "fromMs": 1000,
      "toMs": 2000
    }
  ],
  "inputDevice": "USB mic",
  "appVersion": "1.0.8",
  "os": {
    "name": "macos",
    "version": "15.1"
  },
  "pieces": [
    {
      "track": "mic",
      "n": 0,
      "startOffsetMs": 0,
      "durationMs": 60000
    },
    {
      "track": "call",
      "n": 0,
      "startOffsetMs": 0,
      "durationMs": 60000
    }
  ],
  "callEndedMs": null,
  "paused": true
})";

// The least a readable file holds.
constexpr const char* kLeast = R"({"localId":"0b7c8a52-6d3e-4a41-9c1e-2f5d7b9e1a44","startedAt":"2026-12-16T09:00:00Z",
  "trigger":"in_person","app":"in_person","tracks":["mic"]})";

TEST(FactsJson, WritesEveryKeyInOrderAndReadsItBack) {
  const auto facts = full_facts();
  EXPECT_EQ(facts_text(facts), kFullText);
  auto back = parse_facts(kFullText);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, facts);
}

TEST(FactsJson, MissingOptionalKeysTakeTheirDefaults) {
  auto f = parse_facts(kLeast);
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->account_user_id, "");
  EXPECT_EQ(f->origin_mono_ms, 0u);
  EXPECT_EQ(f->input_device, "Default microphone");
  EXPECT_EQ(f->app_version, "");
  EXPECT_EQ(f->os, this_os());
  EXPECT_FALSE(f->surface || f->app_id || f->current_call || f->window_title || f->title_key || f->pause_open ||
               f->call_ended_ms);
  EXPECT_FALSE(f->is_private || f->paused);
  EXPECT_TRUE(f->gaps.empty() && f->pauses.empty() && f->pieces.empty() && f->mute_timeline.empty() &&
              f->app_switches.empty());
}

TEST(FactsJson, UnknownKeysAreIgnoredAndAnyOrderReads) {
  auto f = parse_facts(R"({"tracks":["mic"],"extra":{"x":1},"app":"zoom","trigger":"manual",
    "startedAt":"2026-12-16T09:00:00Z","localId":"abc"})");
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(f->app, CallApp::Zoom);
}

// Each text breaks one rule; the whole file is then unreadable.
TEST(FactsJson, StrictReadingRefusesTheWholeFile) {
  const std::string head =
      R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","trigger":"auto","app":"zoom","tracks":["mic","call"])";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"key given twice", head + R"(,"private":true,"private":false})"},
      {"required key given twice", head + R"(,"localId":"other"})"},
      {"null account", head + R"(,"accountUserId":null})"},
      {"negative origin", head + R"(,"originMonoMs":-1})"},
      {"text as a flag", head + R"(,"paused":"yes"})"},
      {"null device", head + R"(,"inputDevice":null})"},
      {"null os", head + R"(,"os":null})"},
      {"piece without n", head + R"(,"pieces":[{"track":"mic","startOffsetMs":0,"durationMs":1}]})"},
      {"current call without surface", head + R"(,"currentCall":{"app":"zoom","appId":"z"}})"},
      {"unknown track", R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","trigger":"auto","app":"zoom","tracks":["video"]})"},
      {"unknown app", R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","trigger":"auto","app":"skype","tracks":["mic"]})"},
      {"no local id", R"({"startedAt":"2026-12-16T09:00:00Z","trigger":"auto","app":"zoom","tracks":["mic"]})"},
      {"no start", R"({"localId":"abc","trigger":"auto","app":"zoom","tracks":["mic"]})"},
      {"no trigger", R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","app":"zoom","tracks":["mic"]})"},
      {"no app", R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","trigger":"auto","tracks":["mic"]})"},
      {"no tracks", R"({"localId":"abc","startedAt":"2026-12-16T09:00:00Z","trigger":"auto","app":"zoom"})"},
      {"bad time", R"({"localId":"abc","startedAt":"yesterday","trigger":"auto","app":"zoom","tracks":["mic"]})"},
      {"text after the value", head + "} {}"},
  };
  ASSERT_TRUE(parse_facts(head + "}")) << "the base text must read";
  for (const auto& [name, text] : cases) {
    EXPECT_FALSE(parse_facts(text)) << name;
  }
}

TEST(FactsRecords, CreateRequestCarriesTheStartFacts) {
  const auto f = full_facts();
  const auto r = create_request(f);
  EXPECT_EQ(r.client_meeting_id, kId);
  EXPECT_EQ(r.started_at, f.started_at);
  EXPECT_EQ(r.trigger, RecordTrigger::Auto);
  EXPECT_EQ(r.app, CallApp::Meet);
  EXPECT_EQ(r.app_surface, AppSurface::Browser);
  EXPECT_EQ(r.window_title, "Standup");
  EXPECT_EQ(r.tracks, f.tracks);
  EXPECT_TRUE(r.is_private);
  EXPECT_EQ(r.app_version, "1.0.8");
  EXPECT_EQ(r.os, f.os);
}

TEST(FactsRecords, FinishBodyEndsNoEarlierThanTheLastPiece) {
  auto f = full_facts();
  f.pause_open.reset();
  f.pieces = {{pieces::Track::Mic, 0, 0, 600'000}, {pieces::Track::Mic, 1, 600'000, 50'500}};
  const auto body = finish_body(f, 100);
  EXPECT_EQ(body.ended_at, f.started_at + std::chrono::milliseconds(650'500));
  EXPECT_EQ(body.meta.ended_at, body.ended_at);
  EXPECT_EQ(body.meta.started_at, f.started_at);
  EXPECT_FALSE(body.transcribe_on_device);
  EXPECT_EQ(body.meta.gaps, f.gaps);
  EXPECT_EQ(body.meta.app_switches, f.app_switches);
  EXPECT_EQ(body.meta.input_device, "USB mic");
  EXPECT_FALSE(body.meta.echo_cancelled);
  EXPECT_EQ(finish_body(f, 700'000).ended_at, f.started_at + std::chrono::milliseconds(700'000));
}

TEST(FactsRecords, FinishBodyClosesTheOpenPauseAndCutsMuteSpansAtTheEnd) {
  auto f = full_facts();
  f.pieces.clear();
  f.pause_open = 5'000;
  f.mute_timeline = {{1'000, 2'000}, {4'000, 9'000}, {5'000, 6'000}};
  auto at_open = finish_body(f, 5'000);
  EXPECT_EQ(at_open.meta.pauses, f.pauses) << "an open pause at the end adds nothing";
  EXPECT_EQ(at_open.meta.mute_timeline, (std::vector<TimeSpan>{{1'000, 2'000}, {4'000, 5'000}}))
      << "a span starting at the end is dropped, one reaching past it is cut";
  auto later = finish_body(f, 7'000);
  ASSERT_EQ(later.meta.pauses.size(), 2u);
  EXPECT_EQ(later.meta.pauses.back(), (TimeSpan{5'000, 7'000}));
}

TEST(FactsRecords, PieceCountsFollowTheHighestNumberOfListedTracks) {
  struct Case {
    std::vector<pieces::Track> tracks;
    std::vector<PieceFact> pieces;
    PieceCounts want;
  };
  using pieces::Track;
  const Case cases[] = {
      {{Track::Mic}, {{Track::Mic, 0, 0, 1}, {Track::Call, 2, 0, 1}}, {1, 0}},
      {{Track::Mic, Track::Call}, {{Track::Mic, 0, 0, 1}, {Track::Mic, 1, 1, 1}, {Track::Mic, 3, 3, 1}}, {4, 0}},
      {{Track::Mic, Track::Call}, {}, {0, 0}},
      {{Track::Mic, Track::Call}, {{Track::Call, 0, 0, 1}}, {0, 1}},
  };
  for (const auto& c : cases) {
    auto f = full_facts();
    f.tracks = c.tracks;
    f.pieces = c.pieces;
    EXPECT_EQ(finish_body(f, 0).pieces, c.want);
  }
}

TEST(FactsRecords, FinishEndSaturatesInsteadOfWrapping) {
  auto f = full_facts();
  f.pieces = {{pieces::Track::Mic, 0, UINT64_MAX - 5, 10}};
  const auto body = finish_body(f, 0);
  EXPECT_EQ(body.ended_at, DateTime::max());
}

TEST(FactsRecords, MuteSpansMergeSortedAndDropEmptyOnes) {
  struct Case {
    std::vector<TimeSpan> before, add, want;
  };
  const Case cases[] = {
      {{}, {{0, 10}, {10, 20}}, {{0, 20}}},
      {{{0, 10}}, {{5, 5}}, {{0, 10}}},
      {{{30, 40}}, {{0, 5}, {3, 8}, {50, 45}}, {{0, 8}, {30, 40}}},
      {{{0, 100}}, {{10, 20}}, {{0, 100}}},
  };
  for (const auto& c : cases) {
    RecordingFacts f;
    f.mute_timeline = c.before;
    f.add_mute_spans(c.add);
    EXPECT_EQ(f.mute_timeline, c.want);
  }
}

TEST(FactsRecords, APieceRecordedTwiceKeepsOneEntryWithTheLaterValues) {
  RecordingFacts f;
  f.add_piece({pieces::Track::Mic, 0, 0, 100});
  f.add_piece({pieces::Track::Call, 0, 0, 100});
  f.add_piece({pieces::Track::Mic, 0, 0, 250});
  EXPECT_EQ(f.pieces, (std::vector<PieceFact>{{pieces::Track::Mic, 0, 0, 250}, {pieces::Track::Call, 0, 0, 100}}));
}

TEST(FactsRecords, FromJournalRebuildsWhatTheQueueKept) {
  const auto full = full_facts();
  auto create = create_request(full);
  create.is_private = false;
  const std::vector<PieceFact> kept = {{pieces::Track::Mic, 0, 0, 10}};
  const auto f = RecordingFacts::from_journal(kId, "user-2", create, true, kept);
  EXPECT_EQ(f.local_id, kId);
  EXPECT_EQ(f.account_user_id, "user-2");
  EXPECT_EQ(create_request(f), create_request(full)) << "private from the flag; the rest from the record";
  EXPECT_EQ(f.pieces, kept);
  EXPECT_EQ(f.origin_mono_ms, 0u);
  EXPECT_EQ(f.input_device, "Default microphone");
  EXPECT_TRUE(f.app_label.empty() && !f.app_id && !f.current_call && !f.title_key && !f.pause_open &&
              !f.call_ended_ms && !f.paused && f.gaps.empty());
}

TEST(FactsRecords, OsVersionIsTrimmedOrUnknown) {
  EXPECT_EQ(os_from_version(" 15.1\n"), (DeviceOs{OsName::Macos, "15.1"}));
  EXPECT_EQ(os_from_version("  "), (DeviceOs{OsName::Macos, "unknown"}));
  EXPECT_EQ(os_from_version(std::nullopt), (DeviceOs{OsName::Macos, "unknown"}));
  const auto env = SessionEnv::this_computer("1.0.8");
  EXPECT_EQ(env.account_user_id, "");
  EXPECT_EQ(env.app_version, "1.0.8");
  EXPECT_EQ(env.input_device, "Default microphone");
  EXPECT_EQ(env.os.name, OsName::Macos) << "the service knows no other name";
}

TEST(FactsRecords, ListsSortByStartKeepingTies) {
  auto a = full_facts(), b = full_facts(), c = full_facts();
  a.local_id = "a";
  b.local_id = "b";
  c.local_id = "c";
  b.started_at -= std::chrono::seconds(5);
  std::vector<RecordingFacts> list = {a, b, c};
  sort_by_start(list);
  EXPECT_EQ(list[0].local_id, "b");
  EXPECT_EQ(list[1].local_id, "a");
  EXPECT_EQ(list[2].local_id, "c");
}

}  // namespace
}  // namespace movrel_desktop_lib::session::meta
