#pragma once
// The one state record every window shows, and the inputs it is shaped from. The runtime gathers
// the inputs; build_snapshot shapes them. Two snapshots compare equal exactly when a window would
// show the same thing, so the emitter can send only changes.
//
//   auto snap = tray::snapshot::build_snapshot(std::move(inputs));
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/types/enums.hpp"
#include "api/types/recent.hpp"
#include "auth/session.hpp"
#include "clock/clock.hpp"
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

// What the update reporter last said.
struct UpdateState {
  UpdateKind state = UpdateKind::UpToDate;
  std::optional<std::string> version;
  bool operator==(const UpdateState&) const = default;
};

// The notice that a recent meeting's notes are ready.
struct NotesReady {
  std::string meeting_id;
  std::string title;
  bool operator==(const NotesReady&) const = default;
};

// A meeting still on this computer: (local id, title).
using PendingRow = std::pair<std::string, std::string>;

struct SnapshotInputs {
  std::optional<queue::QueueHold> hold;
  std::string app_version;
  std::vector<api::types::RecentItem> recent;
  std::vector<PendingRow> pending;
  std::vector<Attention> attention;
  AttentionDetail detail;
  std::optional<auth::session::Account> account;
  std::optional<session::machine::RecordingView> recording;
  std::optional<std::string> consent;
  std::optional<detect::rules::DetectedCall> detected;
  std::optional<detect::rules::DetectedCall> ask;
  queue::QueueStats stats;
  std::optional<NotesReady> notes_ready;
  UpdateState update;
  std::optional<clock::WallTime> paused_until;
  api::types::Platform platform = api::types::Platform::Mac;
  locale::Locale locale;
  bool badge_visible = false;
  bool private_allowed = true;
  api::types::RecordMode mode = api::types::RecordMode::Manual;
  bool operator==(const SnapshotInputs&) const = default;
};

// The record as the windows get it (its sections are shaped from the inputs as they grow).
struct AppSnapshot : SnapshotInputs {
  bool operator==(const AppSnapshot&) const = default;
};

AppSnapshot build_snapshot(SnapshotInputs in);

}  // namespace movrel_desktop_lib::tray::snapshot
