// Entering meetings and pieces, storing the finish record, marking private and discarding.
#include <sys/stat.h>

#include <cerrno>

#include "queue/local_fs.hpp"
#include "queue/upload_queue.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue {

namespace {

QueueError journal(const sql::Error& e) { return QueueError::journal(e.text); }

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
  {
    std::lock_guard lock(conn_mu_);
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return std::unexpected(journal(tx.error()));
    auto inserted = db::insert_meeting(conn_, meeting.local_id, meeting.account_user_id, *body, title, now);
    if (!inserted) return std::unexpected(journal(inserted.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(journal(r.error()));
  }
  wake_.notify();
  if (auto obs = observer()) obs->meeting_added(meeting);
  return {};
}

std::expected<void, QueueError> UploadQueue::add_piece(const std::string& local_id, const pieces::ClosedPiece& piece) {
  if (auto ok = check_local_id(local_id); !ok) return ok;
  if (!local_fs::inside(root_ / local_id, piece.path)) {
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
  if (!local_fs::is_utf8(path_text)) return std::unexpected(QueueError::invalid("the piece path is not valid text"));
  {
    std::lock_guard lock(conn_mu_);
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return std::unexpected(journal(tx.error()));
    auto row = db::meeting(conn_, local_id);
    if (!row) return std::unexpected(journal(row.error()));
    if (!*row) return std::unexpected(QueueError::no_meeting(local_id));
    if ((*row)->state != db::MeetingState::Recording) return std::unexpected(QueueError::closed(local_id));
    auto existing = db::piece(conn_, local_id, piece.track, piece.n);
    if (!existing) return std::unexpected(journal(existing.error()));
    if (*existing) {
      if ((*existing)->sha256 != piece.sha256) {
        return std::unexpected(QueueError::invalid(fmt::format("piece {} of {} is already queued with another checksum",
                                                               piece.n, pieces::track_str(piece.track))));
      }
    } else if (auto r = db::insert_piece(conn_, local_id, piece, path_text); !r) {
      return std::unexpected(journal(r.error()));
    }
    if (auto r = tx->commit(); !r) return std::unexpected(journal(r.error()));
  }
  wake_.notify();
  if (auto obs = observer()) obs->piece_added(local_id, piece);
  return {};
}

std::expected<void, QueueError> UploadQueue::set_finish(const std::string& local_id, const FinishRequest& finish) {
  if (auto obs = observer()) obs->finishing(local_id, finish);
  auto body = records::finish_json(finish);
  if (!body) return std::unexpected(body.error());
  const std::int64_t now = now_ms();
  {
    std::lock_guard lock(conn_mu_);
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return std::unexpected(journal(tx.error()));
    auto row = db::meeting(conn_, local_id);
    if (!row) return std::unexpected(journal(row.error()));
    if (!*row) return std::unexpected(QueueError::no_meeting(local_id));
    const auto state = (*row)->state;
    if (state != db::MeetingState::Recording && state != db::MeetingState::Closed) {
      return std::unexpected(QueueError::closed(local_id));
    }
    auto st = conn_.prepare("UPDATE meetings SET finish_body = ?2, state = 'closed', updated_at = ?3 WHERE local_id = ?1");
    if (!st) return std::unexpected(journal(st.error()));
    st->bind(1, std::string_view(local_id)).bind(2, std::string_view(*body)).bind(3, now);
    if (auto r = st->run(); !r) return std::unexpected(journal(r.error()));
    if (auto r = tx->commit(); !r) return std::unexpected(journal(r.error()));
  }
  wake_.notify();
  return {};
}

std::expected<void, QueueError> UploadQueue::set_private(const std::string& local_id) {
  const std::int64_t now = now_ms();
  std::int64_t changed_rows = 0;
  {
    std::lock_guard lock(conn_mu_);
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return std::unexpected(journal(tx.error()));
    auto st = conn_.prepare("UPDATE meetings SET private_pending = 1, updated_at = ?2 WHERE local_id = ?1");
    if (!st) return std::unexpected(journal(st.error()));
    st->bind(1, std::string_view(local_id)).bind(2, now);
    auto n = st->run();
    if (!n) return std::unexpected(journal(n.error()));
    changed_rows = *n;
    if (auto r = tx->commit(); !r) return std::unexpected(journal(r.error()));
  }
  if (changed_rows == 0) return std::unexpected(QueueError::no_meeting(local_id));
  wake_.notify();
  return {};
}

std::expected<void, QueueError> UploadQueue::discard(const std::string& local_id) {
  if (auto obs = observer()) obs->discarded(local_id);
  const std::int64_t now = now_ms();
  bool found = false;
  bool never_sent = false;
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(conn_mu_);
    auto tx = sql::Transaction::begin(conn_);
    if (!tx) return std::unexpected(journal(tx.error()));
    auto row = db::meeting(conn_, local_id);
    if (!row) return std::unexpected(journal(row.error()));
    if (*row) {
      found = true;
      auto ps = db::pieces_of(conn_, local_id);
      if (!ps) return std::unexpected(journal(ps.error()));
      for (auto& p : *ps) paths.emplace_back(std::move(p.path));
      auto del = conn_.prepare("DELETE FROM pieces WHERE local_id = ?1");
      if (!del) return std::unexpected(journal(del.error()));
      del->bind(1, std::string_view(local_id));
      if (auto r = del->run(); !r) return std::unexpected(journal(r.error()));
      auto up = conn_.prepare(
          "UPDATE meetings SET discard_pending = 1, state = 'discarded', held = NULL, attempts = 0, "
          "next_attempt_at = 0, last_error = NULL, updated_at = ?2 WHERE local_id = ?1");
      if (!up) return std::unexpected(journal(up.error()));
      up->bind(1, std::string_view(local_id)).bind(2, now);
      if (auto r = up->run(); !r) return std::unexpected(journal(r.error()));
      never_sent = !(*row)->server_id && !(*row)->create_tried;
    }
    if (auto r = tx->commit(); !r) return std::unexpected(journal(r.error()));
  }
  if (found) {
    const bool gone = worker::delete_meeting_files(root_, local_id, paths);
    if (gone && never_sent) {
      std::lock_guard lock(conn_mu_);
      auto removed = [&]() -> sql::Result<void> {
        auto tx = sql::Transaction::begin(conn_);
        if (!tx) return std::unexpected(tx.error());
        auto st = conn_.prepare(
            "DELETE FROM meetings WHERE local_id = ?1 AND create_tried = 0 AND server_id IS NULL");
        if (!st) return std::unexpected(st.error());
        st->bind(1, std::string_view(local_id));
        if (auto r = st->run(); !r) return std::unexpected(r.error());
        return tx->commit();
      }();
      if (!removed) return std::unexpected(journal(removed.error()));
    }
  }
  wake_.notify();
  return {};
}

}  // namespace movrel_desktop_lib::queue
