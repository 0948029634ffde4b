#pragma once
// The queue's value types: what is entered, what is reported, and the holds.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "clock/clock.hpp"
#include "pieces/types.hpp"
#include "queue/db/journal.hpp"
#include "queue/error.hpp"
#include "queue/records.hpp"

namespace movrel_desktop_lib::queue {

inline constexpr std::string_view kTarget = "movrel_desktop_lib::queue";

// A meeting to enter: its local id, the recording account's user id and its create request, whose
// "clientMeetingId" must be the same local id.
struct LocalMeeting {
  std::string local_id;
  std::string account_user_id;
  CreateMeetingRequest create;
};

struct QueueAccount {
  std::string user_id;
  std::string email;
  bool operator==(const QueueAccount&) const = default;
};

// The queue-wide hold. `label` is the other account's e-mail or user id for OtherAccount and the
// download address for AppOutdated; empty otherwise.
struct QueueHold {
  enum class Kind : std::uint8_t { SignIn = 0, OtherAccount = 1, AppOutdated = 2, WorkspaceInactive = 3 };
  Kind kind = Kind::SignIn;
  std::string label;

  static QueueHold sign_in() { return {Kind::SignIn, {}}; }
  static QueueHold other_account(std::string label) { return {Kind::OtherAccount, std::move(label)}; }
  static QueueHold app_outdated(std::string download_url) { return {Kind::AppOutdated, std::move(download_url)}; }
  static QueueHold workspace_inactive() { return {Kind::WorkspaceInactive, {}}; }

  bool operator==(const QueueHold&) const = default;
};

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

// Where the queue's journal stands: `own` moves with every change the queue makes, `outside` with
// every change another connection commits. Figures computed at one version hold until it moves.
struct JournalVersion {
  std::uint64_t own = 0;
  std::int64_t outside = 0;
  bool operator==(const JournalVersion&) const = default;
};

struct Uploading {
  std::string title;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const Uploading&) const = default;
};

struct QueueStats {
  std::optional<Uploading> uploading;
  std::optional<std::string> other_account;
  std::uint64_t queued_pieces = 0;
  std::uint64_t queued_bytes = 0;
  std::uint64_t active_meetings = 0;
  std::uint64_t other_account_meetings = 0;
  std::uint64_t retryable_held = 0;
  bool near_cap = false;
  bool full = false;
  bool operator==(const QueueStats&) const = default;
};

// Four fifths of 3 GiB, rounded down, and 3 GiB less one: the queue is near its cap above the first
// and full above the second.
inline constexpr std::uint64_t kNearCapBytes = 2'576'980'377;
inline constexpr std::uint64_t kFullAboveBytes = 3'221'225'471;

struct MeetingInfo {
  std::string local_id;
  std::string account_user_id;
  std::string title;
  std::optional<std::string> server_id;
  std::optional<std::string> last_error;
  std::optional<std::string> held;
  clock::WallTime next_attempt;
  std::uint32_t attempts = 0;
  bool private_pending = false;
  bool discard_pending = false;
  bool finish_sent = false;
  db::MeetingState state = db::MeetingState::Recording;
};

struct PieceInfo {
  pieces::Track track = pieces::Track::Mic;
  std::uint32_t n = 0;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t start_offset_ms = 0;
  std::uint64_t duration_ms = 0;
  db::PieceState state = db::PieceState::Closed;
  std::uint32_t attempts = 0;
  clock::WallTime next_attempt;
  std::optional<std::string> last_error;
  std::optional<std::string> held;
};

struct UnsentMeeting {
  std::string local_id;
  std::string title;
  std::optional<std::string> server_id;
  bool operator==(const UnsentMeeting&) const = default;
};

// Reports to the device transcriber. Called on the reporting operation's thread, after every queue
// lock is released; implementations must not throw.
class QueueObserver {
 public:
  virtual ~QueueObserver() = default;
  virtual void meeting_added(const LocalMeeting& meeting) = 0;
  virtual void piece_added(const std::string& local_id, const pieces::ClosedPiece& piece) = 0;
  // May change the record before the queue stores it (the device transcriber sets its flag).
  virtual void finishing(const std::string& local_id, FinishRequest& finish) = 0;
  virtual void discarded(const std::string& local_id) = 0;
  virtual void dropped(const std::string& local_id) = 0;
};

// 1 to 64 bytes of ASCII letters, digits, "-" and "_"; anything else is "\"…\" is not a usable meeting id".
std::expected<void, QueueError> check_local_id(std::string_view local_id);

// A journal timestamp as a UTC date and time; a value our date type cannot hold gives the epoch.
clock::WallTime to_utc(std::int64_t ms);

}  // namespace movrel_desktop_lib::queue
