// Jobs from the upload queue and the workspace settings. The queue calls these on its callers'
// threads, concurrently with each other and with the worker; they meet only under the hub lock
// and inside the journal's own operations, never both at once.
#include <algorithm>

#include "base/log.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

std::vector<timeline::PieceRef>& list_of(jobs::Job& job, pieces::Track track) {
  return track == pieces::Track::Mic ? job.mic : job.call;
}

bool holds(const std::vector<timeline::PieceRef>& list, std::uint32_t n) {
  return std::ranges::any_of(list, [&](const timeline::PieceRef& p) { return p.n == n; });
}

template <class S>
std::vector<timeline::Span> spans(const std::vector<S>& from) {
  std::vector<timeline::Span> out;
  out.reserve(from.size());
  for (const auto& s : from) out.push_back({s.from_ms, s.to_ms});
  return out;
}

}  // namespace

void Transcriber::meeting_added(const queue::LocalMeeting& meeting) {
  bool make_job = false;
  {
    std::lock_guard lock(mu_);
    inner_.recording.insert(meeting.local_id);
    inner_.announced.insert(meeting.local_id);
    make_job = inner_.stored.choice == Choice::Device && inner_.workspace && inner_.workspace->on && ready(inner_);
  }
  if (make_job) {
    jobs::Job job;
    job.local_id = meeting.local_id;
    job.account_user_id = meeting.account_user_id;
    job.tracks = meeting.create.tracks.size() == 1 ? std::vector{pieces::Track::Mic}
                                                   : std::vector{pieces::Track::Mic, pieces::Track::Call};
    {
      std::lock_guard lock(mu_);
      if (inner_.workspace) job.expected_languages = inner_.workspace->expected;
    }
    if (auto saved = journal_.save(job); !saved) {
      base::log::warn(kLog, "a recording could not be kept for its transcription: {}", saved.error().message());
    }
  }
  changed();
  notify_all();
}

void Transcriber::piece_added(const std::string& local_id, const pieces::ClosedPiece& piece) {
  std::error_code failed;
  {
    // Held from the first look until the entry is saved: a removal landing between the look and
    // the keeping (a discard, a withdrawal, a finish with wrong counts) would otherwise have the
    // keeping make the job folder again, full of piece copies that no job lists.
    std::lock_guard guard(journal_.lock());
    auto job = journal_.load(local_id);
    if (!job || job->state != jobs::JobState::Collecting) return;
    auto& list = list_of(*job, piece.track);
    if (holds(list, piece.n)) return;
    auto kept = journal_.keep_piece(local_id, piece.track, piece.n, piece.path);
    if (kept) {
      list.push_back({piece.n, *kept, piece.start_offset_ms, piece.duration_ms, piece.sha256});
      if (auto saved = journal_.save_unlocked(*job); !saved) {
        base::log::warn(kJobsLog, "the transcription journal could not be written: {}", saved.error().message());
      }
      return;
    }
    failed = kept.error();
  }
  base::log::warn(kLog, "a piece could not be kept for the transcription: {}", failed.message());
  (void)journal_.remove(local_id);
}

void Transcriber::finishing(const std::string& local_id, queue::FinishRequest& finish) {
  bool ready_now = false;
  {
    std::lock_guard lock(mu_);
    inner_.recording.erase(local_id);
    if (inner_.announced.erase(local_id) != 0) inner_.consent = 2;
    ready_now = inner_.stored.choice == Choice::Device && inner_.workspace && inner_.workspace->on && ready(inner_);
  }
  enum class Outcome { NoJob, AlreadyQueued, Remove, Queued, NotSaved, Withdrawn };
  Outcome outcome = Outcome::NoJob;
  std::string save_error;
  {
    // Decided and written under the journal lock, so a withdrawal made meanwhile (the settings
    // turning device transcription off) is never overwritten by a stale copy of the job.
    std::lock_guard guard(journal_.lock());
    auto job = journal_.load(local_id);
    if (!job) {
      outcome = Outcome::NoJob;
    } else if (job->state == jobs::JobState::Queued) {
      outcome = Outcome::AlreadyQueued;
    } else if (job->state == jobs::JobState::Withdrawn) {
      outcome = Outcome::Withdrawn;
    } else if (finish.pieces.mic != job->mic.size() || !ready_now || finish.pieces.call != job->call.size()) {
      outcome = Outcome::Remove;
    } else {
      job->state = jobs::JobState::Queued;
      job->mute_timeline = spans(finish.meta.mute_timeline);
      job->pauses = spans(finish.meta.pauses);
      job->gaps = spans(finish.meta.gaps);
      if (job->call.empty()) std::erase(job->tracks, pieces::Track::Call);
      auto saved = journal_.save_unlocked(*job);
      outcome = saved ? Outcome::Queued : Outcome::NotSaved;
      if (!saved) save_error = saved.error().message();
    }
  }
  switch (outcome) {
    case Outcome::AlreadyQueued:
    case Outcome::Queued: finish.transcribe_on_device = true; break;
    case Outcome::Remove: (void)journal_.remove(local_id); break;
    case Outcome::NotSaved:
      base::log::warn(kLog, "the transcription could not be queued: {}", save_error);
      (void)journal_.remove(local_id);
      break;
    case Outcome::NoJob:
    case Outcome::Withdrawn: break;
  }
  test_if_owed();
  changed();
  notify_all();
}

void Transcriber::discarded(const std::string& local_id) {
  {
    std::lock_guard lock(mu_);
    inner_.recording.erase(local_id);
    inner_.announced.erase(local_id);
  }
  (void)journal_.remove(local_id);
  changed();
  notify_all();
}

void Transcriber::dropped(const std::string& local_id) {
  {
    std::lock_guard lock(mu_);
    inner_.recording.erase(local_id);
  }
  (void)journal_.remove(local_id);
  changed();
  notify_all();
}

void Transcriber::install_settings(bool on, std::vector<Language> languages) {
  {
    std::lock_guard lock(mu_);
    inner_.workspace = Workspace{on, std::move(languages)};
  }
  if (!on) {
    for (const jobs::Job& job : journal_.all()) {
      bool withdraw = job.state == jobs::JobState::Collecting;
      if (job.state == jobs::JobState::Queued) {
        withdraw = std::ranges::any_of(job.tracks, [&](pieces::Track t) {
          const auto status = job.work_of(t).status;
          return status == jobs::TrackStatus::Pending || status == jobs::TrackStatus::Done;
        });
      }
      if (withdraw) journal_.withdraw(job.local_id);
    }
  }
  changed();
  notify_all();
}

void Transcriber::forget_settings() {
  {
    std::lock_guard lock(mu_);
    inner_.workspace.reset();
  }
  changed();
}

}  // namespace movrel_desktop_lib::transcribe
