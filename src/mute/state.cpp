#include "mute/state.hpp"

namespace movrel_desktop_lib::mute {

std::string_view debug_text(MuteState state) {
  switch (state) {
    case MuteState::Muted: return "Muted";
    case MuteState::Unmuted: return "Unmuted";
    case MuteState::Unknown: break;
  }
  return "Unknown";
}

}  // namespace movrel_desktop_lib::mute
