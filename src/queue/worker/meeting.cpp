// The meeting-level steps of a pass (create, private, discard, finish, local removal) and the
// completion check that marks a meeting done once everything reached the service.
#include <vector>

#include "base/log.hpp"
#include "queue/records.hpp"
#include "queue/worker/journal.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue::worker {

namespace types = api::types;

std::expected<void, StepError> Uploader::success_reset_with(const std::string& local_id, const char* sql) {
  const std::int64_t now = queue_->now_ms();
  auto r = queue_->write([&](db::Database& c) -> db::sql::Result<std::int64_t> {
    auto changed = journal::run(c, sql, local_id);
    if (!changed) return changed;
    return journal::success_reset(c, local_id, now);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  return {};
}

Step Uploader::do_create(const db::MeetingRow& m) {
  auto request = types::read<types::CreateMeetingRequest>(m.create_body);
  if (!request) return std::unexpected(journal::record_error(request.error().text));

  // Once a create may have reached the service, a discard must go through the service too.
  auto tried = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE meetings SET create_tried = 1 WHERE local_id = ?1 AND (discard_pending = 0 OR "
                        "create_tried = 1)",
                        m.local_id);
  });
  if (!tried) return std::unexpected(journal::step_error(tried.error()));
  if (*tried == 0) return Tick::again();

  auto service = service_for(m);
  if (!service) return Tick::idle(to_utc(queue_->now_ms() + 10'000));
  auto answer = service->create_meeting(*request);
  at(Point::CreateAnswered);
  if (answer) {
    const std::int64_t now = queue_->now_ms();
    auto r = queue_->write([&](db::Database& c) -> db::sql::Result<std::int64_t> {
      auto set = journal::run(c, "UPDATE meetings SET server_id = ?2 WHERE local_id = ?1", m.local_id,
                              answer->meeting_id);
      if (!set) return set;
      return journal::success_reset(c, m.local_id, now);
    });
    if (!r) return std::unexpected(journal::step_error(r.error()));
    base::log::debug(kTarget, "meeting {} created on the server", m.local_id);
    return Tick::again();
  }
  if (answer.error().code.is(api::errors::ErrorCode::Kind::not_permitted) && request->is_private) {
    base::log::info(kTarget, "meeting {}: private is not allowed in this workspace; creating it without", m.local_id);
    types::CreateMeetingRequest plain = *request;
    plain.is_private = false;
    auto written = records::create_json(plain);
    if (!written) return std::unexpected(StepError{written.error(), true});
    const std::string& text = *written;
    const std::int64_t now = queue_->now_ms();
    auto r = queue_->write([&](db::Database& c) {
      return journal::run(c,
                          "UPDATE meetings SET create_body = ?2, private_pending = 0, attempts = 0, next_attempt_at = "
                          "0, updated_at = ?3 WHERE local_id = ?1",
                          m.local_id, text, now);
    });
    if (!r) return std::unexpected(journal::step_error(r.error()));
    return Tick::again();
  }
  return react_meeting(m, answer.error(), CallKind::Meeting);
}

Step Uploader::do_private(const db::MeetingRow& m) {
  if (!m.server_id) return Tick::again();
  auto service = service_for(m);
  if (!service) return Tick::idle(to_utc(queue_->now_ms() + 10'000));
  auto answer = service->set_private(*m.server_id, true);
  if (!answer) {
    if (!answer.error().code.is(api::errors::ErrorCode::Kind::not_permitted)) {
      return react_meeting(m, answer.error(), CallKind::Meeting);
    }
    base::log::info(kTarget, "meeting {}: private is not allowed in this workspace; uploading it as it is",
                    m.local_id);
  }
  if (auto r = success_reset_with(m.local_id, "UPDATE meetings SET private_pending = 0 WHERE local_id = ?1"); !r) {
    return std::unexpected(r.error());
  }
  return Tick::again();
}

Step Uploader::do_discard(const db::MeetingRow& m) {
  if (!m.server_id) return Tick::again();
  auto service = service_for(m);
  if (!service) return Tick::idle(to_utc(queue_->now_ms() + 10'000));
  auto answer = service->discard(*m.server_id);
  if (!answer) return react_meeting(m, answer.error(), CallKind::Discard);
  if (auto r = success_reset_with(m.local_id, "UPDATE meetings SET discard_sent = 1 WHERE local_id = ?1"); !r) {
    return std::unexpected(r.error());
  }
  base::log::info(kTarget, "meeting {} discarded on the server", m.local_id);
  return Tick::again();
}

Step Uploader::do_finish(const db::MeetingRow& m) {
  if (!m.server_id || !m.finish_body) return Tick::again();
  auto request = types::read<types::FinishRequest>(*m.finish_body);
  if (!request) return std::unexpected(journal::record_error(request.error().text));
  auto service = service_for(m);
  if (!service) return Tick::idle(to_utc(queue_->now_ms() + 10'000));
  auto answer = service->finish(*m.server_id, *request);
  if (!answer) return react_meeting(m, answer.error(), CallKind::Meeting);
  if (auto r = success_reset_with(m.local_id,
                                  "UPDATE meetings SET finish_sent = 1, state = 'finished' WHERE local_id = ?1");
      !r) {
    return std::unexpected(r.error());
  }
  // A meeting whose pieces were all confirmed before the finish is done at once.
  if (auto done = finish_if_complete(m.local_id); !done) return std::unexpected(done.error());
  return Tick::again();
}

std::expected<void, StepError> Uploader::finish_if_complete(const std::string& local_id) {
  const std::int64_t now = queue_->now_ms();
  auto became_done = queue_->write([&](db::Database& c) -> db::sql::Result<bool> {
    auto row = db::meeting(c, local_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const db::MeetingRow& m = **row;
    const bool state_ok = m.state == db::MeetingState::Closed || m.state == db::MeetingState::Finished;
    if (!m.finish_sent || m.discard_pending || !state_ok) return false;
    auto st = c.prepare("SELECT COUNT(*) FROM pieces WHERE local_id = ?1 AND state = 'closed'");
    if (!st) return std::unexpected(st.error());
    st->bind(1, std::string_view(local_id));
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    auto open = st->integer(0);
    if (!open) return std::unexpected(open.error());
    if (*open != 0) return false;
    auto set = db::set_meeting_state(c, local_id, db::MeetingState::Done, now);
    if (!set) return std::unexpected(set.error());
    return true;
  });
  if (!became_done) return std::unexpected(journal::step_error(became_done.error()));
  if (*became_done) {
    base::log::info(kTarget, "meeting {} is sent", local_id);
    tidy_empty_dirs(queue_->recordings_root(), local_id);
  }
  return {};
}

Step Uploader::drop_discarded(const db::MeetingRow& m) {
  auto rows = queue_->locked([&](db::Database& c) { return db::pieces_of(c, m.local_id); });
  if (!rows) return std::unexpected(journal::step_error(rows.error()));
  std::vector<std::filesystem::path> paths;
  paths.reserve(rows->size());
  for (const auto& p : *rows) paths.emplace_back(p.path);

  if (delete_meeting_files(queue_->recordings_root(), m.local_id, paths)) {
    auto r = queue_->write([&](db::Database& c) { return db::delete_meeting(c, m.local_id); });
    if (!r) return std::unexpected(journal::step_error(r.error()));
    if (auto observer = queue_->observer()) observer->dropped(m.local_id);
    return Tick::again();
  }
  const std::int64_t now = queue_->now_ms();
  const std::int64_t delay = backoff_ms(m.attempts, std::chrono::nanoseconds{0});
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE meetings SET attempts = attempts + 1, next_attempt_at = ?2, last_error = ?3, "
                        "updated_at = ?4 WHERE local_id = ?1",
                        m.local_id, now + delay, "files_not_removed", now);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  base::log::warn(kTarget, "meeting {}: its files could not all be removed; again in {} s", m.local_id, delay / 1000);
  return Tick::again();
}

}  // namespace movrel_desktop_lib::queue::worker
