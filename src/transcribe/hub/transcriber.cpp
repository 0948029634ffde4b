// The hub's construction with its start-up repairs, quitting, notices and the small rules the
// other parts ask under the hub lock.
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

#include <algorithm>

#include "base/log.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {


// Records that the test under `digest` never ended, by the rules of `speed::record`.
void record_could_not_run(Stored& s, std::string_view digest) {
  speed::record(s.speeds, speed::SpeedResult::could_not_run_for(std::string(digest)));
}

struct Repaired {
  Stored stored;
  std::optional<ChosenModel> problem_model;
  std::optional<Problem> problem;
  bool save = false;
};

// The start-up repairs of the stored record, in their fixed order.
Repaired repair(Stored s, const model::ModelStore& models) {
  Repaired r;
  const std::string catalogue(models.model().sha256);
  if (s.speed) {  // a single result kept by an earlier version
    speed::SpeedResult legacy = std::move(*s.speed);
    s.speed.reset();
    r.save = true;
    speed::upgrade(legacy, catalogue);
    if (!speed::current(s.speeds, legacy.model_sha256)) s.speeds.push_back(std::move(legacy));
  }
  if (s.testing) s.testing = speed::upgrade_mark(*s.testing, catalogue);

  if (s.found && s.found->format == found::classify::Format::WhisperCpp) {
    const auto row = std::ranges::find_if(model::kCatalogue, [&](const model::CatalogueRow& c) {
      return !c.turbo && c.bytes == s.found->bytes && speed::same_digest(c.sha256, s.found->sha256);
    });
    if (row != model::kCatalogue.end()) {
      s.found->name = std::string(row->name);
      s.found->variant = std::string(row->variant);
    } else {
      base::log::warn(kLog, "the model in use is not one of the official files any more: it is not used");
      r.problem_model = std::move(s.found);
      s.found.reset();
      r.problem = Problem::FoundChanged;
      if (!s.english) s.choice = Choice::Server;
      r.save = true;
    }
  }

  const bool helper_test = s.testing && s.testing->starts_with(speed::kCoreMlEngine);
  const std::string in_use = s.found ? s.found->sha256 : catalogue;
  if (s.testing && !helper_test && *s.testing == speed::mark_for(in_use) && !speed::current(s.speeds, in_use)) {
    base::log::warn(kLog, "the last speed test never ended: it is recorded as failed and not run again");
    record_could_not_run(s, in_use);
    if (!s.english) s.choice = Choice::Server;
    if (s.found) {
      r.problem_model = std::move(s.found);
      s.found.reset();
    } else {
      (void)models.remove();
    }
    r.problem = Problem::FoundFailed;
    r.save = true;
  }
  if (s.testing && !helper_test && s.english && *s.testing == speed::mark_for(s.english->sha256) &&
      !speed::current(s.speeds, s.english->sha256)) {
    base::log::warn(kLog, "the English model's check never ended: it is recorded as failed and not run again");
    record_could_not_run(s, s.english->sha256);
    r.problem_model = std::move(s.english);
    s.english.reset();
    r.problem = Problem::FoundFailed;
    r.save = true;
  }
  if (s.testing) {
    s.testing.reset();
    r.save = true;
  }
  if (s.choice == Choice::Device && !s.found && !models.present()) {
    if (!s.english) s.choice = Choice::Server;
    r.save = true;
    models.remove_partial();
  }
  r.stored = std::move(s);
  return r;
}

}  // namespace

Transcriber::Transcriber(Deps deps)
    : folder_(std::move(deps.folder)),
      clock_(std::move(deps.clock)),
      file_engines_(std::move(deps.file_engines)),
      sample_(std::move(deps.sample)),
      models_(folder_ / "models", deps.model),
      download_url_(std::move(deps.download_url)),
      api_(std::move(deps.api)),
      lookup_(std::move(deps.lookup)),
      free_disk_(std::move(deps.free_disk)),
      finder_(std::move(deps.finder)),
      journal_(folder_ / "jobs",
               deps.journal_files ? std::move(deps.journal_files) : std::make_shared<jobs::RealJournalFiles>()),
      state_file_(folder_),
      coreml_(std::move(deps.coreml)),
      speak_(std::move(deps.speak)),
      gate_(deps.gate),
      device_kind_(deps.device_kind),
      checks_(std::move(deps.checks)) {}

Transcriber::~Transcriber() = default;

std::shared_ptr<Transcriber> Transcriber::make(Deps deps) {
  std::shared_ptr<Transcriber> hub(new Transcriber(std::move(deps)));
  Repaired r = repair(hub->state_file_.load(), hub->models_);
  coreml::sweep(hub->folder_ / "coreml");
  std::vector<std::string> recording;
  if (const auto lookup = hub->lookup_.lock()) recording = lookup->recording();
  {
    std::lock_guard lock(hub->mu_);
    Inner& in = hub->inner_;
    in.stored = std::move(r.stored);
    in.problem_model = std::move(r.problem_model);
    in.problem = r.problem;
    in.recording.insert(recording.begin(), recording.end());
  }
  if (r.save) {
    std::unique_lock lock(hub->mu_);
    hub->save_locked_copy(lock);
  }
  hub->test_if_owed();
  return hub;
}

