#include "firstrun/tray_lines.hpp"

namespace movrel_desktop_lib::firstrun {

using permissions::PermState;
using tray::snapshot::Attention;

std::vector<Attention> tray_lines(PermState mic, PermState call_audio, bool accessibility_missing,
                                  bool call_audio_failed, bool first_run_done, bool account_known) {
  if (!first_run_done) {
    if (account_known) return {Attention::FirstRunPending};
    return {};
  }
  std::vector<Attention> lines;
  if (mic == PermState::Denied) lines.push_back(Attention::MicDenied);
  const bool undecided = call_audio == PermState::NotDetermined || call_audio == PermState::Unknown;
  if (call_audio == PermState::Denied || (undecided && call_audio_failed)) lines.push_back(Attention::CallAudioDenied);
  if (accessibility_missing) lines.push_back(Attention::AccessibilityMissing);
  return lines;
}

std::vector<Attention> current_tray_lines(const permissions::mac::System& system, bool call_audio_failed,
                                          bool first_run_done, bool account_known) {
  const PermState mic = permissions::mac::status(system, permissions::Permission::Microphone);
  const PermState call =
      permissions::call_audio_state(permissions::mac::status(system, permissions::Permission::CallAudio));
  const bool ax_missing = !permissions::accessibility_trusted(*system.trust);
  return tray_lines(mic, call, ax_missing, call_audio_failed, first_run_done, account_known);
}

}  // namespace movrel_desktop_lib::firstrun
