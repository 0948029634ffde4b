// Read-only answers about the queue. None of them fails: a journal error gives the empty answer.
#include "queue/handle/upload_queue.hpp"

namespace movrel_desktop_lib::queue {

namespace {

MeetingInfo info_from(const db::MeetingRow& m) {
  MeetingInfo info;
  info.local_id = m.local_id;
  info.account_user_id = m.account_user_id;
  info.title = m.title;
  info.server_id = m.server_id;
  info.last_error = m.last_error;
  info.held = m.held;
  info.next_attempt = to_utc(m.next_attempt_at);
  info.attempts = m.attempts;
  info.private_pending = m.private_pending;
  info.discard_pending = m.discard_pending;
  info.finish_sent = m.finish_sent;
  info.state = m.state;
  return info;
}

}  // namespace

std::optional<UploadQueue::Version> UploadQueue::version_locked() const {
  auto outside = conn_.data_version();
  if (!outside) return std::nullopt;
  return Version{changes_, *outside};
}

QueueStats UploadQueue::stats() const {
  const std::optional<std::string> account = current_account();
  std::lock_guard lock(conn_mu_);
  const auto version = version_locked();
  if (version && stats_at_ && stats_at_->version == *version && stats_at_->account == account) {
    return stats_at_->stats;
  }
  // Figures of which one could not be read are given as they are, but not kept.
  bool whole = false;
  QueueStats s = stats_locked(account, whole);
  if (version && whole) stats_at_ = StatsAt{*version, account, s};
  return s;
}

db::Result<db::KeptFigures> UploadQueue::kept_figures_locked(const std::optional<std::string>& account) const {
  const auto outside = conn_.data_version();
  if (!outside) return std::unexpected(outside.error());
  if (*outside != counted_outside_) {
    if (auto r = db::recount_kept(conn_); !r) return std::unexpected(r.error());
    counted_outside_ = *outside;
  }
  return db::kept_figures(conn_, account);
}

std::expected<std::optional<Uploading>, QueueError> UploadQueue::uploading_locked(const std::string& account) const {
  // Oldest first, a page at a time: the first meeting with a piece left is usually the first one.
  constexpr int kPage = 32;
  std::optional<db::IdCursor> cursor;
  for (bool more = true; more;) {
    auto page = db::active_ids_from(conn_, cursor, kPage);
    if (!page) return std::unexpected(QueueError::journal(page.error().text));
    cursor = page->next;
    more = cursor.has_value();
    for (const auto& id : page->ids) {
      auto row = db::meeting(conn_, id);
      if (!row) return std::unexpected(QueueError::journal(row.error().text));
      if (!*row || (*row)->account_user_id != account) continue;
      auto progress = db::piece_progress(conn_, id);
      if (!progress) return std::unexpected(QueueError::journal(progress.error().text));
      if (progress->first < progress->second) return Uploading{(*row)->title, progress->first, progress->second};
    }
  }
  return std::nullopt;
}

QueueStats UploadQueue::stats_locked(const std::optional<std::string>& account, bool& whole) const {
  QueueStats s;
  whole = true;
  if (auto kept = kept_figures_locked(account)) {
    s.queued_pieces = kept->queued_pieces;
    s.queued_bytes = kept->queued_bytes;
    s.active_meetings = kept->active_meetings;
    s.other_account_meetings = kept->other_waiting;
  } else {
    whole = false;
  }

  if (account) {
    if (auto uploading = uploading_locked(*account)) {
      s.uploading = std::move(*uploading);
    } else {
      whole = false;
    }
    if (s.other_account_meetings > 0) {
      auto first_other = db::first_waiting_other(conn_, *account);
      if (first_other && *first_other) {
        auto email = db::email_of(conn_, **first_other);
        whole = whole && email.has_value();
        s.other_account = (email && *email) ? **email : **first_other;
      } else {
        whole = false;
      }
    }
  }
  if (auto held = db::retryable_held_count(conn_)) {
    s.retryable_held = *held;
  } else {
    whole = false;
  }
  s.near_cap = s.queued_bytes > kNearCapBytes;
  s.full = s.queued_bytes > kFullAboveBytes;
  return s;
}

std::vector<UnsentMeeting> UploadQueue::unsent_meetings_for(std::string_view user_id) const {
  std::lock_guard lock(conn_mu_);
  auto rows = db::active_meetings(conn_);
  if (!rows) return {};
  std::vector<UnsentMeeting> out;
  for (auto& m : *rows) {
    if (m.account_user_id != user_id || m.discard_pending || m.finish_sent) continue;
    out.push_back(UnsentMeeting{std::move(m.local_id), std::move(m.title), std::move(m.server_id)});
  }
  return out;
}

std::vector<std::string> UploadQueue::meetings() const {
  std::lock_guard lock(conn_mu_);
  auto rows = db::all_meetings(conn_);
  if (!rows) return {};
  std::vector<std::string> ids;
  ids.reserve(rows->size());
  for (auto& m : *rows) ids.push_back(std::move(m.local_id));
  return ids;
}

std::optional<MeetingInfo> UploadQueue::info_locked(std::string_view local_id) const {
  auto row = db::meeting(conn_, local_id);
  if (!row || !*row) return std::nullopt;
  return info_from(**row);
}

std::optional<MeetingInfo> UploadQueue::meeting_info(std::string_view local_id) const {
  std::lock_guard lock(conn_mu_);
  return info_locked(local_id);
}

std::vector<PieceInfo> UploadQueue::pieces(std::string_view local_id) const {
  std::lock_guard lock(conn_mu_);
  auto rows = db::pieces_of(conn_, local_id);
  if (!rows) return {};
  std::vector<PieceInfo> out;
  out.reserve(rows->size());
  for (auto& p : *rows) {
    PieceInfo info;
    info.track = p.track;
    info.n = p.n;
    info.path = std::move(p.path);
    info.bytes = p.bytes;
    info.start_offset_ms = p.start_offset_ms;
    info.duration_ms = p.duration_ms;
    info.state = p.state;
    info.attempts = p.attempts;
    info.next_attempt = to_utc(p.next_attempt_at);
    info.last_error = std::move(p.last_error);
    info.held = std::move(p.held);
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<CreateMeetingRequest> UploadQueue::create_request(std::string_view local_id) const {
  std::string body;
  {
    std::lock_guard lock(conn_mu_);
    auto row = db::meeting(conn_, local_id);
    if (!row || !*row) return std::nullopt;
    body = std::move((*row)->create_body);
  }
  return records::create_from_json(body);
}

std::optional<std::string> UploadQueue::server_meeting_id(std::string_view local_id) const {
  std::lock_guard lock(conn_mu_);
  auto row = db::meeting(conn_, local_id);
  if (!row || !*row) return std::nullopt;
  return (*row)->server_id;
}

std::optional<std::string> UploadQueue::server_id(std::string_view local_id) const {
  return server_meeting_id(local_id);
}

bool UploadQueue::finish_sent(std::string_view local_id) const {
  auto info = meeting_info(local_id);
  return info && info->finish_sent;
}

std::vector<std::string> UploadQueue::recording() const {
  std::vector<std::string> out;
  for (auto& id : meetings()) {
    auto info = meeting_info(id);
    if (info && info->state == db::MeetingState::Recording) out.push_back(std::move(id));
  }
  return out;
}

std::optional<bool> UploadQueue::known(std::string_view local_id) const {
  std::lock_guard lock(conn_mu_);
  auto row = db::meeting(conn_, local_id);
  if (!row) return std::nullopt;
  return row->has_value();
}

}  // namespace movrel_desktop_lib::queue
