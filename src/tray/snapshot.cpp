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

AppSnapshot build_snapshot(SnapshotInputs in) { return AppSnapshot{std::move(in)}; }

}  // namespace movrel_desktop_lib::tray::snapshot
