#pragma once
// The one hub of device transcription. It owns everything the transcriber knows at run time: the
// stored state, the journal of jobs, the model finder, the speech engines of the two language
// routes, the download, and what the settings window shows. The upload queue (as its observer),
// the settings sync, the worker thread, the delivery, the model commands and the search all meet
// here, each from its own thread.
//
// Locks, in the one order they may nest — none of them is ever held while another is taken:
//   mu_ (the hub lock, with wake_) · the journal's own lock · on_change_m_ · update_gate_m_ · the
//   state file's save lock.
// The hub lock guards `Inner` only and is held for short reads and updates: never across file work,
// a save, a service call, an engine call or the change callback (which takes the hub lock itself to
// build the view). Threads and tasks that run hub work catch every exception at their boundary.
//
//   auto hub = Transcriber::make(std::move(deps));   // loads, repairs, sweeps; starts no thread
//   queue.set_observer(hub);
//   hub->set_on_change([] { /* send the view */ });
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "api/device_api.hpp"
#include "clock/clock.hpp"
#include "queue/types.hpp"
#include "settings/sync/sync.hpp"
#include "transcribe/coreml/engine.hpp"
#include "transcribe/engine/speech_engine.hpp"
#include "transcribe/found/finder.hpp"
#include "transcribe/found/records.hpp"
#include "transcribe/found/verify.hpp"
#include "transcribe/gate/gate.hpp"
#include "transcribe/hub/problem.hpp"
#include "transcribe/jobs/journal.hpp"
#include "transcribe/meeting_lookup.hpp"
#include "transcribe/model/catalogue.hpp"
#include "transcribe/model/download.hpp"
#include "transcribe/state/stored.hpp"
#include "transcribe/track/track.hpp"

namespace movrel_desktop_lib::transcribe {

using api::types::Language;

struct PhaseIdle {};
struct PhaseDownloading {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};
struct PhaseTesting {};
using Phase = std::variant<PhaseIdle, PhaseDownloading, PhaseTesting>;

struct Workspace {
  bool on = false;
  std::vector<Language> expected;
};

// The hub's changing state; every field under the hub lock.
struct Inner {
  std::optional<double> progress;
  Phase phase;
  Stored stored;
  std::uint64_t stored_generation = 0;  // bumped by every copy that is saved
  std::optional<ChosenModel> problem_model;
  std::optional<found::Checking> checking;
  std::optional<Workspace> workspace;
  SearchState search;
  SearchState search_before;  // what a search that cannot start goes back to
  std::set<std::string, std::less<>> recording;
  std::map<std::string, std::uint32_t, std::less<>> failures;
  std::map<std::string, std::pair<std::uint64_t, std::uint32_t>, std::less<>> backoff;  // not before, attempts
  std::set<std::string, std::less<>> announced;
  model::Cancel download_cancel;
  std::shared_ptr<engine::SpeechEngine> engine;
  std::uint64_t engine_made_ms = 0;
  std::uint64_t download_notice_ms = 0;
  std::uint64_t retry_at_ms = 0;
  std::uint64_t search_notice_ms = 0;
  std::shared_ptr<engine::SpeechEngine> english_engine;
  std::uint32_t failed_loads = 0;
  bool quitting = false;
  bool search_wider = false;
  bool search_stop = false;
  bool english_checking = false;
  bool download_given_up = false;
  std::uint8_t consent = found::kKeepOut;
  std::optional<Problem> problem;
};

// What `verify_found` and `verify_english` answer about a route's found model.
enum class Verified : std::uint8_t {
  Usable = 0,     // there and unchanged, or no model to check
  Dropped = 1,    // a problem was recorded and the model left its route
  Refused = 2,    // the system refused access (the model stays), or the re-check was stopped
  Protected = 3,  // in a protected place the access mode does not open
};

class Transcriber;

// The checks made of a found model before its engine is made.
class ModelChecks {
 public:
  virtual ~ModelChecks() = default;
  virtual Verified verify_found(Transcriber& hub) = 0;
  virtual Verified verify_english(Transcriber& hub) = 0;
};

using SampleFn = std::function<std::expected<std::vector<float>, std::string>()>;
using SpeakFn = std::function<std::expected<std::vector<float>, std::string>(std::string_view, Language)>;
using FreeDiskFn = std::function<std::optional<std::uint64_t>(const std::filesystem::path&)>;

struct Deps {
  std::filesystem::path folder;  // the transcription folder
  std::string download_url;
  std::shared_ptr<found::Finder> finder;
  gate::Facts gate;
  std::shared_ptr<clock::Clock> clock;
  coreml::ModelFileFactory file_engines;
  SampleFn sample;
  model::DownloadRecord model = model::kDownload;
  std::shared_ptr<api::DeviceApi> api;
  // Held weakly: the upload queue holds the hub as its observer, and a strong handle back would
  // keep both alive for good. With the queue gone, nothing about a meeting is known.
  std::shared_ptr<MeetingLookup> lookup;
  FreeDiskFn free_disk;
  SpeakFn speak;
  std::optional<coreml::CoreMlFactory> coreml;
  engine::DeviceKind device_kind = engine::DeviceKind::MacMetal;
  // Stands in for the found-model checks (tests); none runs the real ones.
  std::shared_ptr<ModelChecks> checks;
  // The journal's file work (tests); none is the real files.
  std::shared_ptr<jobs::JournalFiles> journal_files;
};

// The model the main route uses now.
struct InUse {
  std::filesystem::path path;
  std::string name;
  std::string sha256;
  std::optional<ChosenModel> found;
};

// What the delivery does after the service answered a transcript with an error.
enum class SendVerdict : std::uint8_t {
  Later,    // put the job off and send none of its tracks in this pass
  Sent,     // count the track as sent
  Refused,  // the service takes no transcript of this computer: withdraw the job
  Gone,     // the meeting no longer exists for the service: remove the job
};

// What the settings window shows, built whole on every call (compact JSON, keys in a fixed order).
struct ProcessingView {
  base::json::Value value;
  // The compact JSON text a command answers and the "processing" event carries.
  std::string body() const { return base::json::dump(value); }
};

// An engine for a route, or none and whether the worker should wait before its next pass.
struct EngineOutcome {
  std::shared_ptr<engine::SpeechEngine> engine;
  bool wait = false;
};

class Transcriber final : public queue::QueueObserver, public std::enable_shared_from_this<Transcriber> {
 public:
  static std::shared_ptr<Transcriber> make(Deps deps);
  ~Transcriber() override;
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // ---- lifecycle and notices ----
  void quit();
  void changed();
  void set_on_change(std::function<void()> callback);
  void connect_updates(std::function<bool()> installing);
  std::optional<gate::Unable> unable(const std::vector<speed::SpeedResult>& speeds) const;
  // Whether a new recording can be transcribed here now; `in` is the locked state.
  bool ready(const Inner& in) const;
  // The stop test of every engine operation: quitting, a meeting recording, or no model at all.
  bool stop_work();
  // Puts a job's delivery off: 30 s, 60 s, 120 s, 300 s, 600 s, then 900 s.
  void later(std::string_view local_id, std::uint64_t now_ms);

