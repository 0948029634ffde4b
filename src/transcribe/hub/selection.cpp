// Model selection: the user's processing choice, picks of found models for the two routes, removal
// of the model in use, the re-check of a found model, and the questions asked about the routes.
#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

namespace classify = found::classify;

bool workspace_allows(const Inner& in) { return !in.workspace || in.workspace->on; }
bool idle(const Inner& in) { return std::holds_alternative<PhaseIdle>(in.phase); }
const found::Search* finished_search(const Inner& in) {
  const auto* done = std::get_if<SearchDone>(&in.search);
  return done ? &done->search : nullptr;
}

bool helper_provider(const found::FoundModel& m) {
  return m.provider == classify::Provider::Whisperkit || m.provider == classify::Provider::Fluidaudio;
}

// The result verdict of a model's current speed result: a code when it stands against the model.
std::optional<std::string> result_code(const Inner& in, std::string_view digest) {
  const auto r = speed::current(in.stored.speeds, digest);
  if (!r) return std::nullopt;
  if (r->could_not_run) return "could_not_run";
  if (!r->passed) return "too_slow";
  return std::nullopt;
}

int english_key(const found::FoundModel& m) {
  if (m.provider == classify::Provider::Whisperkit) return 0;
  if (m.provider == classify::Provider::Fluidaudio && base::text::ascii_lower(m.name).contains("0.6b-v2")) return 1;
  return 2;
}

int main_key(const found::FoundModel& m) {
  if (m.format != classify::Format::WhisperCpp) return 2;
  return m.catalogue && m.variant == "q5_0" ? 0 : 1;
}

template <class Key>
const found::FoundModel* smallest(const std::vector<const found::FoundModel*>& candidates, classify::Serves serves,
                                  Key key) {
  const found::FoundModel* best = nullptr;
  for (const auto* m : candidates) {
    if (m->serves != serves) continue;
    if (best == nullptr || key(*m) < key(*best)) best = m;
  }
  return best;
}

}  // namespace

bool Transcriber::download_needed(const Inner& in) const {
  if (in.stored.found || models_.present()) return false;
  const bool english_only_workspace =
      in.workspace && !in.workspace->expected.empty() &&
      std::ranges::find(in.workspace->expected, Language::Ar) == in.workspace->expected.end();
  return !(english_only_workspace && in.stored.english && in.stored.english->format == classify::Format::Whisperkit);
}

InUse Transcriber::in_use(const Inner& in) const {
  if (in.stored.found) return {in.stored.found->path, in.stored.found->name, in.stored.found->sha256, in.stored.found};
  return {models_.model_path(), std::string(models_.model().name), std::string(models_.model().sha256), std::nullopt};
}

bool Transcriber::ready_large(const Inner& in) const {
  return able_by_facts() && !catalogue_blocks(in) && idle(in) && (in.stored.found || models_.present()) &&
         current_passed(in, in_use(in).sha256);
}

