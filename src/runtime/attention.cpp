#include "runtime/attention.hpp"

#include <algorithm>

namespace movrel_desktop_lib::runtime::attention {

using tray::snapshot::Attention;
using Hold = queue::QueueHold::Kind;

std::pair<std::vector<Attention>, tray::snapshot::AttentionDetail> attention_list(const AttentionInputs& in) {
  std::vector<Attention> out;
  tray::snapshot::AttentionDetail detail;
  const auto extra = [&](Attention a) { return std::ranges::find(in.extra, a) != in.extra.end(); };
  const auto held = [&](Hold k) { return in.hold && in.hold->kind == k; };
  const auto add = [&](bool when, Attention a) {
    if (when && std::ranges::find(out, a) == out.end()) out.push_back(a);
  };

  add(in.stopped, Attention::RecorderDown);
  add(in.recording_problem, Attention::RecordingFailed);
  add(in.disk_low, Attention::LowDisk);
  add((in.recording && in.call_audio_denied) || extra(Attention::CallAudioDenied), Attention::CallAudioDenied);
  if (in.recording) {
    if (in.mic_gave_up || in.call_audio_missing) {
      add(true, Attention::ChannelGaveUp);
      if (in.mic_gave_up) detail.gave_up.push_back(pieces::Track::Mic);
      if (in.call_audio_missing) detail.gave_up.push_back(pieces::Track::Call);
    }
    add(in.mic_fell_back, Attention::MicFallback);
  }
  add(extra(Attention::MicDenied), Attention::MicDenied);
  add(extra(Attention::FirstRunPending), Attention::FirstRunPending);
  add(extra(Attention::AccessibilityMissing), Attention::AccessibilityMissing);
  if (in.mute_needs_accessibility) {
    // The permission line already says what to do; a second line about mute would repeat it.
    add(!extra(Attention::AccessibilityMissing), Attention::MuteNeedsAccessibility);
  } else {
    add(in.mute_unread, Attention::MuteUnreadable);
  }
  add(extra(Attention::WindowsTooOld), Attention::WindowsTooOld);
  add(in.signed_out_remotely, Attention::SignedOutRemote);
  add(held(Hold::AppOutdated) || extra(Attention::AppOutdated), Attention::AppOutdated);
  add(held(Hold::WorkspaceInactive) || extra(Attention::WorkspaceInactive), Attention::WorkspaceInactive);
  if (in.stats.other_account) {
    add(true, Attention::HeldForOtherAccount);
    detail.other_account = in.stats.other_account;
  } else if (held(Hold::OtherAccount)) {
    add(true, Attention::HeldForOtherAccount);
    detail.other_account = in.hold->label;
  }
  if (in.stats.full) {
    add(true, Attention::QueueFull);
  } else {
    add(in.stats.near_cap, Attention::QueueNearCap);
  }
  return {std::move(out), std::move(detail)};
}

}  // namespace movrel_desktop_lib::runtime::attention
