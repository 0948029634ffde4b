// Sending saved transcripts and withdrawals to the fake service with the recording account's tokens.
#include <gtest/gtest.h>

#include "api/client.hpp"
#include "base/log.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "transcribe_hub/hub_fixture.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

using movrel_desktop_lib::testing::fake_service::Answer;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::FakeTokens;
using movrel_desktop_lib::testing::fake_service::Route;
using jobs::JobState;
using jobs::TrackStatus;
using pieces::Track;

class DeliveryTest : public HubTest {
 protected:
  FakeService fake;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>(fake);
  std::string server_id;

  void SetUp() override {
    api::types::CreateMeetingRequest create;
    create.client_meeting_id = "6f1c2b4e-1d2a-4c3b-9a8e-0b1c2d3e4f50";
    create.tracks = {Track::Mic, Track::Call};
    auto client = api::client::HttpDeviceApi::make(fake.base_url(), tokens);
    auto made = client->create_meeting(create);
    ASSERT_TRUE(made) << made.error().text();
    server_id = made->meeting_id;
    Deps d = deps();
    d.api = client;
    hub = Transcriber::make(std::move(d));
  }

  // A queued job whose tracks have these statuses, with a body file for every "done" one.
  void queued(std::string id, std::vector<std::pair<Track, TrackStatus>> tracks, bool with_server_id = true) {
    jobs::Job job;
    job.local_id = id;
    job.account_user_id = "user-1";
    job.state = jobs::JobState::Queued;
    for (const auto& [t, status] : tracks) {
      job.tracks.push_back(t);
      job.set_work(t, {.status = status});
    }
    ASSERT_TRUE(hub->journal().save(job));
    for (const auto& [t, status] : tracks) {
      if (status != TrackStatus::Done) continue;
      api::types::DeviceTranscriptRequest body;
      body.v = 1;
      body.track = t;
      body.language = Language::En;
      ASSERT_TRUE(hub->journal().save_body(id, t, body));
    }
    lookup->known_ids.insert(id);
    lookup->finished.insert(id);
    if (with_server_id) lookup->server_ids[id] = server_id;
  }
  std::optional<jobs::Job> job(std::string_view id) { return hub->journal().load(id); }
  TrackStatus status(std::string_view id, Track t) { return job(id)->work_of(t).status; }
};

TEST_F(DeliveryTest, DoneTracksAreSentAndTheJobRemovedWhenAllAreSettled) {
  queued("m-1", {{Track::Mic, TrackStatus::Refused}, {Track::Call, TrackStatus::Done}});
  hub->send_due();
  EXPECT_FALSE(job("m-1"));
  const auto sent = fake.requests(Route::PutTranscript);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].segments.back(), "call");
  EXPECT_EQ(sent[0].header("authorization"), "Bearer " + tokens->access_token());
  EXPECT_TRUE(fake.meeting(server_id)->transcripts.contains(Track::Call));
}

TEST_F(DeliveryTest, AMissingBodySendsTheTrackBackToTheWorker) {
  queued("m-1", {{Track::Mic, TrackStatus::Done}, {Track::Call, TrackStatus::Done}});
  std::filesystem::remove(*hub->journal().body_path("m-1", Track::Mic));
  hub->send_due();
  EXPECT_EQ(status("m-1", Track::Mic), TrackStatus::Pending);
  EXPECT_EQ(status("m-1", Track::Call), TrackStatus::Sent);
}

