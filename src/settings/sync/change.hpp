#pragma once
// One change the settings window sends, read strictly from the command's "change" argument: an
// object whose "kind" names the variant ("record_mode", "known_app", "language", "other_app") and
// whose other keys are its fields. A missing, repeated or wrongly typed field, or an unknown kind,
// is refused with the reader's message before anything is touched; other keys are ignored.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "api/types.hpp"
#include "base/json.hpp"
#include "detect/apps.hpp"

namespace movrel_desktop_lib::settings::sync {

struct SettingsChange {
  enum class Kind : std::uint8_t { RecordMode, KnownApp, Language, OtherApp };

  Kind kind = Kind::RecordMode;
  api::types::RecordMode mode = api::types::RecordMode::Auto;  // RecordMode
  detect::apps::KnownApp app = detect::apps::KnownApp::Teams;  // KnownApp
  bool on = false;                                             // KnownApp, OtherApp
  api::types::Language language = api::types::Language::En;    // Language
  std::string app_id;                                          // OtherApp
  std::string name;                                            // OtherApp

  // The command's arguments as JSON text; the change is their member "change".
  static std::expected<SettingsChange, std::string> from_command(std::string_view arguments);
  static std::expected<SettingsChange, std::string> read(const base::json::Value& value);

  bool operator==(const SettingsChange&) const = default;
};

}  // namespace movrel_desktop_lib::settings::sync
