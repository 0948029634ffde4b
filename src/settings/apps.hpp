#pragma once
// The two edits of the workspace's extra-app list behind the app switches, and the minimum
// application version the workspace asks of this platform.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types/settings.hpp"
#include "base/json.hpp"
#include "detect/apps.hpp"

namespace movrel_desktop_lib::settings {

// Drops every entry of the platform for the known app; off appends one entry that turns it off
// (with its display name), on needs none. Entries of other platforms are kept as they are.
std::vector<api::types::ExtraApp> set_known_app(std::vector<api::types::ExtraApp> list, api::types::Platform platform,
                                                detect::apps::KnownApp app, bool on);

// The first entry of the platform with the app id gets the flag (its stored name stays); without
// one, an entry with the given name is appended.
std::vector<api::types::ExtraApp> set_other_app(std::vector<api::types::ExtraApp> list, api::types::Platform platform,
                                                std::string_view app_id, std::string_view name, bool on);

// "Microsoft Teams", "Zoom", "Webex", "Slack", "Browser".
std::string_view known_app_name(detect::apps::KnownApp app);

// A version text used directly, or an object's entry for the platform ("mac", "windows"); it must
// be exactly three non-empty runs of ASCII digits joined by "." once trimmed.
std::optional<std::string> min_version_from(const base::json::Value& value, api::types::Platform platform);

}  // namespace movrel_desktop_lib::settings
