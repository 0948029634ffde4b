// Transcript delivery: one pass over the journal sends every transcript the worker saved, tells
// the service of withdrawn jobs, and removes jobs with nothing left to do. Service calls block and
// are made one at a time; the hub lock is never held across them nor together with the journal lock.
#include <algorithm>

#include "base/log.hpp"
#include "transcribe/hub/log.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::transcribe {

namespace {

using jobs::TrackStatus;

void set_status(jobs::Journal& journal, std::string_view local_id, pieces::Track track, TrackStatus status) {
  journal.update(local_id, [&](jobs::Job& job) {
    auto work = job.work_of(track);
    work.status = status;
    job.set_work(track, std::move(work));
  });
}

bool all_settled(const jobs::Job& job) {
  return std::ranges::all_of(job.tracks, [&](pieces::Track t) {
    const auto s = job.work_of(t).status;
    return s == TrackStatus::Sent || s == TrackStatus::Refused;
  });
}

}  // namespace

SendVerdict Transcriber::after_send_error(const api::errors::ApiError& error) {
  using Kind = api::errors::ErrorCode::Kind;
  switch (error.code.kind()) {
    case Kind::invalid:
    case Kind::too_large: return SendVerdict::Refused;
    case Kind::not_found:
    case Kind::meeting_closed: return SendVerdict::Gone;
    case Kind::conflict: {
      const auto* reason = error.details && error.details->is_object() && error.details->contains("reason")
                               ? &(*error.details)["reason"]
                               : nullptr;
      return reason && reason->is_string() && reason->get<std::string>() == "not_uploaded" ? SendVerdict::Later
                                                                                             : SendVerdict::Sent;
    }
    default: return SendVerdict::Later;
  }
}

void Transcriber::send_due() {
  // The delivery task's boundary: a failure escaping one job is logged and the next job goes on.
  try {
    send_pass();
  } catch (const std::exception& e) {
    base::log::error(kLog, "the transcript delivery failed: {}", e.what());
  } catch (...) {
    base::log::error(kLog, "the transcript delivery failed: an unknown failure");
  }
}

void Transcriber::send_pass() {
  const auto lookup = lookup_.lock();
  if (!lookup) return;
  const std::uint64_t now = clock_->mono_ms();
  for (const jobs::Job& job : journal_.all()) {
    if (job.state == jobs::JobState::Collecting) continue;
    const std::string& id = job.local_id;
    {
      std::lock_guard lock(mu_);
      const auto it = inner_.backoff.find(id);
      if (it != inner_.backoff.end() && it->second.first > now) continue;
    }
    // A failed read of the queue's journal says nothing about the meeting: the job waits.
    const std::optional<bool> known = lookup->known(id);
    if (!known) continue;
    std::optional<std::string> server_id = job.server_id;
    if (!server_id) {
      server_id = lookup->server_id(id);
      if (server_id) journal_.update(id, [&](jobs::Job& j) { j.server_id = server_id; });
    }
    if (job.state == jobs::JobState::Withdrawn) {
      send_withdrawal(job, server_id, *known, now);
      continue;
    }
    if (!*known) {
      (void)journal_.remove(id);
      changed();
      continue;
    }
    std::vector<pieces::Track> due;
    for (const auto t : job.tracks) {
      if (job.work_of(t).status == TrackStatus::Done) due.push_back(t);
    }
    if (due.empty()) {
      if (all_settled(job)) (void)journal_.remove(id);
      continue;
    }
    if (!server_id || !lookup->finish_sent(id)) continue;
    send_tracks(job, *server_id, due, now);
    changed();
  }
}

void Transcriber::send_tracks(const jobs::Job& job, const std::string& server_id,
                              const std::vector<pieces::Track>& due, std::uint64_t now) {
  const std::string& id = job.local_id;
  // Only the recording account's own tokens may carry its transcripts; without them the job waits.
  const auto client = api_ ? api_->scoped(job.account_user_id) : nullptr;
  if (!client) {
    later(id, now);
    return;
  }
  std::optional<SendVerdict> stop;
  for (const auto track : due) {
    const auto body = journal_.load_body(id, track);
    if (!body) {
      set_status(journal_, id, track, TrackStatus::Pending);
      continue;
    }
    const auto answer = client->put_transcript(server_id, track, *body);
    if (answer) {
      if (answer->reason) {
        base::log::info(kLog, "the server did not use this computer's transcript: Some({})",
                        api::types::log_name(*answer->reason));
      }
      set_status(journal_, id, track, TrackStatus::Sent);
      std::lock_guard lock(mu_);
      inner_.backoff.erase(id);
      continue;
    }
    const SendVerdict verdict = after_send_error(answer.error());
    if (verdict == SendVerdict::Sent) {
      set_status(journal_, id, track, TrackStatus::Sent);
      continue;
    }
    if (verdict == SendVerdict::Later) {
      later(id, now);
    } else if (verdict == SendVerdict::Refused) {
      base::log::warn(kLog, "the server refused this computer's transcript: {}", answer.error().code.as_wire());
      std::lock_guard lock(mu_);
      inner_.problem = Problem::Refused;
    }
    stop = verdict;
    break;
  }
  if (stop == SendVerdict::Refused) {
    journal_.withdraw(id);
  } else if (stop == SendVerdict::Gone) {
    (void)journal_.remove(id);
  } else if (auto fresh = journal_.load(id); fresh && fresh->state == jobs::JobState::Queued && all_settled(*fresh)) {
    (void)journal_.remove(id);
  }
}

void Transcriber::send_withdrawal(const jobs::Job& job, const std::optional<std::string>& server_id, bool known,
                                  std::uint64_t now) {
  const std::string& id = job.local_id;
  if (!server_id) {
    if (!known) {
      (void)journal_.remove(id);
      changed();
    }
    return;
  }
  const auto client = api_ ? api_->scoped(job.account_user_id) : nullptr;
  if (!client) {
    later(id, now);
    changed();
    return;
  }
  const auto done = client->withdraw_transcripts(*server_id);
  if (done) {
    (void)journal_.remove(id);
    std::lock_guard lock(mu_);
    inner_.backoff.erase(id);
  } else if (done.error().code == api::errors::ErrorCode::Kind::not_found ||
             done.error().code == api::errors::ErrorCode::Kind::meeting_closed) {
    (void)journal_.remove(id);
  } else {
    later(id, now);
  }
  changed();
}

}  // namespace movrel_desktop_lib::transcribe