std::expected<bool, std::string> Transcriber::choose(Choice choice) {
  settle_found(found::kKeepOut);
  std::unique_lock lock(mu_);
  if (choice == Choice::Device) {
    inner_.consent = 1;
    if (unable(inner_.stored.speeds)) return std::unexpected("unable");
    if (!workspace_allows(inner_)) return std::unexpected("workspace_off");
  }
  Inner& in = inner_;
  in.stored.choice = choice;
  in.problem.reset();
  const std::optional<ChosenModel> set_aside = std::exchange(in.problem_model, std::nullopt);
  in.failed_loads = 0;
  in.retry_at_ms = 0;
  if (choice == Choice::Device) {
    if (const found::Search* search = finished_search(in)) {
      std::vector<const found::FoundModel*> candidates;
      for (const auto& m : search->models) {
        if (m.reason || !m.serves) continue;
        if (m.format == classify::Format::WhisperCpp ? !m.catalogue : !m.sha256) continue;
        if (m.sha256 && result_code(in, *m.sha256)) continue;
        if (set_aside && found::fs::same_path(m.path, set_aside->path)) continue;
        if (helper_provider(m) && !coreml_) continue;
        candidates.push_back(&m);
      }
      const found::FoundModel* english = nullptr;
      const found::FoundModel* main = nullptr;
      if (!in.stored.english && !in.stored.english_large) {
        english = smallest(candidates, classify::Serves::English, english_key);
      }
      // The catalogue file is looked at with the lock held only while choosing, a user's command.
      if (!in.stored.found && !models_.present()) {
        main = smallest(candidates, classify::Serves::ArabicAndEnglish, main_key);
      }
      if (english) {
        if (auto record = ChosenModel::of(*english)) {
          base::log::info(kLog, "English calls will use {} (found on this computer)", record->model);
          in.stored.english = std::move(record);
          in.english_engine.reset();
        }
      }
      if (main) {
        if (auto record = ChosenModel::of(*main)) {
          base::log::info(kLog, "Arabic calls will use {} (found on this computer)", record->model);
          in.stored.found = std::move(record);
          in.engine.reset();
        }
      }
    }
    in.download_given_up = false;
  }
  save_locked_copy(lock);
  bool answer = false;
  {
    std::lock_guard again(mu_);
    if (choice == Choice::Device) {
      answer = idle(inner_) && download_needed(inner_);
    } else if (inner_.download_cancel) {
      inner_.download_cancel->store(true);
    }
  }
  test_if_owed();
  changed();
  notify_all();
  return answer;
}

std::optional<std::string> Transcriber::pick_english(std::optional<std::filesystem::path> path) {
  std::unique_lock lock(mu_);
  Inner& in = inner_;
  if (unable(in.stored.speeds)) return "unable";
  if (!workspace_allows(in)) return "workspace_off";
  if (!path) {
    in.stored.english.reset();
    in.english_engine.reset();
    in.stored.english_large = true;
  } else {
    const found::Search* search = finished_search(in);
    if (!coreml_ || search == nullptr) return "not_found";
    const auto it = std::ranges::find_if(search->models, [&](const found::FoundModel& m) {
      return m.path == *path && helper_provider(m);
    });
    if (it == search->models.end()) return "not_found";
    auto record = ChosenModel::of(*it);
    if (!record) return "not_found";
    if (auto code = result_code(in, record->sha256)) return code;
    in.consent = 1;
    forget_english(in);
    in.stored.english = std::move(record);
    in.stored.english_large = false;
  }
  if (in.problem_model && in.problem && *in.problem != Problem::FoundNotAllowed) {
    in.problem_model.reset();
    in.problem.reset();
  }
  save_locked_copy(lock);
  changed();
  notify_all();
  return std::nullopt;
}

std::optional<std::string> Transcriber::use_found_model(const std::filesystem::path& path) {
  settle_found(found::kKeepOut);
  std::unique_lock lock(mu_);
  Inner& in = inner_;
  if (unable(in.stored.speeds)) return "unable";
  if (!workspace_allows(in)) return "workspace_off";
  if (!idle(in)) return "busy";
  const found::Search* search = finished_search(in);
  if (search == nullptr) return "not_found";
  const auto it = std::ranges::find_if(search->models, [&](const found::FoundModel& m) {
    if (m.path != path || m.reason || !m.serves) return false;
    return m.format == classify::Format::WhisperCpp ? m.catalogue.has_value() : m.sha256.has_value();
  });
  if (it == search->models.end()) return "not_found";
  if (it->serves == classify::Serves::English) {
    lock.unlock();
    return pick_english(path);
  }
  if (helper_provider(*it) && !coreml_) return "not_found";
  auto record = ChosenModel::of(*it);
  if (!record) return "not_found";
  if (auto code = result_code(in, record->sha256)) return code;
  in.stored.found = std::move(record);
  in.stored.choice = Choice::Device;
  in.consent = 1;
  in.problem.reset();
  in.problem_model.reset();
  in.engine.reset();
  in.failed_loads = 0;
  in.retry_at_ms = 0;
  save_locked_copy(lock);
  test_if_owed();
  changed();
  notify_all();
  return std::nullopt;
}

