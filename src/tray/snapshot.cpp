#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::tray::snapshot {

std::string_view attention_text(Attention a) {
  switch (a) {
    case Attention::CallAudioDenied: return "call_audio_denied";
    case Attention::MicDenied: return "mic_denied";
    case Attention::FirstRunPending: return "first_run_pending";
    case Attention::AccessibilityMissing: return "accessibility_missing";
    case Attention::MuteNeedsAccessibility: return "mute_needs_accessibility";
    case Attention::MuteUnreadable: return "mute_unreadable";
    case Attention::SignedOutRemote: return "signed_out_remote";
    case Attention::HeldForOtherAccount: return "held_for_other_account";
    case Attention::AppOutdated: return "app_outdated";
    case Attention::QueueNearCap: return "queue_near_cap";
    case Attention::QueueFull: return "queue_full";
    case Attention::WorkspaceInactive: return "workspace_inactive";
    case Attention::WindowsTooOld: return "windows_too_old";
    case Attention::ChannelGaveUp: return "channel_gave_up";
    case Attention::MicFallback: return "mic_fallback";
    case Attention::LowDisk: return "low_disk";
    case Attention::RecordingFailed: return "recording_failed";
    case Attention::RecorderDown: return "recorder_down";
  }
  return "recorder_down";
}

AppSnapshot build_snapshot(SnapshotInputs in) {
  AppSnapshot s;
  s.account = std::move(in.account);
  s.recording = std::move(in.recording);
  s.attention = std::move(in.attention);
  s.detail = std::move(in.detail);
  s.detected = std::move(in.detected);
  s.ask = std::move(in.ask);
  s.recent = std::move(in.recent);
  s.pending = std::move(in.pending);
  s.hold = std::move(in.hold);
  s.stats = std::move(in.stats);
  s.update = std::move(in.update);
  s.app_version = std::move(in.app_version);
  s.consent = std::move(in.consent);
  s.notes_ready = std::move(in.notes_ready);
  s.paused_until = in.paused_until;
  s.platform = in.platform;
  s.locale = in.locale;
  s.badge_visible = in.badge_visible;
  s.private_allowed = in.private_allowed;
  s.mode = in.mode;
  return s;
}

}  // namespace movrel_desktop_lib::tray::snapshot
