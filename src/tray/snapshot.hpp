#pragma once
// The one state record every window shows, and the inputs it is shaped from. The runtime gathers
// the inputs; build_snapshot shapes them (pure: it only reads its argument). The JSON form is the
// whole contract with the pages: keys, their order and every enumeration text are fixed. Two
// snapshots compare equal exactly when a window would show the same thing, so the emitter sends
// only changes.
//
//   auto snap = tray::snapshot::build_snapshot(inputs);
//   shell.emit("snapshot", tray::snapshot::to_json(snap));
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/types/enums.hpp"
#include "api/types/recent.hpp"
#include "auth/session.hpp"
#include "base/time.hpp"
#include "detect/rules.hpp"
#include "locale/locale.hpp"
#include "pieces/types.hpp"
#include "queue/types.hpp"
#include "session/machine.hpp"

namespace movrel_desktop_lib::tray::snapshot {

// In this order; the windows get the texts of attention_text.
enum class Attention : std::uint8_t {
  CallAudioDenied,
  MicDenied,
  FirstRunPending,
  AccessibilityMissing,
  MuteNeedsAccessibility,
  MuteUnreadable,
  SignedOutRemote,
  HeldForOtherAccount,
  AppOutdated,
  QueueNearCap,
  QueueFull,
  WorkspaceInactive,
  WindowsTooOld,
  ChannelGaveUp,
  MicFallback,
  LowDisk,
  RecordingFailed,
  RecorderDown,
};

std::string_view attention_text(Attention a);

struct AttentionDetail {
  std::vector<pieces::Track> gave_up;        // whose capture gave up, "mic" before "call"
  std::optional<std::string> other_account;  // the label of the account whose meetings wait
  bool operator==(const AttentionDetail&) const = default;
};

// In this order.
enum class UpdateKind : std::uint8_t {
  UpToDate,
  Checking,
  CheckFailed,
  UpdatesOff,
  Downloading,
  ReadyAfterCall,
  Installing,
  Failed,
};

std::string_view update_kind_text(UpdateKind k);

// What the update reporter last said.
struct UpdateState {
  UpdateKind state = UpdateKind::UpToDate;
  std::optional<std::string> version;
  bool operator==(const UpdateState&) const = default;
};

// The line telling that a followed meeting's notes are ready.
struct NotesReady {
  std::string meeting_id;
  std::string title;
  std::string url;
  // None when the meeting had no destinations.
  std::optional<std::vector<std::pair<api::types::DestinationType, std::string>>> destinations;
  std::uint32_t duration_min = 0;
  bool review = false;
  bool operator==(const NotesReady&) const = default;
};

// A meeting still on this computer: (local id, title).
using PendingRow = std::pair<std::string, std::string>;

struct SnapshotInputs {
  // The queue-wide hold, or else the other-account hold.
  std::optional<queue::QueueHold> hold;
  std::string app_version;
  std::vector<api::types::RecentItem> recent;  // at most 5, server order
  // Unsent meetings of the signed-in account, without the one being recorded and any in `recent`.
  std::vector<PendingRow> unsent;
  std::vector<Attention> attention;  // already ordered
  AttentionDetail attention_detail;
  std::optional<auth::session::Account> account;
  std::optional<session::machine::RecordingView> recording;
  std::optional<std::string> consent_line;  // in the UI language
  std::optional<detect::rules::DetectedCall> detected_call;
  std::optional<detect::rules::DetectedCall> pending_ask;
  queue::QueueStats queue_stats;
  std::optional<NotesReady> notes_ready;  // already limited to its two hours
  std::optional<std::string> update_version;
  UpdateKind update_kind = UpdateKind::UpToDate;
  std::optional<base::time::SysTime> paused_until;  // microseconds, so the year 9999 fits
  api::types::Platform platform = api::types::Platform::Mac;
  locale::Locale locale;
  bool badge_visible = false;
  bool private_allowed = false;
  api::types::RecordMode record_mode = api::types::RecordMode::Manual;
};

struct AccountView {
  std::string name;
  std::string email;
  std::string workspace_name;
  bool operator==(const AccountView&) const = default;
};

// None: paused until turned back on.
struct AutoPaused {
  std::optional<base::time::SysTime> until;
  bool operator==(const AutoPaused&) const = default;
};

struct CallDetectedView {
  api::types::CallApp app = api::types::CallApp::Unknown;
  std::string app_label;
  bool operator==(const CallDetectedView&) const = default;
};

struct AskView {
  api::types::CallApp app = api::types::CallApp::Unknown;
  std::string app_label;
  std::optional<std::string> title;
  bool operator==(const AskView&) const = default;
};

// In this order.
enum class RowStatus : std::uint8_t { Recording, Uploading, UploadingLocal, Processing, Ready, NeedsReview, Failed };

std::string_view row_status_text(RowStatus s);

struct RecentRow {
  std::string id;
  std::string title;
  RowStatus status = RowStatus::UploadingLocal;
  std::optional<std::string> url;
  std::optional<std::uint32_t> waiting_ahead;  // the key is left out when none
  bool operator==(const RecentRow&) const = default;
};

struct SentToLine {
  api::types::DestinationType type = api::types::DestinationType::Email;
  std::string name;
  bool operator==(const SentToLine&) const = default;
};

struct QueueView {
  std::uint64_t pieces = 0;
  std::uint64_t bytes = 0;
  std::uint64_t meetings = 0;
  std::uint64_t retryable_held = 0;
  bool operator==(const QueueView&) const = default;
};

// The main status line, one variant per "kind", in the order of the type.
struct SignedOutStatus {
  bool operator==(const SignedOutStatus&) const = default;
};
struct ReadyStatus {
  api::types::RecordMode record_mode = api::types::RecordMode::Manual;
  bool operator==(const ReadyStatus&) const = default;
};
struct AutoPausedStatus {
  std::optional<base::time::SysTime> until;
  bool operator==(const AutoPausedStatus&) const = default;
};
struct RecordingStatus {
  std::uint64_t elapsed_sec = 0;
  api::types::CallApp app = api::types::CallApp::Unknown;
  std::string app_label;
  std::optional<std::string> title;
  std::optional<bool> muted;  // none: unknown
  bool paused = false;
  bool is_private = false;
  bool badge_visible = false;
  bool operator==(const RecordingStatus&) const = default;
};
struct SendingStatus {
  std::string title;
  std::uint32_t sent = 0;
  std::uint32_t total = 0;
  bool operator==(const SendingStatus&) const = default;
};
struct NotesReadyStatus {
  std::string meeting_id;
  std::string title;
  std::uint32_t duration_min = 0;
  std::string url;
  bool review = false;
  std::optional<std::vector<SentToLine>> sent_to;
  bool operator==(const NotesReadyStatus&) const = default;
};
using Status =
    std::variant<SignedOutStatus, ReadyStatus, AutoPausedStatus, RecordingStatus, SendingStatus, NotesReadyStatus>;

struct SnapshotError {
  std::string text;
  const std::string& message() const { return text; }
};

struct AppSnapshot {
  api::types::Platform platform = api::types::Platform::Mac;
  locale::Locale locale;
  std::string app_version;
  bool private_allowed = false;
  std::optional<std::string> consent_line;
  std::optional<AccountView> account;
  Status status;
  std::vector<Attention> attention;
  AttentionDetail attention_detail;
  std::optional<AutoPaused> auto_paused;
  std::optional<CallDetectedView> call_detected;
  std::optional<AskView> ask;
  std::vector<RecentRow> recent;  // at most 5
  QueueView queue;
  UpdateState update;

  bool operator==(const AppSnapshot&) const = default;

  // The compact JSON text, as a command's reply body; fails only on text that is not UTF-8.
  std::expected<std::string, SnapshotError> response_body() const;
};

inline constexpr std::size_t kMaxRecentRows = 5;

AppSnapshot build_snapshot(const SnapshotInputs& in);

// The JSON form, keys in order; the event "snapshot" carries it.
nlohmann::ordered_json to_json(const AppSnapshot& snap);

}  // namespace movrel_desktop_lib::tray::snapshot
