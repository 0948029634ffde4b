#pragma once
// What a control's label says about the user's own microphone. A control offers the opposite of
// the present state: "Unmute" showing means the user is muted now.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mute/state.hpp"

namespace movrel_desktop_lib::mute::labels {

// Muted or Unmuted for a label of the user's own mute control; nothing for any other label,
// including host controls ("mute all") and controls for another person ("Mute Sam's audio").
std::optional<MuteState> mute_state_of(std::string_view label);

// Whether the label carries a keyboard shortcut hint (the command key sign or "ctrl"): the
// applications put it on the main mute button and not on look-alikes.
bool has_shortcut_hint(std::string_view label);

// The state named by the "Meeting" menu's items: the first item that reads "unmute audio" (Muted)
// or "mute audio" (Unmuted), in ASCII letter case and without surrounding white space, decides.
MuteState zoom_menu_state(const std::vector<std::string>& titles);

}  // namespace movrel_desktop_lib::mute::labels