  // ---- the upload queue's observer ----
  void meeting_added(const queue::LocalMeeting& meeting) override;
  void piece_added(const std::string& local_id, const pieces::ClosedPiece& piece) override;
  void finishing(const std::string& local_id, queue::FinishRequest& finish) override;
  void discarded(const std::string& local_id) override;
  void dropped(const std::string& local_id) override;

  // ---- workspace settings ----
  void install_settings(bool on, std::vector<Language> languages);
  void forget_settings();

  // ---- model selection (answers are the commands' codes) ----
  std::expected<bool, std::string> choose(Choice choice);
  std::optional<std::string> pick_english(std::optional<std::filesystem::path> path);
  std::optional<std::string> use_found_model(const std::filesystem::path& path);
  std::expected<void, model::StoreError> remove_model();
  InUse in_use(const Inner& in) const;
  bool ready_large(const Inner& in) const;
  bool download_needed(const Inner& in) const;
  bool download_owed();
  void test_if_owed();
  void settle_found(std::uint8_t access);
  void found_outcome(std::optional<Problem> outcome);
  void forget_found(Inner& in, std::optional<Problem> problem);
  void forget_english(Inner& in);

  // ---- the catalogue download (blocking; run it off the task runtime's threads) ----
  void download_model(model::HttpGet& client);

  // ---- transcript delivery (blocking; one pass at a time) ----
  void send_due();
  void send_withdrawal(const jobs::Job& job, const std::optional<std::string>& server_id, bool known,
                       std::uint64_t now);
  static SendVerdict after_send_error(const api::errors::ApiError& error);

  // ---- the worker thread "transcribe": one piece of work per pass ----
  // Returns when the hub is quitting.
  static void run_worker(const std::shared_ptr<Transcriber>& hub);
  // Answers whether the thread should wait before the next pass.
  bool work_once();
  bool pass_failed(const std::string& local_id, pieces::Track track, bool english_route,
                   const track::TrackError& error);
  // Times the main route's model on the speech sample (and checks its words for a Core ML model).
  void run_speed_test();

  // ---- what the settings window shows ----
  ProcessingView view();

  // ---- the search for other applications' models ----
  // Answers whether the caller must now run `run_look` on a thread of its own.
  bool begin_look(bool everywhere);
  void run_look(bool everywhere);
  // The search thread could not be started: the search state goes back to what it was.
  void look_not_started();
  void cancel_search();
  void cancel_download();

