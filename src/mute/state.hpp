#pragma once
// The user's microphone mute state in the call application, as one reading saw it.
#include <cstdint>
#include <string_view>

namespace movrel_desktop_lib::mute {

enum class MuteState : std::uint8_t { Muted, Unmuted, Unknown };

// "Muted", "Unmuted" or "Unknown".
std::string_view debug_text(MuteState state);

// An answer with the time (on the recording's timeline) of the request that produced it.
struct Dated {
  MuteState state = MuteState::Unknown;
  std::uint64_t at = 0;
  bool operator==(const Dated&) const = default;
};

}  // namespace movrel_desktop_lib::mute
