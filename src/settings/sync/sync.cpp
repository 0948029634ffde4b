#include "settings/sync/sync.hpp"

#include "base/log.hpp"
#include "settings/apps.hpp"

namespace movrel_desktop_lib::settings::sync {

namespace {

constexpr std::string_view kSyncTarget = "movrel_desktop_lib::settings::sync";

using api::types::ServerSettings;

// Equal in every field but the service's clock.
bool same_but_time(ServerSettings a, const ServerSettings& b) {
  a.server_time = b.server_time;
  return a == b;
}

}  // namespace

api::errors::ApiError nobody_signed_in() {
  return api::errors::ApiError::make(401, api::errors::ErrorCode::Kind::unauthenticated, "nobody is signed in");
}

std::shared_ptr<SettingsSync> SettingsSync::make(std::shared_ptr<api::DeviceApi> api,
                                                 std::shared_ptr<clock::Clock> clock, api::types::Platform platform,
                                                 std::optional<std::filesystem::path> prefs_path,
                                                 std::shared_ptr<SettingsSink> sink, AccountOf account_of) {
  return std::make_shared<SettingsSync>(Private{}, std::move(api), std::move(clock), platform, std::move(prefs_path),
                                        std::move(sink), std::move(account_of));
}

SettingsSync::SettingsSync(Private, std::shared_ptr<api::DeviceApi> api, std::shared_ptr<clock::Clock> clock,
                           api::types::Platform platform, std::optional<std::filesystem::path> prefs_path,
                           std::shared_ptr<SettingsSink> sink, AccountOf account_of)
    : prefs_path_(std::move(prefs_path)),
      api_(std::move(api)),
      clock_(std::move(clock)),
      platform_(platform),
      sink_(std::move(sink)),
      account_of_(std::move(account_of)) {}

// ---- the account and the cache -------------------------------------------------------------------

void SettingsSync::follow_account() {
  const auto who = account_of_();
  bool forget = false;
  bool empty = false;
  {
    std::lock_guard lock(state_mu_);
    if (state_.pending_pause && state_.pending_pause->account != who) state_.pending_pause.reset();
    if (state_.settings && state_.owner != who) {
      state_.settings.reset();
      state_.owner.reset();
      state_.fetched_at_ms.reset();
      forget = true;
    }
    empty = !state_.settings;
  }
  if (forget) sink_->forget();
  if (!who || !empty || !prefs_path_) return;
  std::optional<prefs::CachedSettings> last;
  {
    std::lock_guard writer(prefs::WRITE);
    if (auto read = prefs::LocalPrefs::load_or_create_locked(*prefs_path_)) last = std::move(read->last_settings);
  }
  // Installed only once the writer lock is released: a sink that writes the preferences itself
  // would otherwise wait for ever on the lock this thread holds.
  if (last && last->user_id == *who) (void)install(last->settings, *who, false);
}

std::optional<ServerSettings> SettingsSync::current() const {
  std::lock_guard lock(state_mu_);
  if (!state_.settings) return std::nullopt;
  ServerSettings out = *state_.settings;
  if (state_.pending_pause && state_.pending_pause->account == state_.owner) {
    out.paused_until = state_.pending_pause->until;
  }
  return out;
}

bool SettingsSync::older_than(std::chrono::nanoseconds age) const {
  std::optional<std::uint64_t> fetched;
  {
    std::lock_guard lock(state_mu_);
    fetched = state_.fetched_at_ms;
  }
  if (!fetched) return true;
  const std::uint64_t now = clock_->mono_ms();
  const std::uint64_t elapsed = now >= *fetched ? now - *fetched : 0;
  const auto age_ms = static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(age).count());
  return elapsed >= age_ms;
}

std::optional<prefs::CachedSettings> SettingsSync::install(const ServerSettings& settings, const std::string& user_id,
                                                           bool fetched) {
  std::optional<DateTime> pause_end = settings.paused_until;
  {
    std::lock_guard lock(state_mu_);
    const auto& pending = state_.pending_pause;
    if (pending && pending->account && *pending->account == user_id) pause_end = pending->until;
  }
  Installed record{settings.record_mode,
                   settings.extra_apps,
                   pause_end,
                   settings.language,
                   settings.private_allowed,
                   settings.device_transcription,
                   settings.expected_languages,
                   settings.consent_line,
                   min_version_from(settings.min_app_version.to_json(), platform_),
                   user_id};
  bool unchanged = false;
  {
    std::lock_guard lock(state_mu_);
    unchanged = state_.settings && same_but_time(*state_.settings, settings);
    state_.settings = settings;
    state_.owner = user_id;
    if (fetched) state_.fetched_at_ms = clock_->mono_ms();
  }
  sink_->install(record);
  if (!fetched || unchanged) return std::nullopt;
  return prefs::CachedSettings{user_id, settings};
}

