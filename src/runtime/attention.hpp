#pragma once
// The ordered attention list the windows show, from the recorder's flags, the queue and the
// permission watch. Pure.
#include <optional>
#include <utility>
#include <vector>

#include "queue/types.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::runtime::attention {

struct AttentionInputs {
  std::optional<queue::QueueHold> hold;
  std::vector<tray::snapshot::Attention> extra;
  queue::QueueStats stats;
  bool recording = false;
  bool call_audio_denied = false;
  bool mic_gave_up = false;
  bool call_audio_missing = false;
  bool mic_fell_back = false;
  bool mute_unread = false;
  bool mute_needs_accessibility = false;
  bool disk_low = false;
  bool recording_problem = false;
  bool stopped = false;
  bool signed_out_remotely = false;
};

// Each code at most once, most urgent first; codes of `extra` other than those the permission
// watch and the sign-in resume report are ignored.
std::pair<std::vector<tray::snapshot::Attention>, tray::snapshot::AttentionDetail> attention_list(
    const AttentionInputs& in);

}  // namespace movrel_desktop_lib::runtime::attention