std::pair<Stored, std::uint64_t> Transcriber::snapshot(Inner& in) {
  return {in.stored, ++in.stored_generation};
}

void Transcriber::save_stored(const Stored& copy, std::uint64_t generation) { state_file_.save(copy, generation); }

void Transcriber::save_locked_copy(std::unique_lock<std::mutex>& lock) {
  auto [copy, generation] = snapshot(inner_);
  lock.unlock();
  save_stored(copy, generation);
}

void Transcriber::quit() {
  std::shared_ptr<engine::SpeechEngine> main, english;
  {
    std::lock_guard lock(mu_);
    main = inner_.engine;
    english = inner_.english_engine;
  }
  for (const auto& e : {main, english}) {
    if (e) e->end();
  }
  {
    std::unique_lock lock(mu_);
    inner_.quitting = true;
    // A test cut short by quitting is not a test that never ended.
    if (inner_.stored.testing) {
      inner_.stored.testing.reset();
      save_locked_copy(lock);
    }
  }
  {
    std::lock_guard lock(mu_);
    if (inner_.download_cancel) inner_.download_cancel->store(true);
  }
  notify_all();
}

void Transcriber::changed() {
  std::function<void()> callback;
  {
    std::lock_guard lock(on_change_m_);
    callback = on_change_;
  }
  if (callback) callback();
}

void Transcriber::set_on_change(std::function<void()> callback) {
  std::lock_guard lock(on_change_m_);
  on_change_ = std::move(callback);
}

void Transcriber::connect_updates(std::function<bool()> installing) {
  std::lock_guard lock(update_gate_m_);
  update_gate_ = std::move(installing);
}

std::optional<gate::Unable> Transcriber::unable(const std::vector<speed::SpeedResult>& speeds) const {
  return gate::unable(gate_, speeds, models_.model().sha256);
}

bool Transcriber::able_by_facts() const { return !gate::unable_by_facts(gate_); }

bool Transcriber::current_passed(const Inner& in, std::string_view digest) const {
  const auto r = speed::current(in.stored.speeds, digest);
  return r && r->passed;
}

bool Transcriber::catalogue_blocks(const Inner& in) const {
  const auto r = speed::current(in.stored.speeds, models_.model().sha256);
  return r && (r->could_not_run || !r->passed);
}

bool Transcriber::ready(const Inner& in) const {
  if (ready_large(in)) return true;
  return able_by_facts() && !catalogue_blocks(in) && coreml_.has_value() && in.stored.english &&
         current_passed(in, in.stored.english->sha256);
}

bool Transcriber::stop_work() {
  {
    std::lock_guard lock(mu_);
    if (inner_.quitting || !inner_.recording.empty()) return true;
    if (inner_.stored.choice != Choice::Server || inner_.stored.found || inner_.stored.english) return false;
  }
  // Looked at outside the lock: it is file work.
  return !models_.present();
}

void Transcriber::later(std::string_view local_id, std::uint64_t now_ms) {
  static constexpr std::uint64_t kDelays[] = {30'000, 60'000, 120'000, 300'000, 600'000, 900'000};
  std::lock_guard lock(mu_);
  auto it = inner_.backoff.find(local_id);
  const std::uint32_t attempts = it == inner_.backoff.end() ? 0 : it->second.second;
  const std::uint64_t delay = kDelays[std::min<std::size_t>(attempts, std::size(kDelays) - 1)];
  inner_.backoff.insert_or_assign(std::string(local_id), std::pair{now_ms + delay, attempts + 1});
}

void Transcriber::advance_backoff(Inner& in) {
  const std::uint64_t delay = in.failed_loads == 0 ? 60'000 : 300'000;
  ++in.failed_loads;
  in.retry_at_ms = clock_->mono_ms() + delay;
}

std::optional<std::uint64_t> Transcriber::free_for_models() const {
  if (!free_disk_) return std::nullopt;
  for (const auto& p : {models_.folder(), folder_, folder_.parent_path()}) {
    if (auto free = free_disk_(p)) return free;
  }
  return std::nullopt;
}

void SettingsTee::install(const settings::sync::Installed& settings) {
  runtime_->install(settings);
  hub_->install_settings(settings.device_transcription, settings.expected_languages);
}

void SettingsTee::set_paused_until(std::optional<settings::sync::DateTime> until) {
  runtime_->set_paused_until(until);
}

void SettingsTee::forget() {
  runtime_->forget();
  hub_->forget_settings();
}

}  // namespace movrel_desktop_lib::transcribe
