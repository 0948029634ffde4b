// The worker thread "transcribe" and its pass: an owed speed test, the English model's check,
// giving up jobs this computer can no longer serve, or one track of the oldest queued job. A pass
// does one piece of work so that a recording, a new choice or quitting is noticed between them;
// inside a piece the stop test ends engine work at its next question.
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "platform/qos/qos.hpp"
#include "transcribe/check/check.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

constexpr std::uint64_t kEngineIdleMs = 120'000;
constexpr auto kIdleWait = std::chrono::seconds(5);
constexpr std::uint32_t kFailedPassesPerTrack = 3;
constexpr std::uint32_t kLoadFailuresThatStop = 2;

using engine::EngineError;
using jobs::TrackStatus;
using namespace std::string_literals;

bool phase_idle(const Inner& in) { return std::holds_alternative<PhaseIdle>(in.phase); }

// Clears the flag on every way out of a model test, so an update install is never held for good.
class CheckingNow {
 public:
  explicit CheckingNow(std::atomic<bool>& flag) : flag_(flag) { flag_.exchange(true); }
  ~CheckingNow() { flag_.store(false); }
  CheckingNow(const CheckingNow&) = delete;
  CheckingNow& operator=(const CheckingNow&) = delete;

 private:
  std::atomic<bool>& flag_;
};

std::string shown(const std::optional<Language>& language) {
  return language ? fmt::format("Some({})", api::types::log_name(*language)) : "None"s;
}

bool has_pending(const jobs::Job& job) {
  return std::ranges::any_of(job.tracks, [&](pieces::Track t) { return job.work_of(t).status == TrackStatus::Pending; });
}

}  // namespace

void Transcriber::run_worker(const std::shared_ptr<Transcriber>& hub) {
  // Transcription may take the processor for minutes: recording and uploads come first.
  (void)platform::qos::utility_self();
  while (true) {
    {
      std::lock_guard lock(hub->mu_);
      if (hub->inner_.quitting) return;
    }
    bool wait = true;
    // The thread's boundary: a pass that fails is logged and the thread goes on after a rest.
    try {
      wait = hub->work_once();
    } catch (const std::exception& e) {
      base::log::error(kLog, "a transcription pass failed: {}", e.what());
    } catch (...) {
      base::log::error(kLog, "a transcription pass failed: an unknown failure");
    }
    if (!wait) continue;
    std::unique_lock lock(hub->mu_);
    if (hub->inner_.quitting) return;
    hub->wake_.wait_for(lock, kIdleWait);
  }
}

bool Transcriber::update_installing() {
  std::function<bool()> gate;
  {
    std::lock_guard lock(update_gate_m_);
    gate = update_gate_;
  }
  return gate && gate();
}

void Transcriber::save_work(const std::string& local_id, pieces::Track track, const jobs::TrackWork& work) {
  std::lock_guard guard(journal_.lock());
  auto job = journal_.load(local_id);
  if (!job) return;
  job->set_work(track, work);
  if (auto saved = journal_.save_unlocked(*job); !saved) {
    base::log::warn(kJobsLog, "the transcription journal could not be written: {}", saved.error().message());
  }
}

