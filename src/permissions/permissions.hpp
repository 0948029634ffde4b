#pragma once
// The three privacy permissions the recorder needs (microphone, call audio, accessibility): their
// states, the process-wide flags shared with the call-audio test, and the settings panes.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::platform::accessibility {
class Trust;
}
namespace movrel_desktop_lib::platform::opener {
class Opener;
}

namespace movrel_desktop_lib::permissions {

enum class Permission { Microphone, CallAudio, Accessibility };

enum class PermState : std::uint8_t { Granted, Denied, NotDetermined, Unknown };

// "Microphone", "CallAudio", "Accessibility".
std::string_view log_name(Permission permission);
// "Granted", "Denied", "NotDetermined", "Unknown".
std::string_view log_name(PermState state);
// "granted", "denied", "not_determined", "unknown".
std::string_view json_name(PermState state);
// The whole answer of a UI command that returns a state: the JSON string, quotes included.
std::string answer_body(PermState state);

// Process-wide one-byte cells, every access sequentially consistent.
struct AskFlags {
  std::atomic<std::uint8_t> test_running{0};
  std::atomic<std::uint8_t> stop_test{0};
  std::atomic<std::uint8_t> replay_sound{0};
  std::atomic<std::uint8_t> proven_by_hearing{0};
  // The last call-audio state read from the system, as a PermState value (Unknown before any read).
  std::atomic<std::uint8_t> last_preflight{static_cast<std::uint8_t>(PermState::Unknown)};
};

extern AskFlags ASK_FLAGS;

// Turns the system's call-audio answer into the state the application reports, applying the proof
// by hearing: a proof made while the system said denied holds while it keeps saying denied, and is
// withdrawn when the answer turns to denied from anything else. Updates `last_preflight` always.
PermState call_audio_state(PermState system_state, AskFlags& flags = ASK_FLAGS);

// True when this process is trusted for accessibility (no prompt).
bool accessibility_trusted(platform::accessibility::Trust& trust);

// The settings-pane address of a permission. The call-audio pane moved with the system's major
// version 15; `os_version` is the system's version text, none when it cannot be read.
std::string settings_address(Permission permission, const std::optional<std::string>& os_version);

// Opens the permission's settings pane with `opener`. A failure is logged, never reported.
void open_settings(platform::opener::Opener& opener, Permission permission);

// The operating system's version text as the settings-pane choice reads it. Linux has no such
// version (the kernel's release is another numbering), so there it is none.
std::optional<std::string> os_version();

}  // namespace movrel_desktop_lib::permissions
