#pragma once
// The known meeting applications a workspace can switch off, and how the workspace's list of
// extra apps switches them: an entry of this platform with the app id "known:" + key and "on"
// false turns that application off; nothing else changes anything.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/settings.hpp"

namespace movrel_desktop_lib::detect::apps {

enum class KnownApp : std::uint8_t { Teams, Zoom, Webex, Slack, Browser };

inline constexpr std::array<KnownApp, 5> kKnownApps = {KnownApp::Teams, KnownApp::Zoom, KnownApp::Webex,
                                                       KnownApp::Slack, KnownApp::Browser};

// "teams", "zoom", "webex", "slack", "browser".
constexpr std::string_view key_of(KnownApp app) {
  constexpr std::array<std::string_view, 5> kKeys = {"teams", "zoom", "webex", "slack", "browser"};
  return kKeys[static_cast<std::size_t>(app)];
}

// "known:" + the key.
inline std::string known_app_id(KnownApp app) { return "known:" + std::string(key_of(app)); }

struct KnownApps {
  // In the order of kKnownApps.
  std::array<bool, 5> on = {true, true, true, true, true};

  bool is_on(KnownApp app) const { return on[static_cast<std::size_t>(app)]; }

  static KnownApps from_extra_apps(api::types::Platform platform, const std::vector<api::types::ExtraApp>& extra) {
    KnownApps out;
    for (const auto app : kKnownApps) {
      for (const auto& e : extra) {
        if (e.platform == platform && !e.on && e.app_id == known_app_id(app)) out.on[static_cast<std::size_t>(app)] = false;
      }
    }
    return out;
  }
};

}  // namespace movrel_desktop_lib::detect::apps