bool Transcriber::work_once() {
  const bool catalogue_present = models_.present();

  // A. The speed test owed by the model in use.
  bool testing = false;
  bool recording = false;
  {
    std::lock_guard lock(mu_);
    testing = std::holds_alternative<PhaseTesting>(inner_.phase);
    recording = !inner_.recording.empty();
  }
  if (testing) {
    if (recording) return true;
    {
      std::unique_lock lock(mu_);
      if ((!inner_.stored.found && !catalogue_present) || speed::current(inner_.stored.speeds, in_use(inner_).sha256)) {
        inner_.phase = PhaseIdle{};
        lock.unlock();
        changed();
        return false;
      }
    }
    CheckingNow checking(checking_now_);
    if (update_installing()) return true;
    const Verified verified = verify_found();
    if (verified == Verified::Usable) {
      run_speed_test();
      return false;
    }
    {
      std::lock_guard lock(mu_);
      inner_.phase = PhaseIdle{};
    }
    changed();
    return verified != Verified::Dropped;
  }

  // B. The English model's check.
  if (!recording && english_check_applies()) return english_check();

  // C. Giving up what this computer can no longer serve.
  bool give_up = false;
  {
    std::lock_guard lock(mu_);
    const Inner& in = inner_;
    give_up = !able_by_facts() || catalogue_blocks(in) || in.failed_loads > kLoadFailuresThatStop ||
              (!in.stored.found && !catalogue_present && !in.stored.english && phase_idle(in));
  }
  if (give_up) {
    bool withdrew = false;
    for (const jobs::Job& job : journal_.all()) {
      if (job.state != jobs::JobState::Queued || !has_pending(job)) continue;
      journal_.withdraw(job.local_id);
      withdrew = true;
    }
    if (withdrew) changed();
  }

  // D. Readiness.
  std::vector<Language> expected{Language::Ar, Language::En};
  bool go = false;
  {
    std::lock_guard lock(mu_);
    const Inner& in = inner_;
    if (in.workspace) expected = in.workspace->expected;
    const std::uint64_t now = clock_->mono_ms();
    go = ready(in) && in.recording.empty() && !give_up && now >= in.retry_at_ms && !in.quitting;
  }
  if (!go) return release_idle();

  // E. The oldest queued job's first pending track.
  std::optional<jobs::Job> chosen;
  pieces::Track track = pieces::Track::Mic;
  const auto lookup = lookup_.lock();
  for (jobs::Job& job : journal_.all()) {
    if (job.state != jobs::JobState::Queued) continue;
    // A failed read of the queue's journal says nothing about the meeting: the job stays.
    if (lookup && lookup->known(job.local_id) == false) {
      (void)journal_.remove(job.local_id);
      continue;
    }
    const auto t = std::ranges::find_if(job.tracks, [&](pieces::Track x) {
      return job.work_of(x).status == TrackStatus::Pending;
    });
    if (t == job.tracks.end()) continue;
    track = *t;
    chosen = std::move(job);
    break;
  }
  if (!chosen) return release_idle();
  jobs::Job& job = *chosen;
  const std::string id = job.local_id;
  if (job.expected_languages.empty()) job.expected_languages = expected;
  jobs::TrackWork work = job.work_of(track);

  // F. What the routes can do now.
  bool main_ready = false;
  bool english_tested = false;
  bool english_detects = false;
  {
    std::lock_guard lock(mu_);
    const Inner& in = inner_;
    main_ready = ready_large(in);
    english_tested = able_by_facts() && !catalogue_blocks(in) && coreml_.has_value() && in.stored.english &&
                     current_passed(in, in.stored.english->sha256);
    english_detects = in.stored.english && in.stored.english->format == found::classify::Format::Whisperkit;
  }

  const engine::StopTest stop = [this] { return stop_work(); };
  const track::SaveFn save = [this, id, track](const jobs::TrackWork& w) { save_work(id, track, w); };

  // G. The plan, made once per track.
  if (!work.planned) {
    std::optional<bool> detect_route;
    if (main_ready) {
      detect_route = false;
    } else if (english_detects && english_tested) {
      detect_route = true;
    }
    std::shared_ptr<engine::SpeechEngine> detector;
    if (detect_route) {
      EngineOutcome got = engine_of(*detect_route);
      if (!got.engine) return got.wait;
      detector = std::move(got.engine);
    }
    auto planned = track::plan_track(detector.get(), job, track, std::move(work), stop, save);
    if (!planned) return pass_failed(id, track, detect_route.value_or(false), planned.error());
    work = std::move(*planned);
  }

  // H. The route that transcribes the track.
  const jobs::Plan plan = *work.planned;
  std::optional<bool> english_route;
  if (plan.language == Language::En && !plan.arabic) {
    const bool english_usable = english_tested && std::ranges::find(plan.recovery, Language::Ar) == plan.recovery.end();
    if (!plan.speech) {
      english_route = !main_ready;
    } else if (english_usable) {
      english_route = true;
    } else if (main_ready) {
      english_route = false;
    }
  } else if (!plan.speech) {
    english_route = !main_ready;
  } else if (main_ready) {
    english_route = false;
  }
  if (!english_route) {
    base::log::info(kLog, "no model on this computer for this recording's language ({}): the server transcribes it",
                    shown(plan.language));
    journal_.withdraw(id);
    changed();
    return false;
  }

  // I. Transcribing.
  EngineOutcome got = engine_of(*english_route);
  if (!got.engine) return got.wait;
  work = track::continue_on(std::move(work), engine::engine_id(*got.engine));
  save(work);
  {
    std::lock_guard lock(mu_);
    inner_.progress = 0.0;
  }
  changed();
  const track::ProgressFn progress = [this](double fraction) {
    {
      std::lock_guard lock(mu_);
      inner_.progress = fraction;
    }
    changed();
  };
  auto done = track::transcribe_track(*got.engine, job, track, std::move(work), device_kind_, stop, save, progress);
  {
    std::lock_guard lock(mu_);
    inner_.progress.reset();
    inner_.engine_made_ms = clock_->mono_ms();
  }
  if (!done) return pass_failed(id, track, *english_route, done.error());
  if (auto body = journal_.save_body(id, track, done->body); body) {
    done->work.status = TrackStatus::Done;
    save_work(id, track, done->work);
  } else {
    base::log::warn(kLog, "the transcript could not be written: {}", body.error().message());
  }
  changed();
  return false;
}