std::expected<void, model::StoreError> Transcriber::remove_model() {
  bool had_found = false;
  {
    std::unique_lock lock(mu_);
    if (inner_.download_cancel) inner_.download_cancel->store(true);
    had_found = inner_.stored.found.has_value();
    inner_.stored.found.reset();
    if (had_found) inner_.problem_model.reset();
    inner_.engine.reset();
    inner_.stored.choice = Choice::Server;
    save_locked_copy(lock);
  }
  std::expected<void, model::StoreError> removed;
  // A found model's file belongs to another application and is never deleted.
  if (!had_found) {
    if (auto r = models_.remove(); !r) removed = std::unexpected(r.error());
  }
  for (const jobs::Job& job : journal_.all()) {
    bool withdraw = job.state == jobs::JobState::Collecting;
    if (job.state == jobs::JobState::Queued) {
      withdraw = std::ranges::any_of(job.tracks, [&](pieces::Track t) {
        return job.work_of(t).status == jobs::TrackStatus::Pending;
      });
    }
    if (withdraw) journal_.withdraw(job.local_id);
  }
  changed();
  notify_all();
  return removed;
}

bool Transcriber::download_owed() {
  std::lock_guard lock(mu_);
  const Inner& in = inner_;
  return in.stored.choice == Choice::Device && in.workspace && in.workspace->on && !in.download_given_up &&
         !in.quitting && idle(in) && (!in.problem || about_found_model(*in.problem)) &&
         !unable(in.stored.speeds) && in.stored.english && download_needed(in);
}

void Transcriber::test_if_owed() {
  auto owed = [this](const Inner& in) {
    return in.stored.choice == Choice::Device && able_by_facts() && idle(in) &&
           (in.stored.found || models_.present()) && !speed::current(in.stored.speeds, in_use(in).sha256);
  };
  std::optional<std::filesystem::path> found_path;
  std::uint8_t access = found::kKeepOut;
  {
    std::lock_guard lock(mu_);
    if (!owed(inner_)) return;
    if (inner_.stored.found) found_path = inner_.stored.found->path;
    access = inner_.consent;
  }
  if (found_path && !(finder_ && found::access::resolve(*finder_, *found_path, access))) return;
  {
    std::lock_guard lock(mu_);
    if (!owed(inner_)) return;
    inner_.phase = PhaseTesting{};
  }
  notify_all();
}

void Transcriber::settle_found(std::uint8_t access) {
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(mu_);
    if (inner_.stored.found) path = inner_.stored.found->path;
  }
  if (!path || !finder_) return;
  std::optional<Problem> outcome;
  auto resolved = found::access::resolve(*finder_, *path, access);
  if (resolved) {
    auto st = finder_->files().stat(resolved->path);
    if (!st) {
      outcome = st.error() == std::errc::permission_denied ? Problem::FoundNotAllowed : Problem::FoundGone;
    }
  } else if (std::holds_alternative<found::access::Protected>(resolved.error())) {
    return;
  } else if (std::holds_alternative<found::access::Denied>(resolved.error())) {
    outcome = Problem::FoundNotAllowed;
  } else {
    outcome = Problem::FoundGone;
  }
  found_outcome(outcome);
}

void Transcriber::found_outcome(std::optional<Problem> outcome) {
  std::unique_lock lock(mu_);
  Inner& in = inner_;
  if (outcome == Problem::FoundNotAllowed) {
    in.problem = Problem::FoundNotAllowed;
    in.problem_model = in.stored.found;
  } else if (!outcome) {
    if (in.problem != Problem::FoundNotAllowed) return;
    in.problem.reset();
    in.problem_model.reset();
    in.failed_loads = 0;
    in.retry_at_ms = 0;
  } else {
    forget_found(in, outcome);
  }
  save_locked_copy(lock);
  changed();
}

void Transcriber::forget_found(Inner& in, std::optional<Problem> problem) {
  if (!in.stored.found) return;
  ChosenModel taken = std::move(*in.stored.found);
  in.stored.found.reset();
  if (!in.stored.english) in.stored.choice = Choice::Server;
  in.engine.reset();
  if (problem) {
    in.problem_model = std::move(taken);
    in.problem = problem;
  } else {
    in.problem_model.reset();
  }
}

void Transcriber::forget_english(Inner& in) {
  in.stored.english.reset();
  in.english_engine.reset();
}

}  // namespace movrel_desktop_lib::transcribe
