// The catalogue model's download as the hub runs it: one at a time (the phase is tested and set in
// one hold of the lock), progress shown at most every 250 ms, the outcome recorded.
#include "base/log.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {
constexpr std::uint64_t kNoticeMs = 250;
}  // namespace

void Transcriber::download_model(model::HttpGet& client) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  const std::uint64_t total = models_.model().bytes;
  {
    std::lock_guard lock(mu_);
    if (!std::holds_alternative<PhaseIdle>(inner_.phase)) return;
    inner_.phase = PhaseDownloading{0, total};
    inner_.download_cancel = cancel;
    if (inner_.problem && !about_found_model(*inner_.problem)) inner_.problem.reset();
  }
  changed();

  auto progress = [this](std::uint64_t received, std::uint64_t of) {
    const std::uint64_t now = clock_->mono_ms();
    {
      std::lock_guard lock(mu_);
      inner_.phase = PhaseDownloading{received, of};
      const std::uint64_t since = now > inner_.download_notice_ms ? now - inner_.download_notice_ms : 0;
      if (received != of && since < kNoticeMs) return;
      inner_.download_notice_ms = now;
    }
    changed();
  };
  auto free_space = [this] { return free_for_models(); };
  // The task's boundary: whatever escapes the transfer ends it as a disk failure, so the phase
  // never stays at downloading.
  std::expected<void, model::ModelError> outcome;
  try {
    outcome = model::download(models_, client, download_url_, cancel, progress, free_space);
  } catch (const std::exception& e) {
    outcome = std::unexpected(model::ModelError::disk(e.what()));
  } catch (...) {
    outcome = std::unexpected(model::ModelError::disk("an unknown failure"));
  }

  std::unique_lock lock(mu_);
  inner_.download_cancel.reset();
  inner_.phase = PhaseIdle{};
  if (outcome) {
    const std::string_view digest = models_.model().sha256;
    std::erase_if(inner_.stored.speeds,
                  [&](const speed::SpeedResult& r) { return speed::same_digest(r.model_sha256, digest); });
    lock.unlock();
    test_if_owed();
  } else {
    const model::ModelError& error = outcome.error();
    if (error.kind() != model::ModelError::Kind::Cancelled) {
      base::log::warn(kLog, "the speech model could not be downloaded: {}", error.message());
      switch (error.kind()) {
        case model::ModelError::Kind::Mismatch: inner_.problem = Problem::ModelMismatch; break;
        case model::ModelError::Kind::NoSpace: inner_.problem = Problem::NoSpace; break;
        default: inner_.problem = Problem::DownloadFailed; break;
      }
    }
    inner_.download_given_up = true;
    if (!inner_.stored.english) inner_.stored.choice = Choice::Server;
    save_locked_copy(lock);
  }
  changed();
  notify_all();
}

}  // namespace movrel_desktop_lib::transcribe
