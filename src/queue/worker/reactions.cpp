// What the worker does when a service call fails: classification of the error, back-off, holds of
// a piece, a meeting or the whole queue, and the dropping of a meeting the service deleted.
#include <algorithm>
#include <cmath>
#include <vector>

#include "base/log.hpp"
#include "queue/worker/journal.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/reactions.hpp"
#include "queue/worker/uploader.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue::worker {

using api::errors::ApiError;
using Code = api::errors::ErrorCode::Kind;

namespace {

constexpr std::chrono::seconds kMaxServiceDelay{3600};

const base::json::Value* detail(const ApiError& e, std::string_view key) {
  if (!e.details || !e.details->is_object()) return nullptr;
  const auto it = e.details->find(std::string(key));
  return it == e.details->end() ? nullptr : &*it;
}

std::chrono::nanoseconds retry_after(const ApiError& e) {
  const base::json::Value* v = detail(e, "retryAfter");
  if (v == nullptr || !v->is_number()) return std::chrono::nanoseconds{0};
  const double secs = v->get<double>();
  if (!std::isfinite(secs) || secs <= 0) return std::chrono::nanoseconds{0};
  if (secs >= static_cast<double>(kMaxServiceDelay.count())) return kMaxServiceDelay;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs));
}

std::string download_url(const ApiError& e) {
  const base::json::Value* v = detail(e, "downloadUrl");
  if (v != nullptr && v->is_string()) return v->get<std::string>();
  return std::string(kDefaultDownloadUrl);
}

Reaction hold(bool piece) { return Reaction{Reaction::Kind::Hold, {}, {}, piece}; }
Reaction hold_queue(QueueHold h) { return Reaction{Reaction::Kind::HoldQueue, {}, std::move(h), false}; }
Reaction simple(Reaction::Kind k) { return Reaction{k, {}, {}, false}; }
Reaction retry(std::chrono::nanoseconds after) { return Reaction{Reaction::Kind::Retry, after, {}, false}; }

std::string code_text(const ApiError& e) { return std::string(e.code.as_wire()); }

}  // namespace

Reaction classify(const ApiError& e, CallKind kind) {
  if (e.status == 401) return hold_queue(QueueHold::sign_in());
  if (e.code.is_other("other_account")) return simple(Reaction::Kind::OtherAccount);
  const bool piece_call = kind == CallKind::Piece;
  switch (e.code.kind()) {
    case Code::invalid: return hold(kind == CallKind::Piece || kind == CallKind::Transfer);
    case Code::unauthenticated:
    case Code::token_expired:
    case Code::invalid_grant:
    case Code::device_revoked: return hold_queue(QueueHold::sign_in());
    case Code::not_permitted: return hold(false);
    case Code::workspace_inactive: return hold_queue(QueueHold::workspace_inactive());
    case Code::not_found: return kind == CallKind::Discard ? simple(Reaction::Kind::Closed) : hold(false);
    case Code::conflict: return hold(piece_call);
    case Code::piece_confirmed:
    case Code::too_large: return hold(true);
    case Code::meeting_closed: return simple(Reaction::Kind::Closed);
    case Code::object_missing: return simple(Reaction::Kind::NewLink);
    case Code::checksum_mismatch: return simple(Reaction::Kind::CheckFile);
    case Code::app_outdated: return hold_queue(QueueHold::app_outdated(download_url(e)));
    case Code::rate_limited: return retry(retry_after(e));
    case Code::internal:
    case Code::unavailable:
    case Code::network: return retry(std::chrono::nanoseconds{0});
    case Code::Other: break;
  }
  if (kind == CallKind::Transfer) return simple(Reaction::Kind::NewLink);
  if (e.status >= 1 && e.status <= 499) return hold(piece_call);
  return retry(std::chrono::nanoseconds{0});
}

std::string describe(const ApiError& e) {
  if (e.status == 0) return code_text(e);
  return fmt::format("{} ({})", e.code.as_wire(), e.status);
}

