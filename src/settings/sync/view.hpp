#pragma once
// The one record the settings window shows, built from the cached workspace settings, the local
// preferences and the microphone list, and written as compact JSON with its keys in a fixed order.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "api/types.hpp"
#include "capture/source.hpp"
#include "locale/locale.hpp"
#include "settings/prefs.hpp"

namespace movrel_desktop_lib::settings::sync {

struct KnownAppsView {
  bool teams = true;
  bool zoom = true;
  bool webex = true;
  bool slack = true;
  bool browser = true;
  bool operator==(const KnownAppsView&) const = default;
};

struct OtherAppView {
  std::string app_id;
  std::string name;
  bool on = false;
  bool operator==(const OtherAppView&) const = default;
};

struct DeviceView {
  std::string id;
  std::string name;
  bool is_default = false;
  bool operator==(const DeviceView&) const = default;
};

struct MicrophoneView {
  std::optional<std::string> selected;
  std::vector<DeviceView> devices;
  bool operator==(const MicrophoneView&) const = default;
};

struct SettingsView {
  bool known = false;
  api::types::RecordMode record_mode = api::types::RecordMode::Auto;
  KnownAppsView known_apps;
  std::vector<OtherAppView> other_apps;
  MicrophoneView microphone;
  bool start_at_sign_in = true;
  locale::Locale language;

  // {"known","recordMode","knownApps","otherApps","microphone","startAtSignIn","language"}, compact.
  std::string body() const;
  bool operator==(const SettingsView&) const = default;
};

// Pure. Entries of the other platform never appear.
SettingsView build_view(const std::optional<api::types::ServerSettings>& settings, api::types::Platform platform,
                        const prefs::LocalPrefs& prefs, const std::vector<capture::InputDevice>& microphones,
                        locale::Locale fallback);

}  // namespace movrel_desktop_lib::settings::sync