TEST_F(DeliveryTest, ErrorsAreSortedAndActedOn) {
  struct Case {
    const char* name;
    Answer answer;
    bool kept;
    std::optional<JobState> state;
    TrackStatus mic;
    bool put_off;
  };
  const std::vector<Case> cases = {
      {"conflict without a reason", Answer::error(409, "conflict"), false, std::nullopt, TrackStatus::Sent, false},
      {"conflict, not uploaded", Answer::error(409, "conflict", "", base::json::Value{{"reason", "not_uploaded"}}),
       true, JobState::Queued, TrackStatus::Done, true},
      {"server error", Answer::error(503, "unavailable"), true, JobState::Queued, TrackStatus::Done, true},
      {"invalid", Answer::error(400, "invalid"), true, JobState::Withdrawn, TrackStatus::Pending, false},
      {"gone", Answer::error(404, "not_found"), false, std::nullopt, TrackStatus::Pending, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "m-" + std::to_string(++n);
    queued(id, {{Track::Mic, TrackStatus::Done}});
    fake.script(Route::PutTranscript, c.answer);
    base::log::Capture logs;
    hub->send_due();
    EXPECT_EQ(job(id).has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(job(id)->state, *c.state);
    }
    if (c.kept && *c.state == JobState::Queued) {
      EXPECT_EQ(status(id, Track::Mic), c.mic);
    }
    EXPECT_EQ(hub->with_inner([&](Inner& in) { return in.backoff.contains(id); }), c.put_off);
    if (c.state == JobState::Withdrawn) {
      EXPECT_TRUE(logs.has("the server refused this computer's transcript: invalid"));
      EXPECT_EQ(hub->with_inner([](Inner& in) { return in.problem; }), Problem::Refused);
    }
    (void)hub->journal().remove(id);
  }
}

TEST_F(DeliveryTest, BackOffSkipsTheJobUntilItsTimeAndASuccessClearsIt) {
  queued("m-1", {{Track::Mic, TrackStatus::Done}});
  fake.script(Route::PutTranscript, Answer::error(503, "unavailable"), 2);
  hub->send_due();
  hub->send_due();  // put off: not tried
  EXPECT_EQ(fake.requests(Route::PutTranscript).size(), 1u);
  clock->advance(30'000);
  hub->send_due();
  EXPECT_EQ(hub->with_inner([](Inner& in) { return in.backoff.at("m-1"); }),
            std::pair(clock->mono_ms() + 60'000, 2u));
  clock->advance(60'000);
  hub->send_due();
  EXPECT_FALSE(job("m-1"));
  EXPECT_FALSE(hub->with_inner([](Inner& in) { return in.backoff.contains("m-1"); }));
}

TEST_F(DeliveryTest, AnIgnoredTranscriptCountsAsSent) {
  queued("m-1", {{Track::Mic, TrackStatus::Done}});
  api::types::DeviceTranscriptAnswer answer{api::types::DeviceTranscriptStatus::Ignored,
                                            api::types::DeviceTranscriptIgnored::Late, {}};
  fake.script(Route::PutTranscript, Answer::respond(200, base::json::dump(answer.to_json())));
  base::log::Capture logs;
  hub->send_due();
  EXPECT_TRUE(logs.has("the server did not use this computer's transcript: Some(Late)"));
  EXPECT_FALSE(job("m-1"));
}

TEST_F(DeliveryTest, JobsWaitForTheServerIdAndTheFinish) {
  queued("no-id", {{Track::Mic, TrackStatus::Done}}, false);
  queued("unfinished", {{Track::Mic, TrackStatus::Done}});
  lookup->finished.erase("unfinished");
  hub->send_due();
  EXPECT_TRUE(fake.requests(Route::PutTranscript).empty());
  EXPECT_TRUE(job("no-id") && job("unfinished"));
  // The queue forgets the meeting: the queued job goes.
  lookup->known_ids.erase("no-id");
  hub->send_due();
  EXPECT_FALSE(job("no-id"));
}

TEST_F(DeliveryTest, AFailedReadOfTheQueueNeverDropsAJob) {
  queued("m-1", {{Track::Mic, TrackStatus::Done}});
  lookup->known_ids.erase("m-1");
  lookup->unreadable.insert("m-1");
  hub->send_due();
  EXPECT_TRUE(job("m-1"));
  EXPECT_TRUE(fake.requests(Route::PutTranscript).empty());
}

TEST_F(DeliveryTest, NoClientForTheRecordingAccountMeansLater) {
  queued("m-1", {{Track::Mic, TrackStatus::Done}});
  hub->journal().update("m-1", [](jobs::Job& j) { j.account_user_id = "someone-else"; });
  hub->send_due();
  // Nothing went out with another account's token: the job waits.
  for (const auto& r : fake.requests(Route::PutTranscript)) {
    EXPECT_NE(r.header("authorization"), "Bearer " + tokens->access_token());
  }
  EXPECT_EQ(status("m-1", Track::Mic), TrackStatus::Done);
  EXPECT_TRUE(hub->with_inner([](Inner& in) { return in.backoff.contains("m-1"); }));
}

TEST_F(DeliveryTest, Withdrawals) {
  struct Case {
    const char* name;
    std::optional<Answer> answer;
    bool removed;
  } cases[] = {
      {"accepted", std::nullopt, true},
      {"not found", Answer::error(404, "not_found"), true},
      {"internal", Answer::error(500, "internal"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "w-" + std::to_string(++n);
    queued(id, {{Track::Mic, TrackStatus::Pending}});
    hub->journal().withdraw(id);
    if (c.answer) fake.script(Route::WithdrawTranscripts, *c.answer);
    hub->send_due();
    EXPECT_EQ(!job(id).has_value(), c.removed);
  }
  EXPECT_TRUE(fake.meeting(server_id)->transcripts_withdrawn);
}

TEST_F(DeliveryTest, AfterSendErrorTable) {
  using api::errors::ApiError;
  using api::errors::ErrorCode;
  const std::pair<ApiError, SendVerdict> cases[] = {
      {ApiError::make(400, ErrorCode::Kind::too_large, ""), SendVerdict::Refused},
      {ApiError::make(409, ErrorCode::Kind::meeting_closed, ""), SendVerdict::Gone},
      {ApiError::make(0, ErrorCode::Kind::network, ""), SendVerdict::Later},
      {ApiError::make(400, ErrorCode::other("brand_new"), ""), SendVerdict::Later},
      {ApiError{409, ErrorCode::Kind::conflict, "", base::json::Value{{"reason", 5}}}, SendVerdict::Sent},
  };
  for (const auto& [error, verdict] : cases) EXPECT_EQ(Transcriber::after_send_error(error), verdict) << error.text();
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