std::int64_t backoff_ms(std::uint32_t attempts, std::chrono::nanoseconds after) {
  const std::int64_t base_secs = attempts <= 6 ? std::int64_t{5} << attempts : 600;
  const auto whole = std::chrono::floor<std::chrono::seconds>(after);
  if (whole.count() < base_secs) return base_secs * 1000;
  return whole.count() * 1000 + std::chrono::floor<std::chrono::milliseconds>(after - whole).count();
}

// ---- application ----

Step Uploader::meeting_backoff(const db::MeetingRow& m, std::chrono::nanoseconds after, const std::string& text) {
  const std::int64_t now = queue_->now_ms();
  const std::int64_t delay = backoff_ms(m.attempts, after);
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE meetings SET attempts = attempts + 1, next_attempt_at = ?2, last_error = ?3, "
                        "updated_at = ?4 WHERE local_id = ?1",
                        m.local_id, now + delay, text, now);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::info(kTarget, "meeting {}: {}; again in {} s", m.local_id, text, delay / 1000);
  return Tick::again();
}

Step Uploader::meeting_hold(const std::string& local_id, std::string_view reason, const std::string& text) {
  const std::int64_t now = queue_->now_ms();
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c, "UPDATE meetings SET held = ?2, last_error = ?3, updated_at = ?4 WHERE local_id = ?1",
                        local_id, reason, text, now);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::warn(kTarget, "meeting {} is held: {}", local_id, text);
  return Tick::again();
}

Step Uploader::react_meeting(const db::MeetingRow& m, const ApiError& e, CallKind kind) {
  const std::int64_t now = queue_->now_ms();
  const std::string text = describe(e);
  const Reaction r = classify(e, kind);
  switch (r.kind) {
    case Reaction::Kind::Retry: return meeting_backoff(m, r.after, text);
    case Reaction::Kind::NewLink:
    case Reaction::Kind::CheckFile:
    case Reaction::Kind::Hold: return meeting_hold(m.local_id, code_text(e), text);
    case Reaction::Kind::HoldQueue: return Tick::held(queue_->hold_everything(r.hold, text));
    case Reaction::Kind::Closed:
      if (auto d = drop_closed_meeting(m.local_id); !d) return std::unexpected(d.error());
      return Tick::again();
    case Reaction::Kind::OtherAccount: return Tick::idle(to_utc(now + 2000));
  }
  return Tick::again();
}

Step Uploader::react_piece(const std::string& local_id, const db::PieceRow& p, const ApiError& e, CallKind kind) {
  // The service holds this piece confirmed already (its digest went with an earlier link call, and
  // the confirmation's answer was lost, say to a crash): that answer is the confirmation itself.
  if (kind == CallKind::Piece && e.code.kind() == Code::piece_confirmed) {
    api::types::ConfirmResponse known;
    known.confirmed = true;
    return after_confirm(local_id, p, known);
  }
  const std::string text = describe(e);
  const Reaction r = classify(e, kind);
  switch (r.kind) {
    case Reaction::Kind::Retry: return fail_piece(p, r.after, text, false);
    case Reaction::Kind::NewLink: return fail_piece(p, std::chrono::nanoseconds{0}, text, true);
    case Reaction::Kind::CheckFile: {
      auto digest = file_sha256_b64(p.path);
      if (digest && *digest != p.sha256) return hold_piece(p, "file_changed", text);
      return fail_piece(p, std::chrono::nanoseconds{0}, text, true);
    }
    case Reaction::Kind::HoldQueue: return Tick::held(queue_->hold_everything(r.hold, text));
    case Reaction::Kind::Hold:
      if (r.piece) return hold_piece(p, code_text(e), text);
      return meeting_hold(local_id, code_text(e), text);
    case Reaction::Kind::Closed:
      if (auto d = drop_closed_meeting(local_id); !d) return std::unexpected(d.error());
      return Tick::again();
    case Reaction::Kind::OtherAccount: return Tick::idle(to_utc(queue_->now_ms() + 2000));
  }
  return Tick::again();
}

