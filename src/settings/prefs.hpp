#pragma once
// The local preferences file "prefs.json". The file is the only copy: every reader loads it whole,
// and every change is a read-modify-write of the whole file under WRITE, so no writer loses
// another's change. A missing file is created with defaults; an unreadable one is set aside as
// "prefs.json.corrupt-<UTC time>" and started again.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/types/settings.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::settings::prefs {

// An operating-system file error, with its system text.
struct IoError {
  std::error_code code;
  std::string message() const { return code.message(); }
};

template <class T>
using Result = std::expected<T, IoError>;

struct SeenApp {
  std::string app_id;
  std::string name;

  bool operator==(const SeenApp&) const = default;
  static SeenApp from_json(const base::json::Value& v);
};

struct StoredAccount {
  std::string user_id;
  std::string name;
  std::string email;
  std::string locale;
  std::string workspace_id;
  std::string workspace_name;
  std::string role;
  std::string device_id;

  StoredAccount clone() const { return *this; }
  bool operator==(const StoredAccount&) const = default;
  static StoredAccount from_json(const base::json::Value& v);
};

// The last workspace settings and the user they belong to; the settings are read and written by
// their own record's reader and writer, so a cached copy that does not read makes the file unreadable.
struct CachedSettings {
  std::string user_id;
  api::types::ServerSettings settings;

  bool operator==(const CachedSettings&) const = default;
  static CachedSettings from_json(const base::json::Value& v);
};

enum class Appearance { System, Light, Dark };
std::string_view appearance_name(Appearance a);
// "light" and "dark" exactly; every other value (other strings, other cases, null, numbers, …) is System.
Appearance appearance_or_default(const base::json::Value& v);

// The process-wide writer lock. Hold it around load_or_create_locked; the other operations take it.
extern std::mutex WRITE;

struct LocalPrefs {
  std::string install_id;
  std::optional<std::string> mic_device_id;
  bool start_at_sign_in = true;
  std::optional<std::string> autostart_path;
  bool badge_visible = false;
  std::optional<std::array<std::int32_t, 2>> badge_position;
  std::vector<SeenApp> seen_apps;
  bool first_run_done = false;
  bool call_audio_failed = false;
  std::optional<StoredAccount> last_account;
  std::optional<CachedSettings> last_settings;
  Appearance appearance = Appearance::System;

  bool operator==(const LocalPrefs&) const = default;

  // The file's JSON form: all twelve keys in their fixed order, absent values as null.
  base::json::Value to_json() const;
  // Throws base::json::ReadError on anything that makes the file unreadable.
  static LocalPrefs from_json(const base::json::Value& v);

  static Result<LocalPrefs> load_or_create(const std::filesystem::path& path);
  // The caller holds WRITE.
  static Result<LocalPrefs> load_or_create_locked(const std::filesystem::path& path);
  // A new record with a fresh installation id, saved at once.
  static Result<LocalPrefs> create(const std::filesystem::path& path);
  // Writes the whole record through a synced temporary file and a rename; used under WRITE.
  static Result<void> save(const LocalPrefs& prefs, const std::filesystem::path& path);
  // Load (creating or setting aside as needed), apply `change`, save; all under WRITE.
  static Result<void> update(const std::filesystem::path& path, const std::function<void(LocalPrefs&)>& change);

  static Result<void> update_badge_position(const std::filesystem::path& path, std::int32_t x, std::int32_t y);
  static Result<void> update_cached_settings(const std::filesystem::path& path, std::string user_id,
                                             api::types::ServerSettings settings);
  static Result<void> update_appearance(const std::filesystem::path& path, Appearance appearance);
  static Result<void> update_mic_device(const std::filesystem::path& path, std::optional<std::string> device_id);
  static Result<void> update_first_run_done(const std::filesystem::path& path, bool call_audio_failed);
  // On: also records the running program's path (none when it cannot be read). Off: clears it.
  static Result<void> update_start_at_sign_in(const std::filesystem::path& path, bool on);
  static Result<void> update_seen_apps(const std::filesystem::path& path, std::vector<SeenApp> apps);
  static Result<void> update_last_account(const std::filesystem::path& path, std::optional<StoredAccount> account);
  static Result<void> update_autostart_path(const std::filesystem::path& path, std::optional<std::string> program);
  static Result<void> update_badge_visible(const std::filesystem::path& path, bool visible);
};

// The file's text: two-space indented, no newline at the end.
std::string to_text(const LocalPrefs& prefs);

// "prefs.json.corrupt-" and the UTC time as "%Y%m%dT%H%M%S" plus three-digit milliseconds and "Z".
std::string set_aside_name(std::chrono::system_clock::time_point now);

}  // namespace movrel_desktop_lib::settings::prefs
