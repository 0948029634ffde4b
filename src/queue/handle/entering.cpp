// Entering meetings and pieces, storing the finish record, marking private and discarding.
#include <sys/stat.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue {

namespace {

QueueError journal(const db::sql::Error& e) { return QueueError::journal(e.text); }

struct Discarding {
  std::vector<std::filesystem::path> paths;
  bool never_sent = false;
};

}  // namespace

std::expected<void, QueueError> UploadQueue::add_meeting(const LocalMeeting& meeting) {
  if (auto ok = check_local_id(meeting.local_id); !ok) return ok;
  if (meeting.local_id != records::client_meeting_id(meeting.create)) {
    return std::unexpected(QueueError::invalid("the meeting's local id must be its clientMeetingId"));
  }
  auto body = records::create_json(meeting.create);
  if (!body) return std::unexpected(body.error());
  const std::string title = records::window_title(meeting.create).value_or(std::string());
  const std::int64_t now = now_ms();
  auto inserted = write([&](db::Database& c) {
    return db::insert_meeting(c, meeting.local_id, meeting.account_user_id, *body, title, now);
  });
  if (!inserted) return std::unexpected(journal(inserted.error()));
  wake_.notify();
  if (auto obs = observer()) obs->meeting_added(meeting);
  return {};
}

std::expected<void, QueueError> UploadQueue::add_piece(const std::string& local_id, const pieces::ClosedPiece& piece) {
  if (auto ok = check_local_id(local_id); !ok) return ok;
  if (!base::fs::inside(root_ / local_id, piece.path)) {
    return std::unexpected(QueueError::invalid("a piece must be inside its meeting's folder in the queue"));
  }
  struct stat st {};
  if (::stat(piece.path.c_str(), &st) != 0) {
    return std::unexpected(QueueError::files(std::error_code(errno, std::system_category())));
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size != piece.bytes) {
    return std::unexpected(
        QueueError::invalid(fmt::format("the piece file has {} bytes, not the {} it was closed with", size, piece.bytes)));
  }
  const std::string& path_text = piece.path.native();
  if (!base::text::is_valid_utf8(path_text)) return std::unexpected(QueueError::invalid("the piece path is not valid text"));
  auto entered = write([&](db::Database& c) -> std::expected<void, QueueError> {
    auto row = db::meeting(c, local_id);
    if (!row) return std::unexpected(journal(row.error()));
    if (!*row) return std::unexpected(QueueError::no_meeting(local_id));
    if ((*row)->state != db::MeetingState::Recording) return std::unexpected(QueueError::closed(local_id));
    auto existing = db::piece(c, local_id, piece.track, piece.n);
    if (!existing) return std::unexpected(journal(existing.error()));
    if (*existing) {
      if ((*existing)->sha256 == piece.sha256) return {};
      return std::unexpected(QueueError::invalid(fmt::format("piece {} of {} is already queued with another checksum",
                                                             piece.n, pieces::track_str(piece.track))));
    }
    if (auto r = db::insert_piece(c, local_id, piece, path_text); !r) return std::unexpected(journal(r.error()));
    return {};
  });
  if (!entered) return entered;
  wake_.notify();
  if (auto obs = observer()) obs->piece_added(local_id, piece);
  return {};
}

std::expected<void, QueueError> UploadQueue::set_finish(const std::string& local_id, const FinishRequest& given) {
  FinishRequest finish = given;
  if (auto obs = observer()) obs->finishing(local_id, finish);
  auto body = records::finish_json(finish);
  if (!body) return std::unexpected(body.error());
  const std::int64_t now = now_ms();
  auto stored = write([&](db::Database& c) -> std::expected<void, QueueError> {
    auto row = db::meeting(c, local_id);
    if (!row) return std::unexpected(journal(row.error()));
    if (!*row) return std::unexpected(QueueError::no_meeting(local_id));
    const auto state = (*row)->state;
    if (state != db::MeetingState::Recording && state != db::MeetingState::Closed) {
      return std::unexpected(QueueError::closed(local_id));
    }
    auto st = c.prepare("UPDATE meetings SET finish_body = ?2, state = 'closed', updated_at = ?3 WHERE local_id = ?1");
    if (!st) return std::unexpected(journal(st.error()));
    st->bind(1, std::string_view(local_id)).bind(2, std::string_view(*body)).bind(3, now);
    if (auto r = st->run(); !r) return std::unexpected(journal(r.error()));
    return {};
  });
  if (!stored) return stored;
  wake_.notify();
  return {};
}

std::expected<void, QueueError> UploadQueue::set_private(const std::string& local_id) {
  const std::int64_t now = now_ms();
  auto changed_rows = write([&](db::Database& c) -> db::Result<std::int64_t> {
    auto st = c.prepare("UPDATE meetings SET private_pending = 1, updated_at = ?2 WHERE local_id = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, std::string_view(local_id)).bind(2, now);
    return st->run();
  });
  if (!changed_rows) return std::unexpected(journal(changed_rows.error()));
  if (*changed_rows == 0) return std::unexpected(QueueError::no_meeting(local_id));
  wake_.notify();
  return {};
}

std::expected<void, QueueError> UploadQueue::discard(const std::string& local_id) {
  if (auto obs = observer()) obs->discarded(local_id);
  const std::int64_t now = now_ms();
  // The rows go first, in one transaction; the files after it, outside every lock.
  auto marked = write([&](db::Database& c) -> db::Result<std::optional<Discarding>> {
    auto row = db::meeting(c, local_id);
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<Discarding>();
    Discarding out{{}, (*row)->never_sent()};
    auto ps = db::pieces_of(c, local_id);
    if (!ps) return std::unexpected(ps.error());
    for (auto& p : *ps) out.paths.emplace_back(std::move(p.path));
    auto del = c.prepare("DELETE FROM pieces WHERE local_id = ?1");
    if (!del) return std::unexpected(del.error());
    del->bind(1, std::string_view(local_id));
    if (auto r = del->run(); !r) return std::unexpected(r.error());
    auto up = c.prepare(
        "UPDATE meetings SET discard_pending = 1, state = 'discarded', held = NULL, attempts = 0, "
        "next_attempt_at = 0, last_error = NULL, updated_at = ?2 WHERE local_id = ?1");
    if (!up) return std::unexpected(up.error());
    up->bind(1, std::string_view(local_id)).bind(2, now);
    if (auto r = up->run(); !r) return std::unexpected(r.error());
    return std::optional<Discarding>(std::move(out));
  });
  if (!marked) return std::unexpected(journal(marked.error()));
  if (*marked) {
    const bool gone = worker::delete_meeting_files(root_, local_id, (*marked)->paths);
    if (gone && (*marked)->never_sent) {
      auto removed = write([&](db::Database& c) -> db::Result<std::int64_t> {
        auto st = c.prepare("DELETE FROM meetings WHERE local_id = ?1 AND create_tried = 0 AND server_id IS NULL");
        if (!st) return std::unexpected(st.error());
        st->bind(1, std::string_view(local_id));
        return st->run();
      });
      if (!removed) return std::unexpected(journal(removed.error()));
    }
  }
  wake_.notify();
  return {};
}

}  // namespace movrel_desktop_lib::queue
