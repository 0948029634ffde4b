// One recording along the whole device-transcription road, with every part real but the service
// and the speech helper: the upload queue and its observer, the worker thread, the Core ML engine
// as a child process, the delivery, and a WhisperKit folder found by the model search as the route.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "api/client.hpp"
#include "base/crypto.hpp"
#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "pieces/types.hpp"
#include "platform/qos/qos.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"
#include "support/clock/fake_clock.hpp"
#include "support/eventually.hpp"
#include "support/fake_service/fake_service.hpp"
#include "support/fake_service/tokens.hpp"
#include "transcribe/coreml/engine.hpp"
#include "transcribe/fixtures.hpp"
#include "transcribe/found/hash_cache.hpp"
#include "transcribe/hub/commands.hpp"
#include "transcribe/hub/transcriber.hpp"
#include "transcribe/model/catalogue.hpp"

namespace movrel_desktop_lib::transcribe::testing {
namespace {

namespace fsys = std::filesystem;
namespace json = base::json;
using movrel_desktop_lib::testing::eventually;
using movrel_desktop_lib::testing::fake_service::FakeService;
using movrel_desktop_lib::testing::fake_service::FakeTokens;
using pieces::Track;
using namespace std::chrono_literals;

constexpr const char* kUser = "user-1";
constexpr const char* kHeard = "heard by the helper";

// The nice value of this process's thread of that name, when one runs.
std::optional<int> nice_of_thread(std::string_view name) {
  for (const auto& task : fsys::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(task.path().filename().string())));
    if (errno == 0) return nice;
  }
  return std::nullopt;
}