bool Transcriber::release_idle() {
  const bool catalogue_present = models_.present();
  // Dropped after the lock: the last holder's release may end a helper process.
  std::shared_ptr<engine::SpeechEngine> main;
  std::shared_ptr<engine::SpeechEngine> english;
  {
    std::lock_guard lock(mu_);
    Inner& in = inner_;
    const std::uint64_t now = clock_->mono_ms();
    const std::uint64_t idle_ms = now > in.engine_made_ms ? now - in.engine_made_ms : 0;
    if (idle_ms >= kEngineIdleMs || (!in.stored.found && !catalogue_present)) main = std::move(in.engine);
    if (idle_ms >= kEngineIdleMs || !in.stored.english) english = std::move(in.english_engine);
  }
  return true;
}

bool Transcriber::english_check_applies() {
  {
    std::lock_guard lock(mu_);
    const Inner& in = inner_;
    if (in.stored.choice != Choice::Device || !able_by_facts() || !coreml_ || !in.recording.empty() ||
        in.quitting || !in.stored.english || speed::current(in.stored.speeds, in.stored.english->sha256)) {
      return false;
    }
  }
  return english_reachable();
}

bool Transcriber::english_check() {
  CheckingNow checking(checking_now_);
  if (update_installing()) return true;
  ChosenModel model;
  {
    std::unique_lock lock(mu_);
    if (!inner_.stored.english) return false;
    model = *inner_.stored.english;
    inner_.stored.testing = speed::mark_for(model.sha256);
    inner_.english_checking = true;
    save_locked_copy(lock);
  }
  changed();

  const bool interrupted = verify_english() != Verified::Usable;
  std::expected<speed::SpeedResult, EngineError> outcome = std::unexpected(EngineError::stopped());
  if (!interrupted) {
    outcome = [&]() -> std::expected<speed::SpeedResult, EngineError> {
      auto samples = sample_ ? sample_() : std::unexpected(std::string("the speed sample is not in the bundle"));
      if (!samples) return std::unexpected(EngineError::load(samples.error()));
      auto made = english_engine();
      if (!made) return std::unexpected(made.error());
      auto timed = speed::run_with_text(**made, model.sha256, *samples, *clock_, [this] { return stop_work(); });
      if (!timed) return std::unexpected(timed.error());
      const double share = check::share_right(check::kEnglishPassage, timed->heard);
      if (share < check::kEnglishRight) {
        base::log::warn(kLog, "the English model wrote the wrong words for the check's sample ({:.0f}% right)",
                        share * 100);
        timed->result.passed = false;
        timed->result.wrong_text = true;
      }
      return timed->result;
    }();
  }

  {
    std::unique_lock lock(mu_);
    Inner& in = inner_;
    in.stored.testing.reset();
    in.english_checking = false;
    const bool still = in.stored.english && in.stored.english->path == model.path &&
                       in.stored.english->sha256 == model.sha256;
    if (interrupted || in.quitting || (outcome && !in.recording.empty()) ||
        (!outcome && outcome.error().kind() == EngineError::Kind::Stopped)) {
      base::log::info(kLog, "the English model's check was interrupted: it runs again later");
    } else if (!outcome) {
      base::log::warn(kLog, "the English model could not run its check: {}", outcome.error().message());
      speed::record(in.stored.speeds, speed::SpeedResult::could_not_run_for(model.sha256));
      if (still) {
        in.problem = Problem::FoundFailed;
        in.problem_model = model;
        forget_english(in);
      }
    } else {
      base::log::info(kLog, "check of the English model: real-time factor {:.3f}, words right: {}, passed {}",
                      outcome->real_time_factor, !outcome->wrong_text, outcome->passed);
      speed::record(in.stored.speeds, *outcome);
      if (!outcome->passed && still) {
        in.problem = outcome->wrong_text ? Problem::FoundCheckFailed : Problem::FoundTooSlow;
        in.problem_model = model;
        forget_english(in);
      }
    }
    save_locked_copy(lock);
  }
  changed();
  return false;
}

