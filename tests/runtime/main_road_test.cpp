// The main road, with nothing faked but the platform: a call application starts a meeting in the
// simulated computer; the detection samples go to the runtime, the controller thread records both
// tracks through the real sources into pieces, the queue holds them, and the upload worker delivers
// them to the fake service over HTTP.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <set>
#include <stdexcept>

#include "api/client.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "capture/call/source.hpp"
#include "capture/mic/platform.hpp"
#include "capture/mic/source.hpp"
#include "detect/mac/live.hpp"
#include "queue/worker/loop.hpp"
#include "runtime/rig.hpp"
#include "support/detect/detect_world.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"

namespace movrel_desktop_lib::runtime::testing {
namespace {

namespace ca = platform::coreaudio;
namespace fake = movrel_desktop_lib::testing::fake_service;
using movrel_desktop_lib::testing::DetectWorld;
using movrel_desktop_lib::testing::eventually;
using pieces::Track;
using namespace std::chrono_literals;

constexpr const char* kUser = "user-1";
constexpr std::int32_t kZoomPid = 300;
constexpr std::uint64_t kPieceMs = 5'000;

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("main-road-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    root_ = dir_ / "recordings";
    build_world();

    api::client::Limits limits;
    limits.json = 2000ms;
    limits.upload = 2000ms;
    limits.connect = 1000ms;
    tokens_ = std::make_shared<fake::FakeTokens>(fake_);
    auto api = api::client::HttpDeviceApi::with_limits(fake_.base_url(), tokens_, w_.clock, limits);
    auto q = queue::UploadQueue::open(dir_ / "queue.sqlite3", root_, api, w_.clock, std::string(kUser));
    ASSERT_TRUE(q.has_value()) << q.error().message();
    queue_ = *q;
    queue_->set_account(queue::QueueAccount{kUser, "ada@example.com"});

    base::rt::Options options;
    options.name = "road";
    options.shutdown_grace = 3000ms;
    tasks_ = std::make_unique<base::rt::Runtime>(options);
    queue::worker::AccountSource source = [] { return queue::QueueAccount{kUser, "ada@example.com"}; };
    (void)tasks_->spawn(queue::worker::drive_with(queue_, source, queue::worker::kSoftHoldLift), "upload-worker");

    runtime_ = Runtime::start(runtime_parts(api));
    ASSERT_TRUE(runtime_->sync_account().has_value());
    runtime_->apply_settings(api::types::RecordMode::Auto, std::nullopt);
    runtime_->send(Msg::Launch{});
    ASSERT_TRUE(runtime_->sync_within(10s));
  }

  void TearDown() override {
    if (runtime_) runtime_->stop();
    if (tasks_) tasks_->shutdown();
    fake_.release_hangs();
    fs::remove_all(dir_);
  }

  // Speakers, a microphone humming at 500 Hz, and a video-call app whose helper plays 440 Hz.
  void build_world() {
    ca::AggregateScript script;
    script.frames_per_block = 480;
    w_.audio->script_aggregates(script);
    ca::SimDeviceSetup speakers;
    speakers.uid = "Speakers";
    speakers.name = "Speakers";
    speakers.output_channels = 2;
    w_.audio->add_device(speakers);
    w_.audio->set_default_output("Speakers");
    ca::SimDeviceSetup mic;
    mic.uid = "BuiltIn";
    mic.name = "Built-in Microphone";
    mic.input_channels = 1;
    mic.buffer_frames = 480;
    mic.signal = ca::Signal::sine(500, 0.3);
    w_.audio->add_device(mic);
    w_.audio->set_default_input("BuiltIn");

    const auto app = w_.add_app(kZoomPid, "/Applications/zoom.us.app", "us.zoom.xos", "zoom.us");
    w_.audio->add_process({.pid = kZoomPid + 1, .parent_pid = kZoomPid,
                           .exe_path = "/Applications/zoom.us.app/Contents/Frameworks/caphost.app/Contents/MacOS/caphost",
                           .running_output = true, .running_input = true, .signal = ca::Signal::sine(440, 0.4)});
    w_.add_window(app, "Design review - Zoom");
  }

  virtual std::unique_ptr<capture::MicSource> make_mic() {
    return std::make_unique<capture::stream_mic::StreamMicCapture>(capture::stream_mic::MicSourceEnv{
        w_.audio, w_.audio, std::make_shared<capture::mac::mic::MacMic>(w_.audio), w_.clock});
  }