void write_text(const fsys::path& p, std::string_view text) {
  fsys::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Road : public ::testing::Test {
 protected:
  TempDir dir;
  fsys::path home = dir.path() / "home";
  fsys::path folder = dir.path() / "transcribe";
  fsys::path kit = home / ".cache" / "huggingface" / "hub" / "models--argmaxinc--whisperkit-coreml" / "snapshots" /
                   "r1" / "openai_whisper-large-v3";
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock = movrel_desktop_lib::testing::make_fake_clock();
  FakeService fake;
  std::shared_ptr<FakeTokens> tokens = std::make_shared<FakeTokens>(fake);
  std::shared_ptr<api::DeviceApi> api = api::client::HttpDeviceApi::make(fake.base_url(), tokens);

  // A complete WhisperKit folder, with the stand-in helper's answers beside its bundles.
  void put_whisperkit_folder() {
    for (const char* bundle : {"MelSpectrogram", "AudioEncoder", "TextDecoder"}) {
      for (const char* file : {"coremldata.bin", "model.mil", "weights/weight.bin"}) {
        write_text(kit / (std::string(bundle) + ".mlmodelc") / file, "x");
      }
    }
    write_text(kit / "tokenizer.json", "{}");
    write_text(kit / "tokenizer_config.json", "{}");
    const json::Value script = {
        {"requests",
         {{"detect", {{"answer", {{"probs", {{"en", 0.97}, {"ar", 0.03}}}}}}},
          {"transcribe",
           {{"answer", {{"language", "en"}, {"segments", json::Value::array({{{"start", 0.5}, {"end", 2.5}, {"text", kHeard}}})}}}}}}}};
    write_text(kit / "fake-coreml.json", json::dump(script));
  }

  // The state a finished search and a passed speed test leave: the folder in use for everything.
  void choose_found_folder() {
    const found::Finder finder(std::make_shared<found::fs::RealFs>(),
                               found::places::env_from(home, [](std::string_view) { return std::nullopt; }),
                               found::places::places(), model::kCatalogue);
    found::HashCache cache;
    const found::Search search = finder.look(*clock, false, cache, [] { return false; }, [](const found::Checking&) {});
    ASSERT_EQ(search.models.size(), 1u);
    const auto chosen = ChosenModel::of(search.models.front());
    ASSERT_TRUE(chosen) << json::dump(search.models.front().to_json());
    Stored s;
    s.choice = Choice::Device;
    s.found = *chosen;
    speed::SpeedResult passed;
    passed.engine_id = std::string(speed::engine_for(chosen->sha256));
    passed.model_sha256 = chosen->sha256;
    passed.passed = true;
    passed.audio_ms = 10'000;
    passed.took_ms = 2'000;
    passed.real_time_factor = 0.2;
    s.speeds = {passed};
    write_text(folder / "state.json", *stored_text(s));
  }

  std::shared_ptr<Transcriber> make_hub(const std::shared_ptr<queue::UploadQueue>& queue) {
    Deps d;
    d.folder = folder;
    d.download_url = std::string(model::kDownload.address);
    d.finder = std::make_shared<found::Finder>(
        std::make_shared<found::fs::RealFs>(),
        found::places::env_from(home, [](std::string_view) { return std::nullopt; }), found::places::places(),
        model::kCatalogue);
    // This computer's gate answers "not supported" on Linux: the facts of an able Mac stand in.
    d.gate = gate::Facts{gate::kMemoryNeeded, gate::Os::Macos, false, true};
    d.clock = clock;
    d.file_engines = coreml::model_file_factory();
    d.api = api;
    d.lookup = queue;
    d.coreml = coreml::core_ml_factory(FAKE_COREML, folder / "coreml");
    return Transcriber::make(std::move(d));
  }

  api::types::CreateMeetingRequest create(const std::string& id) const {
    api::types::CreateMeetingRequest r;
    r.client_meeting_id = id;
    r.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
    r.trigger = api::types::RecordTrigger::Auto;
    r.app = api::types::CallApp::Zoom;
    r.window_title = "Standup";
    r.tracks = {Track::Mic, Track::Call};
    r.app_version = "1.0.8";
    r.os = {api::types::OsName::Macos, "14.5"};
    return r;
  }

  // Eight seconds of a steady tone: speech to the planner, a real piece to the queue.
  pieces::ClosedPiece piece(const fsys::path& root, const std::string& id, Track track, double hz) const {
    pieces::ClosedPiece p;
    p.path = root / id / std::string(pieces::track_str(track)) / pieces::piece_file_name(0);
    fsys::create_directories(p.path.parent_path());
    write_piece(p.path, tone(hz, 8'000, 0.4f));
    const std::string bytes = slurp_bytes(p.path);
    p.sha256 = base::crypto::base64(base::crypto::sha256(bytes));
    p.bytes = bytes.size();
    p.start_offset_ms = 0;
    p.duration_ms = 8'000;
    p.n = 0;
    p.track = track;
    return p;
  }

  api::types::FinishRequest finish() const {
    api::types::FinishRequest f;
    f.ended_at = *base::time::parse_rfc3339("2027-01-15T08:00:08Z");
    f.pieces = {1, 1};
    f.meta.started_at = *base::time::parse_rfc3339("2027-01-15T08:00:00Z");
    f.meta.ended_at = f.ended_at;
    f.meta.app_version = "1.0.8";
    f.meta.os = {api::types::OsName::Macos, "14.5"};
    return f;
  }
};

TEST_F(Road, ARecordingGoesFromTheQueueToBothTranscriptsAtTheService) {
  put_whisperkit_folder();
  choose_found_folder();
  auto opened = queue::UploadQueue::open(dir.path() / "queue.sqlite3", dir.path() / "queue", api, clock, kUser);
  ASSERT_TRUE(opened) << opened.error().message();
  std::shared_ptr<queue::UploadQueue> queue = std::move(*opened);
  queue->set_account(queue::QueueAccount{kUser, "ada@example.com"});
  auto hub = make_hub(queue);
  std::weak_ptr<Transcriber> hub_alive = hub;
  queue->set_observer(hub);
  hub->install_settings(true, {Language::Ar, Language::En});
  auto worker = start_worker(hub);
  ASSERT_TRUE(worker) << worker.error();
  EXPECT_TRUE(eventually([] { return nice_of_thread("transcribe") >= platform::qos::kUtilityNice; }));

  // The recording, as the session enters it into the queue.
  const std::string id = "6f1c2b4e-1d2a-4c3b-9a8e-0b1c2d3e4f50";
  ASSERT_TRUE(queue->add_meeting({id, kUser, create(id)}));
  ASSERT_TRUE(queue->add_piece(id, piece(queue->recordings_root(), id, Track::Mic, 440)));
  ASSERT_TRUE(queue->add_piece(id, piece(queue->recordings_root(), id, Track::Call, 660)));
  ASSERT_TRUE(queue->set_finish(id, finish()));

  // The upload worker creates the meeting, sends the pieces (deleting the queue's copies) and the
  // finish, which tells the service the transcripts come from this computer.
  auto uploader = std::make_shared<queue::worker::Uploader>(queue);
  ASSERT_TRUE(eventually([&] {
    (void)uploader->run_once_blocking();
    return queue->finish_sent(id);
  }));
  const auto server_id = queue->server_id(id);
  ASSERT_TRUE(server_id);
  ASSERT_TRUE(fake.meeting(*server_id)->finish);
  EXPECT_EQ(fake.meeting(*server_id)->finish->transcribe_on_device, true);

  // The worker transcribes both tracks from the job's own copies of the pieces.
  const auto done = [&] {
    const auto job = hub->journal().load(id);
    return job && job->work_of(Track::Mic).status == jobs::TrackStatus::Done &&
           job->work_of(Track::Call).status == jobs::TrackStatus::Done;
  };
  ASSERT_TRUE(eventually(done, 60s));

  hub->send_due();
  const auto meeting = fake.meeting(*server_id);
  ASSERT_TRUE(meeting);
  for (const Track t : {Track::Mic, Track::Call}) {
    SCOPED_TRACE(pieces::track_str(t));
    ASSERT_TRUE(meeting->transcripts.contains(t));
    const auto& body = meeting->transcripts.at(t);
    EXPECT_EQ(body.engine.provider, "whisperkit");
    EXPECT_EQ(body.language, Language::En);
    ASSERT_FALSE(body.segments.empty());
    EXPECT_EQ(body.segments.front().text, kHeard);
    ASSERT_EQ(body.audio.pieces.size(), 1u);
  }
  EXPECT_FALSE(fsys::exists(folder / "jobs" / id));

  // Nothing holds the hub but this test once the worker has ended.
  hub->quit();
  worker->join();
  uploader.reset();
  queue.reset();
  hub.reset();
  EXPECT_TRUE(hub_alive.expired());
}

}  // namespace
}  // namespace movrel_desktop_lib::transcribe::testing