bool Transcriber::pass_failed(const std::string& local_id, pieces::Track track, bool english_route,
                              const track::TrackError& error) {
  using Kind = track::TrackError::Kind;
  const auto no_progress = [this] {
    std::lock_guard lock(mu_);
    inner_.progress.reset();
  };
  switch (error.kind()) {
    case Kind::Stopped: break;
    case Kind::Timeline:
      base::log::warn(kLog, "a recording's audio could not be read for its transcription: {}", error.text());
      journal_.withdraw(local_id);
      break;
    case Kind::Pass: {
      base::log::warn(kLog, "the transcription of a track failed: {}", error.text());
      std::uint32_t failures = 0;
      {
        std::lock_guard lock(mu_);
        failures = ++inner_.failures[local_id + "/" + std::string(pieces::track_str(track))];
      }
      if (failures >= kFailedPassesPerTrack) journal_.withdraw(local_id);
      break;
    }
    case Kind::Load:
      if (english_route) {
        english_will_not_load(error.text());
        return false;
      }
      base::log::warn(kLog, "the speech model could not be loaded: {}", error.text());
      {
        std::lock_guard lock(mu_);
        inner_.progress.reset();
        inner_.engine.reset();
        inner_.problem = Problem::LoadFailed;
        advance_backoff(inner_);
      }
      changed();
      return true;
    case Kind::EnglishOnly: {
      base::log::info(kLog, "the English model heard {}: the track goes to large-v3, or to the server", error.text());
      std::lock_guard guard(journal_.lock());
      if (auto job = journal_.load(local_id)) {
        jobs::TrackWork work = job->work_of(track);
        if (work.planned) work.planned->arabic = true;
        work.segments.clear();
        work.done_sec = 0;
        job->set_work(track, std::move(work));
        if (auto saved = journal_.save_unlocked(*job); !saved) {
          base::log::warn(kJobsLog, "the transcription journal could not be written: {}", saved.error().message());
        }
      }
      break;
    }
  }
  no_progress();
  changed();
  return false;
}

}  // namespace movrel_desktop_lib::transcribe