  RuntimeParts runtime_parts(std::shared_ptr<api::DeviceApi> api) {
    auto env = session::meta::SessionEnv::this_computer("1.0.8");
    env.account_user_id = kUser;
    session::machine::Session session(env, [] { return base::uuid_v4(); });
    session::controller::ControllerParts controller{
        std::move(session),
        root_,
        std::nullopt,
        w_.clock,
        queue_,
        make_mic(),
        std::make_unique<capture::mac::live::MacCallCapture>(capture::mac::live::CallEnv{w_.audio, w_.audio, w_.clock}),
        {},
        std::make_unique<NoUi>()};
    controller.piece_limits.piece_ms = kPieceMs;

    RuntimeParts parts{std::move(controller), "1.0.8", queue_, std::move(api), w_.clock};
    parts.account = [] {
      auth::session::Account a;
      a.user_id = kUser;
      a.email = "ada@example.com";
      return std::optional(a);
    };
    parts.signed_out_remotely = [] { return false; };
    parts.signed_in = [] { return true; };
    parts.call_denied = [] { return false; };
    parts.free_disk = [] { return std::optional<std::uint64_t>(50'000'000'000); };
    parts.accessibility_ok = [] { return true; };
    return parts;
  }

  // Two seconds of the computer's life: the audio it plays and hears (while `audio`), then one
  // detection sample handed to the runtime, and a pass of the controller thread after it.
  void step(bool audio = true) {
    for (int i = 0; i < 200; ++i) {
      w_.clock->advance(10);
      if (audio) w_.audio->run_io(1);
    }
    auto poll = sampler_.poll();
    runtime_->feed(detect::Observed{std::move(poll.processes), w_.clock->mono_ms(), poll.complete});
    runtime_->command(Command::Tick{});
    ASSERT_TRUE(runtime_->sync_within(10s));
  }

  // Until the published state satisfies `pred`, at most `steps` steps.
  bool steps_until(const std::function<bool(const Published&)>& pred, int steps, bool audio = true) {
    for (int i = 0; i < steps; ++i) {
      if (pred(runtime_->published())) return true;
      step(audio);
    }
    return pred(runtime_->published());
  }

  // The meeting's call runs for `seconds`, then ends, and the recording settles after the wait
  // for the meeting to come back. Gives the meeting's local id.
  std::string record_meeting(int seconds) {
    for (int i = 0; i < 2; ++i) step();
    EXPECT_FALSE(runtime_->published().view.has_value()) << "no call yet";
    w_.assertions->add({kZoomPid, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
    EXPECT_TRUE(steps_until([](const Published& p) { return p.view.has_value(); }, 5));
    const auto view = runtime_->published().view;
    if (!view) return {};
    EXPECT_EQ(view->app, api::types::CallApp::Zoom);
    for (int i = 0; i < seconds / 2; ++i) step();

    w_.assertions->remove_pid(kZoomPid);
    EXPECT_TRUE(steps_until([](const Published& p) { return !p.view.has_value(); }, 20));
    // The ended recording waits two minutes for its meeting, then finishes.
    for (int i = 0; i < 70; ++i) step(false);
    return view->local_id;
  }

  std::string state(const std::string& id) {
    const auto info = queue_->meeting_info(id);
    return info ? std::string(queue::db::to_db(info->state)) : "gone";
  }

  // The service holds the meeting, finished, with every piece of both tracks stored whole and
  // confirmed; nothing of it is left on this computer.
  void expect_delivered_whole(const std::string& id, int seconds) {
    ASSERT_TRUE(eventually([&] { return state(id) == "done" || state(id) == "gone"; }, 60s)) << state(id);
    EXPECT_TRUE(eventually([&] { return !fs::exists(root_ / id); }));
    const auto ids = fake_.meeting_ids();
    ASSERT_EQ(ids.size(), 1u);
    const auto stored = fake_.meeting(ids[0]);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->create.client_meeting_id, id);
    EXPECT_EQ(stored->create.app, api::types::CallApp::Zoom);
    ASSERT_TRUE(stored->finish);
    const std::map<Track, std::uint32_t> counts{{Track::Mic, stored->finish->pieces.mic},
                                                {Track::Call, stored->finish->pieces.call}};
    for (const auto& [track, count] : counts) {
      SCOPED_TRACE(std::string(pieces::track_str(track)));
      // Both tracks ran through the whole call, cut into pieces of kPieceMs.
      EXPECT_GE(count, static_cast<std::uint32_t>(seconds * 1000 / kPieceMs));
      for (std::uint32_t n = 0; n < count; ++n) {
        const std::pair key{track, n};
        ASSERT_TRUE(stored->stored.contains(key)) << n;
        ASSERT_TRUE(stored->announced.contains(key)) << n;
        const auto& piece = stored->stored.at(key);
        EXPECT_GT(piece.size, 0u);
        EXPECT_EQ(piece.bytes.substr(0, 4), "OggS");
        EXPECT_EQ(piece.sha256, base::crypto::base64(base::crypto::sha256(piece.bytes)));
        EXPECT_EQ(piece.sha256, stored->announced.at(key).sha256);
        EXPECT_TRUE(stored->confirmed.contains(key) && stored->confirmed.at(key)) << n;
      }
    }
    EXPECT_EQ(stored->stored.size(), counts.at(Track::Mic) + counts.at(Track::Call));
    // Each piece went up once.
    EXPECT_EQ(fake_.requests(fake::Route::PieceConfirm).size(), stored->stored.size());
  }

  DetectWorld w_;
  detect::mac::live::MacSampler sampler_{w_.deps()};
  fake::FakeService fake_;
  std::shared_ptr<fake::FakeTokens> tokens_;
  fs::path dir_, root_;
  std::shared_ptr<queue::UploadQueue> queue_;
  std::unique_ptr<base::rt::Runtime> tasks_;
  std::shared_ptr<Runtime> runtime_;
};

TEST_F(MainRoad, SimulatedMeetingIsDeliveredWhole) {
  const std::string id = record_meeting(30);
  ASSERT_FALSE(id.empty());
  expect_delivered_whole(id, 30);
  const auto p = runtime_->published();
  EXPECT_FALSE(p.recording_problem || p.mic_gave_up || p.call_audio_missing || p.stopped);
}

TEST_F(MainRoad, SimulatedMeetingIsDeliveredWholeAfterTheServiceComesBack) {
  for (const auto route : {fake::Route::CreateMeeting, fake::Route::PieceUploadUrl, fake::Route::StorageUpload,
                           fake::Route::PieceConfirm, fake::Route::Finish}) {
    fake_.script(route, fake::Answer::drop(), 100'000);
  }
  const std::string id = record_meeting(30);
  ASSERT_FALSE(id.empty());
  // While the service was down everything stayed here, in the journal and on disk.
  EXPECT_TRUE(fake_.meeting_ids().empty());
  EXPECT_FALSE(fake_.requests(fake::Route::CreateMeeting).empty()) << "the worker kept trying";
  EXPECT_GE(queue_->pieces(id).size(), 12u);
  EXPECT_TRUE(fs::exists(root_ / id));

  fake_.clear_scripts();
  // The retries come due as time goes on; a wake-up starts the next pass at once.
  for (int i = 0; i < 30 && state(id) != "done" && state(id) != "gone"; ++i) {
    w_.clock->advance(60'000);
    queue_->wake();
    (void)eventually([&] { return state(id) == "done" || state(id) == "gone"; }, 2s);
  }
  expect_delivered_whole(id, 30);
}

// The threads of the recorder and of its capture, as the system names them.
std::vector<std::string> recorder_threads() {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(e.path() / "comm");
    std::string name;
    if (std::getline(in, name) && (name.starts_with("recording-con") || name.starts_with("movrel-"))) {
      out.push_back(name);
    }
  }
  return out;
}

TEST_F(MainRoad, StoppingTheRuntimeMidMeetingLeavesNoThreadBehind) {
  w_.assertions->add({kZoomPid, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
  ASSERT_TRUE(steps_until([](const Published& p) { return p.view.has_value(); }, 5));
  const auto id = runtime_->published().view->local_id;
  for (int i = 0; i < 3; ++i) step();
  EXPECT_FALSE(recorder_threads().empty());

  runtime_->stop();
  EXPECT_TRUE(eventually([] { return recorder_threads().empty(); }, 10s))
      << fmt::format("{}", fmt::join(recorder_threads(), ", "));
  // What was recorded stays for the next start to take over.
  EXPECT_TRUE(fs::exists(root_ / id / "facts.json"));
  EXPECT_FALSE(runtime_->sync_within(10s));
}

TEST_F(MainRoad, AnAskAnsweredNoIsNotAskedAgainWhileTheCallLasts) {
  runtime_->apply_settings(api::types::RecordMode::Ask, std::nullopt);
  w_.assertions->add({kZoomPid, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
  ASSERT_TRUE(steps_until([](const Published& p) { return p.ask.has_value(); }, 5));
  EXPECT_EQ(runtime_->published().ask->app_key, "us.zoom.xos");
  EXPECT_EQ(runtime_->snapshot_inputs().pending_ask, runtime_->published().ask);

  runtime_->command(Command::AnswerAsk{false});
  ASSERT_TRUE(runtime_->sync_within(10s));
  // Well past the ask's withdrawal and its pause: the declined app is not asked about again.
  EXPECT_FALSE(steps_until([](const Published& p) { return p.ask.has_value() || p.view.has_value(); }, 200, false));
  EXPECT_TRUE(fake_.meeting_ids().empty());
}

// The same road with a microphone that throws when the recording starts.
class MainRoadWithABrokenRecorder : public MainRoad {
 protected:
  std::unique_ptr<capture::MicSource> make_mic() override {
    return std::make_unique<HookedMic>([] { throw std::runtime_error("the input unit was torn down"); });
  }

  // A meeting recorded earlier, waiting in the queue with one piece per track.
  void enter_waiting_meeting(const std::string& id) {
    api::types::CreateMeetingRequest create;
    create.client_meeting_id = id;
    create.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
    create.app = api::types::CallApp::Zoom;
    create.tracks = {Track::Mic, Track::Call};
    create.app_version = "1.0.8";
    create.os = {api::types::OsName::Macos, "14.5"};
    ASSERT_TRUE(queue_->add_meeting({id, kUser, create}).has_value());
    for (const auto track : {Track::Mic, Track::Call}) {
      pieces::ClosedPiece p;
      p.path = root_ / id / std::string(pieces::track_str(track)) / pieces::piece_file_name(0);
      fs::create_directories(p.path.parent_path());
      const std::string bytes(100, track == Track::Mic ? 'm' : 'c');
      std::ofstream(p.path, std::ios::binary) << bytes;
      p.sha256 = base::crypto::base64(base::crypto::sha256(bytes));
      p.bytes = bytes.size();
      p.duration_ms = 1'000;
      p.track = track;
      ASSERT_TRUE(queue_->add_piece(id, p).has_value());
    }
    api::types::FinishRequest finish;
    finish.ended_at = *base::time::parse_rfc3339("2027-01-15T08:00:01Z");
    finish.pieces = {1, 1};
    finish.meta.started_at = create.started_at;
    finish.meta.ended_at = finish.ended_at;
    finish.meta.app_version = "1.0.8";
    finish.meta.os = create.os;
    ASSERT_TRUE(queue_->set_finish(id, finish).has_value());
  }
};

TEST_F(MainRoadWithABrokenRecorder, DetectionAndUploadsGoOnAfterTheRecorderStopped) {
  base::log::Capture logs;
  w_.assertions->add({kZoomPid, "zoom.us", "Zoom is in a meeting", "PreventUserIdleDisplaySleep"});
  ASSERT_TRUE(steps_until([](const Published& p) { return p.stopped; }, 5));
  EXPECT_TRUE(logs.has("the recording controller panicked: it is stopped until the app restarts", kTarget));
  EXPECT_EQ(runtime_->published().view, std::nullopt);

  // Still answered: the quit path's sync and the update's gate.
  EXPECT_TRUE(runtime_->sync_within(10s));
  EXPECT_TRUE(probe_gate(runtime_, 10s).allows_install());
  // Still detected, and shown.
  step(false);
  const auto snap = runtime_->snapshot_inputs();
  ASSERT_TRUE(snap.detected_call.has_value());
  EXPECT_EQ(snap.detected_call->app_key, "us.zoom.xos");
  EXPECT_EQ(snap.attention.front(), tray::snapshot::Attention::RecorderDown);
  // Still delivered.
  enter_waiting_meeting("5b0c6c64-3f5e-4f0e-9a55-0d0f2c1b7a10");
  ASSERT_TRUE(eventually([&] { return state("5b0c6c64-3f5e-4f0e-9a55-0d0f2c1b7a10") == "done"; }, 60s));
  EXPECT_EQ(fake_.meeting_ids().size(), 1u);
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::testing