  // ---- engines of the two routes ----
  std::expected<std::shared_ptr<engine::SpeechEngine>, engine::EngineError> engine();
  std::expected<std::shared_ptr<engine::SpeechEngine>, engine::EngineError> english_engine();
  EngineOutcome engine_of(bool english_route);
  bool english_reachable();
  void english_will_not_load(std::string_view why);
  Verified verify_found();
  Verified verify_english();

  // ---- for the worker, the view and tests ----
  // A copy of the locked state.
  template <class F>
  auto with_inner(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(inner_);
  }
  Stored stored() {
    std::lock_guard lock(mu_);
    return inner_.stored;
  }
  jobs::Journal& journal() { return journal_; }
  const std::filesystem::path& folder() const { return folder_; }
  const model::ModelStore& models() const { return models_; }
  std::atomic<bool>& checking_now() { return checking_now_; }
  std::condition_variable& wake() { return wake_; }
  std::mutex& lock() { return mu_; }
  // Saves the copy of the stored state that `snapshot` took under the hub lock.
  void save_stored(const Stored& copy, std::uint64_t generation);
  // Under the hub lock: a copy of the stored state and its save generation.
  std::pair<Stored, std::uint64_t> snapshot(Inner& in);

 private:
  // The hub as the found-model checks see it.
  class HubView final : public found::VerifyHub {
   public:
    explicit HubView(Transcriber& hub) : hub_(hub) {}
    Taken found() override;
    Taken english() override;
    bool stopping() override;
    void set_checking(std::optional<found::Checking> checking) override;
    void found_rehashed(const found::fs::Path& path, std::uint64_t modified_ms) override;
    void found_outcome(std::optional<found::FileProblem> problem) override;
    void english_usable(const found::ChosenFile& model) override;
    void english_problem(found::FileProblem problem, const found::ChosenFile& model) override;

   private:
    Transcriber& hub_;
  };

  explicit Transcriber(Deps deps);
  found::VerifyDeps verify_deps();
  void send_pass();
  void send_tracks(const jobs::Job& job, const std::string& server_id, const std::vector<pieces::Track>& due,
                   std::uint64_t now);
  bool able_by_facts() const;
  bool current_passed(const Inner& in, std::string_view digest) const;
  bool catalogue_blocks(const Inner& in) const;
  std::optional<std::uint64_t> free_for_models() const;
  void notify_all() { wake_.notify_all(); }
  void advance_backoff(Inner& in);
  void save_locked_copy(std::unique_lock<std::mutex>& lock);
  bool update_installing();
  bool english_check_applies();
  bool english_check();
  bool release_idle();
  void save_work(const std::string& local_id, pieces::Track track, const jobs::TrackWork& work);
  std::expected<speed::SpeedResult, engine::EngineError> time_model(const std::string& digest,
                                                                    const std::optional<ChosenModel>& at_start);
  bool search_stopping();

  // Fixed at construction; read without a lock.
  const std::filesystem::path folder_;
  const std::shared_ptr<clock::Clock> clock_;
  const coreml::ModelFileFactory file_engines_;
  const SampleFn sample_;
  const model::ModelStore models_;
  const std::string download_url_;
  const std::shared_ptr<api::DeviceApi> api_;
  const std::weak_ptr<MeetingLookup> lookup_;
  const FreeDiskFn free_disk_;
  const std::shared_ptr<found::Finder> finder_;
  jobs::Journal journal_;
  StateFile state_file_;
  const std::optional<coreml::CoreMlFactory> coreml_;
  const SpeakFn speak_;
  const gate::Facts gate_;
  const engine::DeviceKind device_kind_;
  const std::shared_ptr<ModelChecks> checks_;

  std::mutex mu_;  // the hub lock
  Inner inner_;    // guarded by mu_
  std::condition_variable wake_;
  std::mutex on_change_m_;
  std::function<void()> on_change_;  // guarded by on_change_m_
  std::mutex update_gate_m_;
  std::function<bool()> update_gate_;  // guarded by update_gate_m_
  std::mutex cache_m_;  // the digest-cache lock
  std::atomic<bool> checking_now_{false};
};

// The settings sync's sink when a hub exists: the recording runtime first, then the hub.
class SettingsTee final : public settings::sync::SettingsSink {
 public:
  SettingsTee(std::shared_ptr<settings::sync::SettingsSink> runtime, std::shared_ptr<Transcriber> hub)
      : runtime_(std::move(runtime)), hub_(std::move(hub)) {}
  void install(const settings::sync::Installed& settings) override;
  void set_paused_until(std::optional<settings::sync::DateTime> until) override;
  void forget() override;

 private:
  std::shared_ptr<settings::sync::SettingsSink> runtime_;
  std::shared_ptr<Transcriber> hub_;
};

}  // namespace movrel_desktop_lib::transcribe
