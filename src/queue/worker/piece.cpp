// The upload of one piece: a storage link (kept in the journal for reuse), the transfer, the
// confirmation, and only then the deletion of the confirmed files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/log.hpp"
#include "queue/worker/journal.hpp"
#include "queue/handle/upload_queue.hpp"
#include "queue/worker/uploader.hpp"
#include "queue/worker/files.hpp"

namespace movrel_desktop_lib::queue::worker {

namespace types = api::types;

namespace {

// A kept link is used only with at least this much of its life left.
constexpr std::int64_t kLinkMarginMs = 60'000;
constexpr std::int64_t kLinkLifeCapMs = 3'600'000;

// The kind of a file error as the logs and the journal name it.
std::string_view error_kind(int err) {
  switch (err) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENAMETOOLONG: return "InvalidFilename";
    case ELOOP: return "FilesystemLoop";
    case EIO: return "Uncategorized";
    case ENOMEM: return "OutOfMemory";
    case EINTR: return "Interrupted";
    default: return "Other";
  }
}

}  // namespace

Step Uploader::do_piece(const db::MeetingRow& m, const db::PieceRow& p) {
  if (!m.server_id) return Tick::again();

  struct stat st {};
  if (::stat(p.path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return hold_piece(p, "file_missing", "the file is not on disk");
    return fail_piece(p, std::chrono::nanoseconds{0}, fmt::format("file_unreadable ({})", error_kind(err)), false);
  }
  if (static_cast<std::uint64_t>(st.st_size) != p.bytes) return hold_piece(p, "file_changed", "the file changed on disk");

  auto service = service_for(m);
  if (!service) return Tick::idle(to_utc(queue_->now_ms() + 10'000));

  std::optional<types::PieceLink> link = stored_link(p);
  if (!link) {
    const types::PieceUrlRequest request{p.track, p.n, p.bytes, p.sha256, p.start_offset_ms, p.duration_ms};
    auto fresh = service->piece_upload_url(*m.server_id, request);
    if (!fresh) return react_piece(m.local_id, p, fresh.error(), CallKind::Piece);
    if (auto kept = keep_link(p, *fresh); !kept) return std::unexpected(kept.error());
    link = std::move(*fresh);
  }

  if (auto sent = service->put_piece(*link, p.path); !sent) {
    return react_piece(m.local_id, p, sent.error(), CallKind::Transfer);
  }
  at(Point::PieceSent);

  auto answer = service->piece_confirm(*m.server_id, types::PieceRef{p.track, p.n});
  if (!answer) return react_piece(m.local_id, p, answer.error(), CallKind::Piece);
  at(Point::ConfirmAnswered);
  return after_confirm(m.local_id, p, *answer);
}

std::optional<types::PieceLink> Uploader::stored_link(const db::PieceRow& p) {
  if (!p.link_json || !p.link_expires_at) return std::nullopt;
  if (*p.link_expires_at - queue_->now_ms() < kLinkMarginMs) return std::nullopt;
  auto link = types::read<types::PieceLink>(*p.link_json);
  if (!link) return std::nullopt;
  return std::move(*link);
}

std::expected<void, StepError> Uploader::keep_link(const db::PieceRow& p, const types::PieceLink& link) {
  const std::int64_t now = queue_->now_ms();
  // The service's own clock measures the lifetime, so this computer's clock offset does not matter.
  const std::int64_t life = std::clamp<std::int64_t>(
      std::chrono::floor<std::chrono::milliseconds>(link.expires_at - link.server_time).count(), 0, kLinkLifeCapMs);
  std::string text;
  try {
    text = link.serialize();
  } catch (const std::exception& e) {
    return std::unexpected(journal::record_error(e.what()));
  }
  const std::string track(pieces::track_str(p.track));
  auto r = queue_->write([&](db::Database& c) {
    return journal::run(c,
                        "UPDATE pieces SET link_json = ?4, link_expires_at = ?5 WHERE local_id = ?1 AND track = ?2 "
                        "AND n = ?3",
                        p.local_id, track, p.n, text, now + life);
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  return {};
}

Step Uploader::after_confirm(const std::string& local_id, const db::PieceRow& p, const types::ConfirmResponse& answer) {
  if (!answer.confirmed) return fail_piece(p, std::chrono::nanoseconds{0}, "not_confirmed", false);

  static constexpr const char* kConfirm =
      "UPDATE pieces SET state = 'confirmed', link_json = NULL, link_expires_at = NULL, last_error = NULL WHERE "
      "local_id = ?1 AND track = ?2 AND n = ?3 AND state = 'closed'";
  std::vector<std::filesystem::path> confirmed;
  auto r = queue_->write([&](db::Database& c) -> db::sql::Result<std::int64_t> {
    confirmed.clear();
    const std::string track(pieces::track_str(p.track));
    auto counted = journal::run(c, "UPDATE pieces SET attempts = attempts + 1 WHERE local_id = ?1 AND track = ?2 AND n = ?3",
                                local_id, track, p.n);
    if (!counted) return counted;
    auto own = journal::run(c, kConfirm, local_id, track, p.n);
    if (!own) return own;
    if (*own == 1) confirmed.emplace_back(p.path);
    // The service may report pieces it holds that this computer has not yet seen confirmed.
    for (const auto& [which, numbers] : {std::pair{pieces::Track::Mic, &answer.received.mic},
                                         std::pair{pieces::Track::Call, &answer.received.call}}) {
      const std::string other_track(pieces::track_str(which));
      for (const std::uint32_t n : *numbers) {
        auto other = db::piece(c, local_id, which, n);
        if (!other) return std::unexpected(other.error());
        if (!*other || (*other)->held) continue;
        auto changed = journal::run(c, kConfirm, local_id, other_track, n);
        if (!changed) return changed;
        if (*changed == 1) confirmed.emplace_back((*other)->path);
      }
    }
    return std::int64_t{0};
  });
  if (!r) return std::unexpected(journal::step_error(r.error()));
  at(Point::ConfirmCommitted);

  UploadQueue::after_confirmed(queue_->recordings_root(), local_id, confirmed);
  base::log::debug(kTarget, "piece {} of {} confirmed ({} on the server)", p.n, pieces::track_str(p.track),
                   confirmed.size());

  if (auto done = finish_if_complete(local_id); !done) return std::unexpected(done.error());
  return Tick::again();
}

}  // namespace movrel_desktop_lib::queue::worker
