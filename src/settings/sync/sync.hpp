#pragma once
// Keeps the workspace settings of the account that uses the computer in step with the service:
// one cached copy with the user it belongs to, the last fetched copy kept in the preferences for
// the next start, and one sink (the recorder) that every record taken into force is handed to.
// It also owns the automatic-recording pause: the sink hears a pause at once; the service hears
// it when it can, and a pause it could not take is sent again at the next read.
//
//   auto sync = SettingsSync::make(api, clock, Platform::Mac, prefs_path, sink, account_of);
//   sync->follow_account();                     // at start-up: the last settings of this account
//   auto settings = sync->refresh_if_older(std::chrono::minutes(5));
//
// Rules a caller cannot guess:
// - Every operation blocks (service calls, preferences); tasks on the runtime call them through
//   the blocking pool, as they do the device API.
// - One server lock: reads, changes and pause writes reach the service one at a time, and each
//   installs its answer before the next begins. The state mutex is held only for copies, never
//   across the service, the preferences or the sink; the sink is never called with a lock held
//   other than the server lock.
// - A pause set on this computer and not yet confirmed by the service wins over the service's
//   value, for the account that set it only.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/device_api.hpp"
#include "clock/clock.hpp"
#include "settings/prefs.hpp"
#include "settings/sync/change.hpp"
#include "tray/pause.hpp"

namespace movrel_desktop_lib::settings::sync {

using api::types::DateTime;

// What the sink receives; built anew for each install.
struct Installed {
  api::types::RecordMode record_mode = api::types::RecordMode::Ask;
  std::vector<api::types::ExtraApp> extra_apps;
  std::optional<DateTime> paused_until;
  api::types::Language language = api::types::Language::En;
  bool private_allowed = true;
  bool device_transcription = false;
  std::vector<api::types::Language> expected_languages;
  api::types::ConsentLine consent_line;
  std::optional<std::string> min_version;
  // The account whose settings these are: the recorder takes a meeting up under that account only.
  std::string user_id;

  bool operator==(const Installed&) const = default;
};

// The recorder's side. Called from the thread that took the settings into force.
class SettingsSink {
 public:
  virtual ~SettingsSink() = default;
  virtual void install(const Installed& settings) = 0;
  virtual void set_paused_until(std::optional<DateTime> until) = 0;
  virtual void forget() = 0;
};

struct PendingPause {
  std::optional<std::string> account;
  std::uint64_t seq = 0;
  std::optional<DateTime> until;  // none: a resume
};

struct State {
  std::optional<std::uint64_t> fetched_at_ms;
  std::optional<api::types::ServerSettings> settings;
  std::optional<std::string> owner;
  std::optional<PendingPause> pending_pause;
  std::uint64_t pause_seq = 0;
};

// The user id of the effective account, or none.
using AccountOf = std::function<std::optional<std::string>()>;

class SettingsSync {
  struct Private {};

 public:
  static std::shared_ptr<SettingsSync> make(std::shared_ptr<api::DeviceApi> api, std::shared_ptr<clock::Clock> clock,
                                            api::types::Platform platform,
                                            std::optional<std::filesystem::path> prefs_path,
                                            std::shared_ptr<SettingsSink> sink, AccountOf account_of);
  SettingsSync(Private, std::shared_ptr<api::DeviceApi> api, std::shared_ptr<clock::Clock> clock,
               api::types::Platform platform, std::optional<std::filesystem::path> prefs_path,
               std::shared_ptr<SettingsSink> sink, AccountOf account_of);

  // Drops what belongs to another account (telling the sink to forget) and, with nothing cached,
  // takes this account's last settings from the preferences.
  void follow_account();
  // The cached settings with a pending pause of their owner in place of "pausedUntil".
  std::optional<api::types::ServerSettings> current() const;
  bool older_than(std::chrono::nanoseconds age) const;
  // Takes the settings into force; the record to keep in the preferences when they were fetched
  // and differ from the cache.
  std::optional<prefs::CachedSettings> install(const api::types::ServerSettings& settings, const std::string& user_id,
                                               bool fetched);
  void install_and_keep(const api::types::ServerSettings& settings, const std::string& user_id);

  api::Result<api::types::ServerSettings> refresh();
  api::Result<std::optional<api::types::ServerSettings>> refresh_if_older(std::chrono::nanoseconds age);
  // Sets (a kind) or ends (none) the pause; answers the end time chosen.
  std::optional<DateTime> pause(std::optional<tray::pause::PauseKind> kind);

  // Applies one change from the settings window: app switches first read the settings so that the
  // latest list is edited, and the whole list is written back. Answers the settings in force.
  api::Result<api::types::ServerSettings> change(const SettingsChange& change);

  // The caller holds the server lock.
  api::Result<api::types::ServerSettings> refresh_locked();
  api::Result<api::types::ServerSettings> put_locked(const api::types::SettingsPatch& patch);
  std::unique_lock<std::mutex> lock_server() { return std::unique_lock(server_lock_); }

  api::types::Platform platform() const { return platform_; }
  std::optional<std::string> account() const { return account_of_(); }

 private:
  void keep(const prefs::CachedSettings& record);
  std::optional<DateTime> set_pause(std::optional<DateTime> until);

  const std::optional<std::filesystem::path> prefs_path_;
  const std::shared_ptr<api::DeviceApi> api_;
  const std::shared_ptr<clock::Clock> clock_;
  const api::types::Platform platform_;
  const std::shared_ptr<SettingsSink> sink_;
  const AccountOf account_of_;
  std::mutex server_lock_;
  mutable std::mutex state_mu_;
  State state_;  // under state_mu_
};

// 401, unauthenticated, "nobody is signed in".
api::errors::ApiError nobody_signed_in();

}  // namespace movrel_desktop_lib::settings::sync
