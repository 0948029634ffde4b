#include "permissions/permissions.hpp"

#include <charconv>

#include "base/log.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/opener/opener.hpp"

namespace movrel_desktop_lib::permissions {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::permissions";
constexpr std::string_view kPanePrefix = "x-apple.systempreferences:com.apple.preference.security?";

// The major number of "major", "major.minor" or "major.minor.patch" (decimal digits only).
std::optional<unsigned long> major_of(std::string_view version) {
  unsigned long major = 0;
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t end = version.find('.', start);
    if (end == std::string_view::npos) end = version.size();
    std::string_view part = version.substr(start, end - start);
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || ec != std::errc() || ptr != part.data() + part.size()) return std::nullopt;
    if (parts == 0) major = value;
    if (++parts > 3) return std::nullopt;
    if (end == version.size()) break;
    start = end + 1;
  }
  return major;
}
}  // namespace

AskFlags ASK_FLAGS;

std::string_view log_name(Permission permission) {
  switch (permission) {
    case Permission::Microphone: return "Microphone";
    case Permission::CallAudio: return "CallAudio";
    case Permission::Accessibility: return "Accessibility";
  }
  return "Unknown";
}

std::string_view log_name(PermState state) {
  switch (state) {
    case PermState::Granted: return "Granted";
    case PermState::Denied: return "Denied";
    case PermState::NotDetermined: return "NotDetermined";
    case PermState::Unknown: return "Unknown";
  }
  return "Unknown";
}

std::string_view json_name(PermState state) {
  switch (state) {
    case PermState::Granted: return "granted";
    case PermState::Denied: return "denied";
    case PermState::NotDetermined: return "not_determined";
    case PermState::Unknown: return "unknown";
  }
  return "unknown";
}

std::string answer_body(PermState state) { return "\"" + std::string(json_name(state)) + "\""; }

PermState call_audio_state(PermState system_state, AskFlags& flags) {
  auto previous = static_cast<PermState>(flags.last_preflight.exchange(static_cast<std::uint8_t>(system_state)));
  if (flags.proven_by_hearing.load() == 0) return system_state;
  if (previous == PermState::Denied) return PermState::Granted;
  if (system_state == PermState::Denied) {
    flags.proven_by_hearing.store(0);
    return PermState::Denied;
  }
  return PermState::Granted;
}

bool accessibility_trusted(platform::accessibility::Trust& trust) { return trust.is_trusted(false); }

std::string settings_address(Permission permission, const std::optional<std::string>& version) {
  std::string_view pane;
  switch (permission) {
    case Permission::Microphone: pane = "Privacy_Microphone"; break;
    case Permission::Accessibility: pane = "Privacy_Accessibility"; break;
    case Permission::CallAudio: {
      auto major = version ? major_of(*version) : std::nullopt;
      pane = major && *major >= 1 && *major <= 14 ? "Privacy_ScreenCapture" : "Privacy_AudioCapture";
      break;
    }
  }
  return std::string(kPanePrefix) + std::string(pane);
}

void open_settings(platform::opener::Opener& opener, Permission permission) {
  std::optional<std::string> version;
  if (permission == Permission::CallAudio) version = os_version();
  auto opened = opener.open_url(settings_address(permission, version));
  if (!opened) base::log::warn(kTarget, "the settings pane for {} could not be opened", log_name(permission));
}

std::optional<std::string> os_version() { return std::nullopt; }

}  // namespace movrel_desktop_lib::permissions
