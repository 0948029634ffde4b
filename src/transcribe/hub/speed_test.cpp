// The speed test of the main route's model: timed on the speech sample, and for a Core ML model
// found on the disk also checked for the right words in English and Arabic. Failures become
// stored results, problems and the choice; a recording or quitting leaves nothing recorded.
#include "base/log.hpp"
#include "transcribe/check/check.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {
using engine::EngineError;

std::string joined(const engine::Segments& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += ' ';
    out += s.text;
  }
  return out;
}
}  // namespace

std::expected<speed::SpeedResult, EngineError> Transcriber::time_model(const std::string& digest,
                                                                      const std::optional<ChosenModel>& at_start) {
  auto samples = sample_ ? sample_() : std::unexpected(std::string("the speed sample is not in the bundle"));
  if (!samples) return std::unexpected(EngineError::load(samples.error()));
  auto made = engine();
  if (!made) return std::unexpected(made.error());
  const engine::StopTest stop = [this] { return stop_work(); };
  auto timed = speed::run_with_text(**made, digest, *samples, *clock_, stop);
  if (!timed) return std::unexpected(timed.error());
  if (!at_start || at_start->format == found::classify::Format::WhisperCpp) return timed->result;

  const bool english_right = check::share_right(check::kEnglishPassage, timed->heard) >= check::kEnglishRight;
  bool arabic_right = false;
  if (english_right) {
    auto spoken = speak_ ? speak_(check::kArabicSentence, Language::Ar)
                         : std::unexpected(std::string("this computer cannot speak the check"));
    if (!spoken) {
      base::log::warn(kLog, "the Arabic check could not be spoken: {}", spoken.error());
    } else {
      auto heard = (*made)->transcribe(*spoken, Language::Ar, stop);
      if (!heard) return std::unexpected(heard.error());
      arabic_right = check::share_right(check::kArabicSentence, joined(*heard)) >= check::kArabicRight;
    }
  }
  speed::SpeedResult result = std::move(timed->result);
  if (!(english_right && arabic_right)) {
    base::log::warn(kLog, "the large-v3 model wrote the wrong words for a known clip (English right: {}, Arabic right: {})",
                    english_right, arabic_right);
    result.passed = false;
    result.wrong_text = true;
  }
  return result;
}

void Transcriber::run_speed_test() {
  std::string digest;
  std::optional<ChosenModel> at_start;
  {
    std::unique_lock lock(mu_);
    digest = in_use(inner_).sha256;
    at_start = inner_.stored.found;
    // Saved before the test, so a test that never ends is known at the next start.
    inner_.stored.testing = speed::mark_for(digest);
    save_locked_copy(lock);
  }
  const auto outcome = time_model(digest, at_start);

  std::unique_lock lock(mu_);
  Inner& in = inner_;
  in.stored.testing.reset();
  const bool interrupted =
      in.quitting || (outcome ? !in.recording.empty() : outcome.error().kind() == EngineError::Kind::Stopped);
  if (interrupted) {
    base::log::info(kLog, "the speed test was interrupted by a recording: it runs again after the call");
    save_locked_copy(lock);
    changed();
    return;
  }
  in.phase = PhaseIdle{};
  const bool same_found = at_start && in.stored.found && in.stored.found->path == at_start->path &&
                          in.stored.found->sha256 == at_start->sha256;
  bool remove_file = false;
  if (outcome) {
    base::log::info(kLog, "speed test: real-time factor {:.2f} ({} ms for {} ms of audio)", outcome->real_time_factor,
                    outcome->took_ms, outcome->audio_ms);
    speed::record(in.stored.speeds, *outcome);
    if (!outcome->passed && !at_start) {
      in.stored.choice = Choice::Server;
      in.engine.reset();
      remove_file = true;
    } else if (!outcome->passed && same_found) {
      // The catalogue's own file found elsewhere failing is this computer's fault, not the file's.
      std::optional<Problem> problem;
      if (!speed::same_digest(digest, models_.model().sha256)) {
        problem = outcome->wrong_text ? Problem::FoundCheckFailed : Problem::FoundTooSlow;
      }
      forget_found(in, problem);
    }
  } else {
    base::log::warn(kLog, "the speed test could not run: {}", outcome.error().message());
    if (at_start) {
      if (same_found) forget_found(in, Problem::FoundFailed);
    } else {
      in.problem = Problem::LoadFailed;
      in.stored.choice = Choice::Server;
    }
  }
  save_locked_copy(lock);
  if (remove_file) (void)models_.remove();
  changed();
}

}  // namespace movrel_desktop_lib::transcribe