Step Uploader::fail_piece(const db::PieceRow& p, std::chrono::nanoseconds delay, std::string text, bool drop_link) {
  const std::int64_t now = queue_->now_ms();
  const std::int64_t wait = backoff_ms(p.attempts, delay);
  const std::string track(pieces::track_str(p.track));
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE pieces SET attempts = attempts + 1, next_attempt_at = ?4, last_error = ?5, link_json "
                        "= CASE WHEN ?6 THEN NULL ELSE link_json END, link_expires_at = CASE WHEN ?6 THEN NULL ELSE "
                        "link_expires_at END WHERE local_id = ?1 AND track = ?2 AND n = ?3",
                        p.local_id, track, p.n, now + wait, text, drop_link);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::info(kTarget, "piece {} of {} of {}: {}; again in {} s", p.n, track, p.local_id, text, wait / 1000);
  return Tick::again();
}

Step Uploader::hold_piece(const db::PieceRow& p, std::string_view reason, std::string_view text) {
  const std::string track(pieces::track_str(p.track));
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE pieces SET held = ?4, last_error = ?5, attempts = attempts + 1 WHERE local_id = ?1 "
                        "AND track = ?2 AND n = ?3",
                        p.local_id, track, p.n, reason, text);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::warn(kTarget, "piece {} of {} of {} is held: {}", p.n, track, p.local_id, text);
  return Tick::again();
}

Tick Uploader::journal_trouble(const QueueError& error) {
  trouble_ = true;
  base::log::error(kTarget, "{}", error);
  return Tick::idle(to_utc(queue_->now_ms() + 10'000));
}

std::optional<Tick> Uploader::row_trouble(const std::string& local_id, const StepError& error) {
  trouble_ = true;
  if (!error.unreadable) return journal_trouble(error.error);
  const std::string text = fmt::format("unreadable: {}", error.error);
  base::log::error(kTarget, "meeting {} is held: {}", local_id, text);
  const std::int64_t now = queue_->now_ms();
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c, "UPDATE meetings SET held = 'unreadable', last_error = ?2, updated_at = ?3 WHERE local_id = ?1",
                        local_id, text, now);
  });
  if (!r) return journal_trouble(QueueError::journal(r.error().text));
  return std::nullopt;
}

std::expected<void, StepError> Uploader::drop_closed_meeting(const std::string& local_id) {
  if (queue_->has_on_closed()) {
    auto row = queue_->locked([&](db::Database& c) { return db::meeting(c, local_id); });
    if (!row) return std::unexpected(journal::step_error(row.error()));
    const bool recording = *row && (*row)->state == db::MeetingState::Recording && !(*row)->finish_body;
    if (recording) {
      const std::int64_t now = queue_->now_ms();
      auto r = queue_->write([&](db::Database& c) {
        return journal::run(c,
                            "UPDATE meetings SET discard_pending = 1, discard_sent = 1, state = 'discarded', held = "
                            "?2, attempts = 0, next_attempt_at = 0, updated_at = ?3 WHERE local_id = ?1",
                            local_id, "closed_remote", now);
      });
      if (!r) return std::unexpected(journal::step_error(r.error()));
      base::log::warn(kTarget, "meeting {} was deleted on the server while it is being recorded: the recording is stopped",
                      local_id);
      queue_->report_closed(local_id);
      return {};
    }
  }
  auto rows = queue_->locked([&](db::Database& c) { return db::pieces_of(c, local_id); });
  if (!rows) return std::unexpected(journal::step_error(rows.error()));
  std::vector<std::filesystem::path> paths;
  paths.reserve(rows->size());
  for (const auto& p : *rows) paths.emplace_back(p.path);
  if (delete_meeting_files(queue_->recordings_root(), local_id, paths)) {
    auto r = queue_->write([&](db::Database& c) { return db::delete_meeting(c, local_id); });
    if (!r) return std::unexpected(journal::step_error(r.error()));
    if (auto observer = queue_->observer()) observer->dropped(local_id);
    base::log::info(kTarget, "meeting {} was deleted on the server; its local files are gone", local_id);
    return {};
  }
  const std::int64_t now = queue_->now_ms();
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE meetings SET discard_pending = 1, discard_sent = 1, state = 'discarded', held = NULL, "
                        "attempts = 0, next_attempt_at = 0, updated_at = ?2 WHERE local_id = ?1",
                        local_id, now);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::warn(kTarget, "meeting {} was deleted on the server; some local files could not be removed yet", local_id);
  return {};
}

}  // namespace movrel_desktop_lib::queue::worker
