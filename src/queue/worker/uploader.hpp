#pragma once
// The upload worker's passes: each pass takes at most one step (one service call, or the local
// removal of one discarded meeting) and sorts every failure into a retry, a hold or a drop.
//
// A pass runs on the blocking pool as one job (journal, files and service calls are all blocking);
// the connection's lock is taken only for one read or one transaction at a time and never across
// a service call, a file deletion or a callback.
//
//   auto uploader = std::make_shared<queue::worker::Uploader>(queue);
//   const queue::Tick tick = co_await uploader->run_once();
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/device_api.hpp"
#include "base/rt.hpp"
#include "queue/db/journal.hpp"
#include "queue/error.hpp"
#include "queue/types.hpp"
#include "queue/worker/known.hpp"
#include "queue/worker/reactions.hpp"

namespace movrel_desktop_lib::queue {
class UploadQueue;
}

namespace movrel_desktop_lib::queue::worker {

// The next step of one meeting.
struct Head {
  enum class Kind : std::uint8_t {
    DropLocally = 0,
    Create = 1,
    DiscardOnService = 2,
    SendPrivate = 3,
    Finish = 4,
    Upload = 5,
    CheckComplete = 6,
  };
  Kind kind = Kind::CheckComplete;
  std::int64_t due = 0;               // ms since the epoch
  std::optional<db::PieceRow> piece;  // Upload
};

// What a pass found of one meeting in its turn.
struct Seen {
  enum class Kind : std::uint8_t {
    Gone,     // not among the account's waiting meetings
    Unknown,  // to be read again in its turn (set aside, or to be acted on)
    Waiting,  // its next step is due at `due`, not yet
    Quiet,    // nothing to do until its rows change
    Stop,     // the pass ends with `tick`
  };
  Kind kind = Kind::Unknown;
  std::int64_t due = 0;
  Tick tick;
};

// Due when `due` is past, or so far ahead (more than 61 minutes) that the clock must have gone back.
bool is_due(std::int64_t due, std::int64_t now_ms);

// A failure met while handling one meeting. `unreadable`: the row or one of its stored records
// cannot be read, so the meeting is set aside rather than the whole queue made to wait.
struct StepError {
  QueueError error;
  bool unreadable = false;
};
using Step = std::expected<Tick, StepError>;

// Points of a pass at which a test can stop the process.
enum class Point : std::uint8_t {
  CreateAnswered,   // the create call returned, its meeting id not yet stored
  PieceSent,        // the piece reached storage, the confirmation not yet asked for
  ConfirmAnswered,  // the service confirmed the piece, the journal not yet told
  ConfirmCommitted, // the confirmation is in the journal, the files not yet deleted
};

// Runs the upload passes of one queue. One per queue: it holds the queue's pass permit.
class Uploader : public std::enable_shared_from_this<Uploader> {
 public:
  explicit Uploader(std::shared_ptr<UploadQueue> queue);
  Uploader(const Uploader&) = delete;
  Uploader& operator=(const Uploader&) = delete;

  // One pass on the blocking pool; passes never overlap. Never fails.
  base::rt::Task<Tick> run_once();
  // The same pass on the calling thread (which must not be an io thread of the runtime).
  Tick run_once_blocking();

 private:
  // Tests reach the steps and the stop points through it (tests/support/queue).
  friend class UploaderPeer;

  Tick pass();
  std::expected<Head, StepError> head(const db::MeetingRow& m);
  Step execute(const Head& head, const db::MeetingRow& m);
  std::shared_ptr<api::DeviceApi> service_for(const db::MeetingRow& m) const;

  // ---- meeting steps ----
  Step do_create(const db::MeetingRow& m);
  Step do_private(const db::MeetingRow& m);
  Step do_discard(const db::MeetingRow& m);
  Step do_finish(const db::MeetingRow& m);
  Step drop_discarded(const db::MeetingRow& m);
  std::expected<void, StepError> finish_if_complete(const std::string& local_id);
  std::expected<void, StepError> success_reset_with(const std::string& local_id, const char* sql);

