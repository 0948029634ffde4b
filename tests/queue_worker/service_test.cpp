// The worker against the fake service over HTTP: a whole meeting end to end, a service that never
// answers, a meeting the service deleted, and the loop's listeners, wake-ups and soft-hold lifts.
#include <atomic>

#include "base/rt.hpp"
#include "fixture.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::testing {
namespace {

using fake_service::Answer;
using fake_service::FakeService;
using fake_service::FakeTokens;
using fake_service::Route;
using pieces::Track;
using queue::Tick;
namespace worker = queue::worker;
using namespace std::chrono_literals;

class Service : public WorkerFixture {
 protected:
  void SetUp() override {
    WorkerFixture::SetUp();
    tokens_ = std::make_shared<FakeTokens>(fake_);
    api::client::Limits limits;
    limits.json = 1500ms;
    limits.upload = 1500ms;
    limits.connect = 1000ms;
    open(api::client::HttpDeviceApi::with_limits(fake_.base_url(), tokens_, clock_, limits));
  }
  void TearDown() override {
    if (rt_) rt_->shutdown();
    rt_.reset();
    fake_.release_hangs();
    WorkerFixture::TearDown();
  }

  // Starts the worker loop on a runtime of its own, as the app does.
  void start(std::chrono::milliseconds lift = worker::kSoftHoldLift) {
    base::rt::Options options;
    options.name = "wtest";
    options.shutdown_grace = 3000ms;
    rt_ = std::make_unique<base::rt::Runtime>(options);
    worker::AccountSource source = [this]() -> std::optional<queue::QueueAccount> {
      if (!signed_in_) return std::nullopt;
      return queue::QueueAccount{kUser, "ada@example.com"};
    };
    (void)rt_->spawn(worker::drive_with(queue_, source, lift), "upload-worker");
  }

  std::string state(const std::string& id) {
    auto info = queue_->meeting_info(id);
    return info ? std::string(queue::db::to_db(info->state)) : "gone";
  }

