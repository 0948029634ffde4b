// Server settings commands: the settings window's view and changes, and the tray's pause.
#include <chrono>

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/commands/facilities.hpp"
#include "app/commands/ipc.hpp"
#include "base/log.hpp"
#include "settings/prefs.hpp"
#include "settings/sync/change.hpp"
#include "settings/sync/sync.hpp"
#include "settings/sync/view.hpp"
#include "tray/pause.hpp"

namespace movrel_desktop_lib::app::commands {
namespace {

constexpr auto kRefreshAge = std::chrono::seconds(300);

// The view the settings window shows, built from what the cache holds when the blocking step runs.
base::rt::Task<Answer> settings_view(App& app, std::shared_ptr<settings::sync::SettingsSync> sync) {
  if (!app.facilities) co_return std::unexpected(std::string(kStarting));
  const auto locale = ipc::app_locale(app, sync.get());
  auto facilities = app.facilities;
  auto job = [facilities, sync, locale, prefs_file = app.places.prefs_file]() -> Answer {
    auto prefs = settings::prefs::LocalPrefs::load_or_create(prefs_file);
    if (!prefs) return std::unexpected(prefs.error().message());
    std::vector<capture::InputDevice> microphones;
    if (facilities->microphones) microphones = facilities->microphones();
    const auto view = settings::sync::build_view(sync->current(), sync->platform(), *prefs, microphones, locale);
    return Json::parse(view.body());
  };
  auto built = co_await blocking(std::move(job));
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::move(*built);
}

std::string wire(const api::errors::ApiError& error) { return std::string(error.code.as_wire()); }

}  // namespace

base::rt::Task<Answer> get_settings_view(App& app, Args) {
  auto sync = app.services.settings;
  if (!sync) co_return std::unexpected(std::string(kStarting));
  co_return co_await settings_view(app, sync);
}

base::rt::Task<Answer> refresh_settings(App& app, Args) {
  auto sync = app.services.settings;
  if (!sync) co_return std::unexpected(std::string(kStarting));
  auto job = [sync] { return sync->refresh_if_older(kRefreshAge); };
  auto read = co_await blocking(std::move(job));
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) base::log::info(kTarget, "the settings could not be read: {}", wire(read->error()));
  co_return co_await settings_view(app, sync);
}

base::rt::Task<Answer> change_setting(App& app, Args args) {
  auto member = args.member("change");
  if (!member) co_return std::unexpected(std::move(member.error()));
  auto change = settings::sync::SettingsChange::read(**member);
  if (!change) co_return std::unexpected(args.invalid("change", change.error()));
  auto sync = app.services.settings;
  if (!sync) co_return std::unexpected(std::string(kStarting));
  auto job = [sync, change = *change] { return sync->change(change); };
  auto changed = co_await blocking(std::move(job));
  if (!changed) co_return std::unexpected(std::move(changed.error()));
  if (!*changed) co_return std::unexpected(wire(changed->error()));
  co_return co_await settings_view(app, sync);
}

base::rt::Task<Answer> pause_auto(App& app, Args args) {
  auto until = args.string("until");
  if (!until) co_return std::unexpected(std::move(until.error()));
  std::optional<tray::pause::PauseKind> kind;
  if (*until == "hour") kind = tray::pause::PauseKind::Hour;
  if (*until == "tomorrow") kind = tray::pause::PauseKind::Tomorrow;
  if (*until == "indefinite") kind = tray::pause::PauseKind::Indefinite;
  if (!kind) co_return std::unexpected("unknown pause " + Json(*until).dump());
  auto sync = app.services.settings;
  if (!sync) co_return std::unexpected(std::string(kStarting));
  auto job = [sync, kind] { (void)sync->pause(kind); };
  auto paused = co_await blocking(std::move(job));
  if (!paused) co_return std::unexpected(std::move(paused.error()));
  co_return Json(nullptr);
}

base::rt::Task<Answer> resume_auto(App& app, Args) {
  auto sync = app.services.settings;
  if (!sync) co_return std::unexpected(std::string(kStarting));
  auto job = [sync] { (void)sync->pause(std::nullopt); };
  auto resumed = co_await blocking(std::move(job));
  if (!resumed) co_return std::unexpected(std::move(resumed.error()));
  co_return Json(nullptr);
}

}  // namespace app::commands