void SettingsSync::install_and_keep(const ServerSettings& settings, const std::string& user_id) {
  const auto record = install(settings, user_id, true);
  if (record && prefs_path_) keep(*record);
}

void SettingsSync::keep(const prefs::CachedSettings& record) {
  const auto kept = prefs::LocalPrefs::update(*prefs_path_, [&](prefs::LocalPrefs& p) { p.last_settings = record; });
  if (!kept) base::log::warn(kSyncTarget, "the settings could not be kept for the next start: {}", kept.error().message());
}

// ---- the service ---------------------------------------------------------------------------------

api::Result<ServerSettings> SettingsSync::refresh() {
  const auto server = lock_server();
  return refresh_locked();
}

api::Result<std::optional<ServerSettings>> SettingsSync::refresh_if_older(std::chrono::nanoseconds age) {
  if (!older_than(age)) return current();
  auto fetched = refresh();
  if (!fetched) return std::unexpected(fetched.error());
  return std::optional<ServerSettings>(std::move(*fetched));
}

api::Result<ServerSettings> SettingsSync::refresh_locked() {
  follow_account();
  const auto who = account_of_();
  if (!who) return std::unexpected(nobody_signed_in());
  auto fetched = api_->get_settings();
  if (!fetched) return std::unexpected(fetched.error());
  ServerSettings settings = std::move(*fetched);

  std::optional<PendingPause> resend;
  {
    std::lock_guard lock(state_mu_);
    if (state_.pending_pause && state_.pending_pause->account == who) resend = state_.pending_pause;
  }
  if (resend) {
    api::types::SettingsPatch patch;
    patch.paused_until = resend->until;
    if (auto sent = api_->put_settings(patch)) {
      settings = std::move(*sent);
      std::lock_guard lock(state_mu_);
      if (state_.pending_pause && state_.pending_pause->seq == resend->seq) state_.pending_pause.reset();
    }
  }
  if (account_of_() != who) return std::unexpected(nobody_signed_in());
  install_and_keep(settings, *who);
  auto now = current();
  return now ? std::move(*now) : settings;
}

api::Result<ServerSettings> SettingsSync::put_locked(const api::types::SettingsPatch& patch) {
  const auto who = account_of_();
  auto stored = api_->put_settings(patch);
  if (!stored) return std::unexpected(stored.error());
  if (who && account_of_() == who) install_and_keep(*stored, *who);
  auto now = current();
  return now ? std::move(*now) : std::move(*stored);
}

api::Result<ServerSettings> SettingsSync::change(const SettingsChange& change) {
  using Kind = SettingsChange::Kind;
  const auto server = lock_server();
  follow_account();
  if (change.kind == Kind::KnownApp || change.kind == Kind::OtherApp) {
    if (auto read = refresh_locked(); !read) return std::unexpected(read.error());
  }
  const auto now = current();
  std::vector<api::types::ExtraApp> list = now ? now->extra_apps : std::vector<api::types::ExtraApp>{};
  api::types::SettingsPatch patch;
  switch (change.kind) {
    case Kind::RecordMode: patch.record_mode = change.mode; break;
    case Kind::Language: patch.language = change.language; break;
    case Kind::KnownApp: patch.extra_apps = set_known_app(std::move(list), platform_, change.app, change.on); break;
    case Kind::OtherApp:
      patch.extra_apps = set_other_app(std::move(list), platform_, change.app_id, change.name, change.on);
      break;
  }
  return put_locked(patch);
}

// ---- the pause -----------------------------------------------------------------------------------

std::optional<DateTime> SettingsSync::pause(std::optional<tray::pause::PauseKind> kind) {
  const std::optional<DateTime> until =
      kind ? std::optional<DateTime>(tray::pause::pause_until(*kind, std::chrono::floor<std::chrono::microseconds>(clock_->wall()))) : std::nullopt;
  return set_pause(until);
}

std::optional<DateTime> SettingsSync::set_pause(std::optional<DateTime> until) {
  const auto who = account_of_();
  std::uint64_t number = 0;
  {
    std::lock_guard lock(state_mu_);
    number = ++state_.pause_seq;
    state_.pending_pause = PendingPause{who, number, until};
  }
  sink_->set_paused_until(until);

  const auto server = lock_server();
  {
    std::lock_guard lock(state_mu_);
    if (!state_.pending_pause || state_.pending_pause->seq != number) return until;
  }
  if (account_of_() != who) return until;
  api::types::SettingsPatch patch;
  patch.paused_until = until;
  if (auto written = put_locked(patch); !written) {
    base::log::warn(kSyncTarget, "the pause could not be saved on the server (kept, tried again at the next read): {}",
                    written.error().code.as_wire());
    return until;
  }
  std::lock_guard lock(state_mu_);
  if (state_.pending_pause && state_.pending_pause->seq == number) state_.pending_pause.reset();
  return until;
}

}  // namespace movrel_desktop_lib::settings::sync