  FakeService fake_;
  std::shared_ptr<FakeTokens> tokens_;
  std::unique_ptr<base::rt::Runtime> rt_;
  std::atomic<bool> signed_in_{true};
};

TEST_F(Service, MeetingGoesFromCreatedToDoneWithEveryPieceConfirmedAndDeleted) {
  add_meeting("m1");
  std::map<std::pair<Track, std::uint32_t>, std::string> bytes;
  std::vector<fs::path> files;
  for (std::uint32_t n = 0; n < 3; ++n) {
    for (const Track t : {Track::Mic, Track::Call}) {
      files.push_back(add_piece("m1", t, n, 100 + n));
      std::ifstream in(files.back(), std::ios::binary);
      bytes[{t, n}] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  finish("m1", 3, 3);
  std::atomic<int> changes{0};
  queue_->set_on_change([&] { ++changes; });

  start();
  ASSERT_TRUE(eventually([&] { return state("m1") == "done"; })) << state("m1");

  for (const auto& f : files) EXPECT_FALSE(fs::exists(f)) << f;
  // The empty folders go right after the meeting is marked done.
  EXPECT_TRUE(eventually([&] { return !fs::exists(root_ / "m1"); }));
  const auto ids = fake_.meeting_ids();
  ASSERT_EQ(ids.size(), 1u);
  const auto stored = fake_.meeting(ids[0]);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->create.client_meeting_id, "m1");
  ASSERT_TRUE(stored->finish);
  EXPECT_EQ(stored->finish->pieces.mic, 3u);
  for (const auto& [key, content] : bytes) {
    ASSERT_TRUE(stored->stored.contains(key));
    EXPECT_EQ(stored->stored.at(key).bytes, content);
    EXPECT_TRUE(stored->confirmed.at(key));
  }

  // One step at a time: the create, the finish (before any piece), then each piece's link,
  // transfer and confirmation in number order, the microphone first; nothing else.
  std::vector<std::string> routes;
  for (const auto& r : fake_.requests()) routes.emplace_back(fake_service::route_name(r.route));
  std::vector<std::string> expected = {"create_meeting", "finish"};
  for (int i = 0; i < 6; ++i) {
    for (const char* r : {"piece_upload_url", "storage_upload", "piece_confirm"}) expected.emplace_back(r);
  }
  EXPECT_EQ(routes, expected);
  const auto links = fake_.requests(Route::PieceUploadUrl);
  for (std::size_t i = 0; i < links.size(); ++i) {
    auto body = types::read<types::PieceUrlRequest>(links[i].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->n, i / 2);
    EXPECT_EQ(body->track, i % 2 == 0 ? Track::Mic : Track::Call);
  }
  // Eight steps and the idle pass after them, each heard by the change listener.
  EXPECT_TRUE(eventually([&] { return changes >= 9; })) << changes;
}

TEST_F(Service, ServiceThatNeverAnswersBlocksNoOtherQueueOperation) {
  // The call's limit lies far beyond the test, so the call ends only when the test lets it go:
  // the operations below finishing while it still waits shows they do not wait for it, however
  // slow the machine. (That a hung call ends at its limit is the client's own test.)
  api::client::Limits limits;
  limits.json = 120s;
  open(api::client::HttpDeviceApi::with_limits(fake_.base_url(), tokens_, clock_, limits));
  fake_.script(Route::CreateMeeting, Answer::hang());
  add_meeting("m1");
  start();
  ASSERT_TRUE(fake_.wait_for(Route::CreateMeeting, 1, 60s));

  add_meeting("m2");
  add_piece("m2", Track::Mic, 0);
  (void)queue_->stats();
  (void)queue_->meetings();
  (void)queue_->retry_held();
  EXPECT_TRUE(queue_->set_private("m2"));
  EXPECT_TRUE(queue_->discard("m2"));
  EXPECT_EQ(value("SELECT attempts FROM meetings WHERE local_id = 'm1'"), "0") << "the call is still waiting";

  // The call fails like any network failure and is retried later.
  fake_.release_hangs();
  ASSERT_TRUE(eventually([&] { return value("SELECT attempts FROM meetings WHERE local_id = 'm1'") == "1"; }));
  EXPECT_EQ(value("SELECT last_error FROM meetings WHERE local_id = 'm1'"), "network");
}

TEST_F(Service, LoopReportsHoldsLiftsSoftHoldsAndWakesOnNewWork) {
  std::atomic<int> sign_in_holds{0};
  std::atomic<int> outdated_holds{0};
  queue_->set_on_hold([&](const queue::QueueHold& h) {
    if (h.kind == queue::QueueHold::Kind::SignIn) ++sign_in_holds;
    if (h.kind == queue::QueueHold::Kind::AppOutdated) ++outdated_holds;
  });

  // Nobody signed in: every turn is held for the sign-in, and nothing is sent.
  signed_in_ = false;
  add_meeting("m1");
  start(200ms);
  ASSERT_TRUE(eventually([&] { return sign_in_holds >= 2; }));
  EXPECT_TRUE(fake_.requests().empty());

  // Signing in changes the account, which wakes the queue: the meeting goes out at once.
  signed_in_ = true;
  ASSERT_TRUE(eventually([&] { return fake_.requests(Route::CreateMeeting).size() == 1; }));

  // A stored sign-in hold lasts until the lift, which follows the queue's monotonic clock.
  (void)queue_->hold_everything(queue::QueueHold::sign_in(), "unauthenticated (401)");
  add_meeting("m2");
  const int before = sign_in_holds;
  ASSERT_TRUE(eventually([&] { return sign_in_holds >= before + 3; }));
  EXPECT_EQ(fake_.requests(Route::CreateMeeting).size(), 1u);
  clock_->advance(250);
  ASSERT_TRUE(eventually([&] { return fake_.requests(Route::CreateMeeting).size() == 2; }));

  // An outdated-app hold survives the lifts; only a wake-up ends it.
  const auto outdated = queue::QueueHold::app_outdated("https://example.com/get");
  (void)queue_->hold_everything(outdated, "app_outdated (426)");
  const int held_before = outdated_holds;
  ASSERT_TRUE(eventually([&] { return outdated_holds >= held_before + 2; }));
  clock_->advance(1000);
  ASSERT_TRUE(eventually([&] { return outdated_holds >= held_before + 4; }));
  EXPECT_EQ(queue_->global_hold_now(), outdated);
  queue_->wake();
  EXPECT_EQ(queue_->global_hold_now(), std::nullopt);
}

TEST_F(Service, CaptivePortalPageHoldsTheMeetingUntilTheUsersRetry) {
  fake_.script(Route::CreateMeeting, Answer::respond(200, "<html><body>Sign in to the hotel wifi</body></html>",
                                                     "text/html"));
  add_meeting("m1");
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(value("SELECT held || ' ' || last_error FROM meetings"), "bad_answer bad_answer (200)");
  EXPECT_EQ(pass(), Tick::idle(std::nullopt));

  EXPECT_EQ(queue_->retry_held(), 1u);
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(value("SELECT COALESCE(held, 'none') || ' ' || attempts FROM meetings"), "none 0");
  EXPECT_EQ(fake_.meeting_ids().size(), 1u);
}

class Closed : public Service {
 protected:
  void recorded_meeting() {
    add_meeting("m1");
    file_ = add_piece("m1", Track::Mic, 0);
    ASSERT_EQ(pass(), Tick::again());  // created on the service
    fake_.script(Route::PieceUploadUrl, Answer::error(409, "meeting_closed", "deleted"));
  }
  fs::path file_;
};

TEST_F(Closed, WhileRecordingTheRecordingIsStoppedAndTheFilesKept) {
  recorded_meeting();
  std::vector<std::string> closed;
  queue_->set_on_closed([&](const std::string& id) { closed.push_back(id); });
  observer_->clear();
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(closed, std::vector<std::string>{"m1"});
  EXPECT_EQ(value("SELECT held FROM meetings"), "closed_remote");
  EXPECT_EQ(value("SELECT state || discard_pending || discard_sent || attempts FROM meetings"), "discarded110");
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_TRUE(observer_->calls().empty());
  EXPECT_EQ(pass(), Tick::idle(std::nullopt)) << "nothing more is sent for it";
  EXPECT_EQ(fake_.requests(Route::PieceUploadUrl).size(), 1u);
}

TEST_F(Closed, AfterTheRecordingTheMeetingIsDroppedWithItsFiles) {
  recorded_meeting();
  finish("m1", 1, 0);
  fake_.clear_scripts();
  fake_.script(Route::Finish, Answer::error(409, "meeting_closed", "deleted"));
  queue_->set_on_closed([&](const std::string&) { ADD_FAILURE() << "not being recorded"; });
  observer_->clear();
  EXPECT_EQ(pass(), Tick::again());
  EXPECT_EQ(value("SELECT COUNT(*) FROM meetings"), "0");
  EXPECT_EQ(value("SELECT COUNT(*) FROM pieces"), "0");
  EXPECT_FALSE(fs::exists(root_ / "m1"));
  EXPECT_EQ(observer_->calls(), std::vector<std::string>{"dropped m1"});

  // Nothing left of a meeting the journal does not know: it is reported dropped all the same.
  observer_->clear();
  EXPECT_TRUE(queue::worker::UploaderPeer(*uploader_).drop_closed_meeting("ghost"));
  EXPECT_EQ(observer_->calls(), std::vector<std::string>{"dropped ghost"});
}

TEST(SleepLength, DueTimeLiftAndFloor) {
  using std::chrono::milliseconds;
  const clock::WallTime now = queue::to_utc(1'800'000'000'000);
  const auto at = [&](std::int64_t ms) { return Tick::idle(now + std::chrono::milliseconds(ms)); };
  struct Case {
    Tick tick;
    milliseconds since_lift;
    milliseconds expect;
  };
  const std::vector<Case> cases = {
      {at(5'000), 0ms, 5'000ms},
      {at(120'000), 0ms, 30'000ms},
      {at(-3'000), 0ms, 0ms},
      {Tick::idle(std::nullopt), 0ms, 30'000ms},
      {Tick::held(queue::QueueHold::sign_in()), 0ms, 30'000ms},
      {Tick::idle(std::nullopt), 590'000ms, 10'000ms},
      {Tick::idle(std::nullopt), 599'995ms, 10ms},
      {Tick::idle(std::nullopt), 700'000ms, 10ms},
      {at(5), 599'999ms, 5ms},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(worker::sleep_length(c.tick, now, c.since_lift, 600'000ms), c.expect)
        << c.since_lift.count() << " " << (c.tick.at ? (*c.tick.at - now).count() : -1);
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::testing
