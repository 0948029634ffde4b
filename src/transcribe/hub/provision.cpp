// Speech engines of the two routes: made on demand with the lock released (making one may start a
// helper process), kept while the route's model stays, shared with every pass that needs them.
#include "base/log.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {
using engine::EngineError;
using EngineResult = std::expected<std::shared_ptr<engine::SpeechEngine>, EngineError>;
}  // namespace

Verified Transcriber::verify_found() {
  if (checks_) return checks_->verify_found(*this);
  HubView view(*this);
  return static_cast<Verified>(found::verify_found(view, verify_deps()));
}

Verified Transcriber::verify_english() {
  if (checks_) return checks_->verify_english(*this);
  HubView view(*this);
  return static_cast<Verified>(found::verify_english(view, verify_deps()));
}

found::VerifyDeps Transcriber::verify_deps() {
  return {*finder_, *clock_, cache_m_, folder_ / "found-models.json"};
}

EngineResult Transcriber::engine() {
  InUse model;
  std::uint8_t access = found::kKeepOut;
  {
    std::lock_guard lock(mu_);
    if (inner_.engine) return inner_.engine;
    model = in_use(inner_);
    access = inner_.consent;
  }
  std::filesystem::path path = model.path;
  if (model.found) {
    auto resolved = finder_ ? found::access::resolve(*finder_, model.found->path, access)
                            : std::unexpected(found::access::Resolved{found::access::Missing{}});
    if (!resolved) return std::unexpected(EngineError::load("the model cannot be reached now"));
    path = resolved->path;
  }
  EngineResult made = std::unexpected(EngineError::load("this computer has no speech engine"));
  if (auto description = model.found ? model.found->core_ml(path) : std::nullopt) {
    if (!coreml_) return std::unexpected(EngineError::load("this build has no Core ML helper"));
    made = (*coreml_)(*description);
  } else if (file_engines_) {
    made = file_engines_(path, model.name);
  }
  if (!made) return made;
  std::lock_guard lock(mu_);
  inner_.engine = *made;
  inner_.engine_made_ms = clock_->mono_ms();
  return made;
}

EngineResult Transcriber::english_engine() {
  std::optional<ChosenModel> english;
  std::uint8_t access = found::kKeepOut;
  {
    std::lock_guard lock(mu_);
    if (inner_.english_engine) return inner_.english_engine;
    english = inner_.stored.english;
    access = inner_.consent;
  }
  if (!english) return std::unexpected(EngineError::load("no English model is picked"));
  auto resolved = finder_ ? found::access::resolve(*finder_, english->path, access)
                          : std::unexpected(found::access::Resolved{found::access::Missing{}});
  if (!resolved) return std::unexpected(EngineError::load("the model cannot be reached now"));
  auto description = english->core_ml(resolved->path);
  if (!description) return std::unexpected(EngineError::load("the English model is not a Core ML model"));
  if (!coreml_) return std::unexpected(EngineError::load("this build has no Core ML helper"));
  std::shared_ptr<engine::SpeechEngine> made = (*coreml_)(*description);
  std::lock_guard lock(mu_);
  // A model replaced while this one was made gets the engine for this pass only.
  if (inner_.stored.english && inner_.stored.english->path == english->path) inner_.english_engine = made;
  inner_.engine_made_ms = clock_->mono_ms();
  return made;
}

EngineOutcome Transcriber::engine_of(bool english_route) {
  if (english_route) {
    switch (verify_english()) {
      case Verified::Dropped: return {nullptr, false};
      case Verified::Refused:
      case Verified::Protected: return {nullptr, true};
      case Verified::Usable: break;
    }
    {
      std::lock_guard lock(mu_);
      if (!inner_.stored.english) return {nullptr, false};
    }
    auto made = english_engine();
    if (made) return {*made, false};
    {
      std::lock_guard lock(mu_);
      if (!inner_.stored.english) return {nullptr, false};
    }
    english_will_not_load(made.error().message());
    return {nullptr, false};
  }

  switch (verify_found()) {
    case Verified::Dropped: return {nullptr, false};
    case Verified::Refused: {
      std::lock_guard lock(mu_);
      if (inner_.problem == Problem::FoundNotAllowed) advance_backoff(inner_);
      return {nullptr, true};
    }
    case Verified::Protected: return {nullptr, true};
    case Verified::Usable: break;
  }
  auto made = engine();
  if (made) {
    std::lock_guard lock(mu_);
    inner_.failed_loads = 0;
    if (inner_.problem == Problem::LoadFailed) inner_.problem.reset();
    return {*made, false};
  }
  base::log::warn(kLog, "the speech model could not be loaded: {}", made.error().message());
  {
    std::lock_guard lock(mu_);
    inner_.problem = Problem::LoadFailed;
    advance_backoff(inner_);
  }
  changed();
  return {nullptr, true};
}

bool Transcriber::english_reachable() {
  std::optional<std::filesystem::path> path;
  std::uint8_t access = found::kKeepOut;
  {
    std::lock_guard lock(mu_);
    if (inner_.stored.english) path = inner_.stored.english->path;
    access = inner_.consent;
  }
  return path && finder_ && found::access::resolve(*finder_, *path, access).has_value();
}

void Transcriber::english_will_not_load(std::string_view why) {
  base::log::warn(kLog, "the English model could not be loaded: {}", why);
  std::unique_lock lock(mu_);
  Inner& in = inner_;
  in.progress.reset();
  if (in.stored.english) {
    speed::record(in.stored.speeds, speed::SpeedResult::could_not_run_for(in.stored.english->sha256));
    in.problem_model = in.stored.english;
    in.problem = Problem::FoundFailed;
    in.stored.english.reset();
  }
  in.english_engine.reset();
  save_locked_copy(lock);
  changed();
}

}  // namespace movrel_desktop_lib::transcribe