  // ---- piece steps ----
  Step do_piece(const db::MeetingRow& m, const db::PieceRow& p);
  std::optional<api::types::PieceLink> stored_link(const db::PieceRow& p);
  std::expected<void, StepError> keep_link(const db::PieceRow& p, const api::types::PieceLink& link);
  Step after_confirm(const std::string& local_id, const db::PieceRow& p, const api::types::ConfirmResponse& answer);

  // ---- error reactions ----
  Step react_meeting(const db::MeetingRow& m, const api::errors::ApiError& error, CallKind kind);
  Step react_piece(const std::string& local_id, const db::PieceRow& p, const api::errors::ApiError& error,
                   CallKind kind);
  Step meeting_backoff(const db::MeetingRow& m, std::chrono::nanoseconds after, const std::string& text);
  Step meeting_hold(const std::string& local_id, std::string_view reason, const std::string& text);
  Step fail_piece(const db::PieceRow& p, std::chrono::nanoseconds delay, std::string text, bool drop_link);
  Step hold_piece(const db::PieceRow& p, std::string_view reason, std::string_view text);
  Tick journal_trouble(const QueueError& error);
  // Nothing when the meeting was set aside and the pass may go on.
  std::optional<Tick> row_trouble(const std::string& local_id, const StepError& error);
  // The service no longer has the meeting: stop its recording, or drop it locally.
  std::expected<void, StepError> drop_closed_meeting(const std::string& local_id);

  void at(Point point) const {
    if (probe_) probe_(point);
  }

  // What the last pass that found nothing due saw. While the journal and the account stay as they
  // were, the clock has not gone back and its earliest due time is still ahead, nothing can have
  // become due, and a pass gives the same answer without reading every waiting meeting again.
  struct Idle {
    JournalVersion version;
    std::optional<std::string> account;
    std::int64_t at = 0;
    std::optional<std::int64_t> earliest;
    Tick tick;
    bool holds(const JournalVersion& v, const std::optional<std::string>& a, std::int64_t now) const {
      return version == v && account == a && now >= at && (!earliest || now < *earliest);
    }
  };
  // A pass over the waiting meetings of `account`, after the discarded ones: `outside` is where
  // other connections' changes stand (none when SQLite cannot tell, and then nothing is kept).
  Tick scan(const std::string& account, std::int64_t now, std::optional<std::int64_t> outside,
            std::optional<std::int64_t>& earliest);
  // Its two halves: the known meetings, then the part of the order not read yet; each ends the
  // pass with a tick when a meeting does.
  std::optional<Tick> walk_known(const std::string& account, std::int64_t now, std::optional<std::int64_t>& earliest);
  std::optional<Tick> read_rest(const std::string& account, std::int64_t now, std::optional<std::int64_t>& earliest);
  Tick nothing_due(const std::optional<std::int64_t>& earliest);
  // Brings known_ up to the journal: starts it over after another connection's change or for
  // another account, else reads again the meetings this connection changed since the last pass.
  std::optional<Tick> catch_up(const std::string& account, std::optional<std::int64_t> outside);
  // What a pass does with one meeting in its turn: acts on it when its step is due.
  Seen visit(const std::string& id, const std::string& account, std::int64_t now);
  // The same without acting or writing anything: a check for completion stays Unknown.
  Seen look(const std::string& id, const std::string& account);

  std::shared_ptr<UploadQueue> queue_;
  std::function<void(Point)> probe_;
  // All three touched by the pass holding the permit only.
  std::optional<Idle> idle_;
  KnownSteps known_;
  bool trouble_ = false;  // the pass met a journal or row error
  struct Permit;
  std::shared_ptr<Permit> permit_;
  int passes_waiting() const;
};

}  // namespace movrel_desktop_lib::queue::worker
