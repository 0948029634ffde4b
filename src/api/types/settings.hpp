#pragma once
// The workspace settings as the service sends them, and the partial change the device sends.
#include <optional>
#include <string>
#include <vector>

#include "api/types/common.hpp"

namespace movrel_desktop_lib::api::types {

struct ExtraApp {
  Platform platform = Platform::Mac;
  std::string app_id;  // an application's identifier, or "known:" + a known call app's key
  std::string name;
  bool on = false;

  static ExtraApp from_json(const Value& v);
  Value to_json() const;
  bool operator==(const ExtraApp&) const = default;
};

struct ConsentLine {
  std::string en;
  std::string ar;

  static ConsentLine from_json(const Value& v);
  Value to_json() const;
  bool operator==(const ConsentLine&) const = default;
};

// Read from an object {"mac","windows"} or from one plain string meaning both; always written as
// the object.
struct MinAppVersion {
  std::string mac;
  std::string windows;

  static MinAppVersion from_json(const Value& v);
  Value to_json() const;
  bool operator==(const MinAppVersion&) const = default;
};

// ["ar", "en"]
std::vector<Language> expected_languages_by_default();

struct ServerSettings {
  RecordMode record_mode = RecordMode::Ask;
  std::vector<ExtraApp> extra_apps;
  std::optional<DateTime> paused_until;
  Language language = Language::En;
  ConsentLine consent_line;
  MinAppVersion min_app_version;
  bool private_allowed = true;
  bool device_transcription = false;
  std::vector<Language> expected_languages = expected_languages_by_default();
  DateTime server_time{};

  static ServerSettings from_json(const Value& v);
  // Every key always; dump it indented for the preferences file, compact for an answer.
  Value to_json() const;
  bool operator==(const ServerSettings&) const = default;
};

struct SettingsPatch {
  std::optional<RecordMode> record_mode;
  std::optional<std::vector<ExtraApp>> extra_apps;
  // Outer none: no change; inner none: end the pause (written as null).
  std::optional<std::optional<DateTime>> paused_until;
  std::optional<Language> language;

  static SettingsPatch from_json(const Value& v);
  Value to_json() const;  // only the keys that are set; "{}" when none is
  bool operator==(const SettingsPatch&) const = default;
};

}  // namespace movrel_desktop_lib::api::types
