#pragma once
// The upload worker: one long-lived task that lets the queue run one upload pass after another,
// each pass taking at most one step (one service call, or the local removal of one discarded
// meeting), and sorts every failure into a retry, a hold or a drop.
//
// A pass runs on the blocking pool as one job (journal, files and service calls are all blocking);
// the connection's lock is taken only for one read or one transaction at a time and never across
// a service call, a file deletion or a callback.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/device_api.hpp"
#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "queue/db.hpp"
#include "queue/error.hpp"
#include "queue/types.hpp"

namespace movrel_desktop_lib::queue {

class UploadQueue;

// The outcome of one upload pass.
struct Tick {
  enum class Kind : std::uint8_t { Held = 0, Again = 1, Idle = 2 };
  Kind kind = Kind::Again;
  QueueHold hold;                      // Held
  std::optional<clock::WallTime> at;   // Idle: when something becomes due; none when nothing waits

  static Tick held(QueueHold hold) { return {Kind::Held, std::move(hold), std::nullopt}; }
  static Tick again() { return {Kind::Again, {}, std::nullopt}; }
  static Tick idle(std::optional<clock::WallTime> at) { return {Kind::Idle, {}, at}; }
  bool operator==(const Tick&) const = default;
};

namespace worker {

// The kind of service call that failed.
enum class CallKind : std::uint8_t { Meeting = 0, Discard = 1, Piece = 2, Transfer = 3 };

struct Reaction {
  enum class Kind : std::uint8_t { Retry, NewLink, CheckFile, HoldQueue, Hold, Closed, OtherAccount };
  Kind kind = Kind::Retry;
  std::chrono::nanoseconds after{0};  // Retry: the delay the service asked for, at most 3600 s
  QueueHold hold;                     // HoldQueue
  bool piece = false;                 // Hold: the piece (true) or its whole meeting (false)
  bool operator==(const Reaction&) const = default;
};

// Where the download page is when the service names none.
inline constexpr std::string_view kDefaultDownloadUrl = "https://movrel.app/download";

Reaction classify(const api::errors::ApiError& error, CallKind kind);
// "not_found (404)", "network", "other_account": the code's text and, with an answer, its status.
std::string describe(const api::errors::ApiError& error);
// The back-off after `attempts` earlier failures, with the service's own delay, in milliseconds.
std::int64_t backoff_ms(std::uint32_t attempts, std::chrono::nanoseconds after);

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

  void set_probe(std::function<void(Point)> probe) { probe_ = std::move(probe); }

  // ---- the pass and its steps (public for tests) ----
  std::expected<Head, StepError> head(const db::MeetingRow& m);
  Step execute(const Head& head, const db::MeetingRow& m);

  Step do_create(const db::MeetingRow& m);
  Step do_private(const db::MeetingRow& m);
  Step do_discard(const db::MeetingRow& m);
  Step do_finish(const db::MeetingRow& m);
  Step drop_discarded(const db::MeetingRow& m);
  std::expected<void, StepError> finish_if_complete(const std::string& local_id);

  Step do_piece(const db::MeetingRow& m, const db::PieceRow& p);
  std::optional<api::types::PieceLink> stored_link(const db::PieceRow& p);
  std::expected<void, StepError> keep_link(const db::PieceRow& p, const api::types::PieceLink& link);
  Step after_confirm(const std::string& local_id, const db::PieceRow& p, const api::types::ConfirmResponse& answer);

  // ---- error reactions ----
  Step react_meeting(const db::MeetingRow& m, const api::errors::ApiError& error, CallKind kind);
  Step react_piece(const std::string& local_id, const db::PieceRow& p, const api::errors::ApiError& error,
                   CallKind kind);
  Step fail_piece(const db::PieceRow& p, std::chrono::nanoseconds delay, std::string text, bool drop_link);
  Step hold_piece(const db::PieceRow& p, std::string_view reason, std::string_view text);
  Tick journal_trouble(const QueueError& error);
  // Nothing when the meeting was set aside and the pass may go on.
  std::optional<Tick> row_trouble(const std::string& local_id, const StepError& error);
  // The service no longer has the meeting: stop its recording, or drop it locally.
  std::expected<void, StepError> drop_closed_meeting(const std::string& local_id);

 private:
  Tick pass();
  std::shared_ptr<api::DeviceApi> service_for(const db::MeetingRow& m) const;
  Step meeting_backoff(const db::MeetingRow& m, std::chrono::nanoseconds after, const std::string& text);
  Step meeting_hold(const std::string& local_id, std::string_view reason, const std::string& text);
  std::expected<void, StepError> success_reset_with(const std::string& local_id, const char* sql);
  void at(Point point) const {
    if (probe_) probe_(point);
  }

  std::shared_ptr<UploadQueue> queue_;
  std::function<void(Point)> probe_;
  struct Permit;
  std::shared_ptr<Permit> permit_;
};

using AccountSource = std::function<std::optional<QueueAccount>()>;

inline constexpr std::chrono::milliseconds kSoftHoldLift{600'000};

// The worker loop; never completes. Spawn it on the shared runtime and drop its handle.
base::rt::Task<void> drive(std::shared_ptr<UploadQueue> queue, AccountSource account);
base::rt::Task<void> drive_with(std::shared_ptr<UploadQueue> queue, AccountSource account,
                                std::chrono::milliseconds lift_interval);

// How long the loop waits after a pass that did not end `Again`: the distance to the next due
// time (at most 30 s), cut short by the next soft-hold lift (never less than 10 ms).
std::chrono::milliseconds sleep_length(const Tick& tick, clock::WallTime now, std::chrono::milliseconds since_lift,
                                       std::chrono::milliseconds lift_interval);

}  // namespace worker
}  // namespace movrel_desktop_lib::queue
