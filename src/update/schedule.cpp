#include "update/schedule.hpp"

#include "base/log.hpp"
#include "update/plugin/minisign.hpp"
#include "update/without_urls.hpp"

namespace movrel_desktop_lib::update {

namespace {

constexpr std::string_view kScheduleTarget = "movrel_desktop_lib::update";

base::rt::Task<void> drive(std::shared_ptr<Driver> driver) { co_await driver->run(); }

}  // namespace

std::optional<UpdateHandle> schedule(ScheduleDeps deps) {
  if (!deps.settings.updates_on()) {
    base::log::info(kScheduleTarget, "updates are off: this build has no update key");
    return std::nullopt;
  }
  // A key that is not a key would fail every check: the updater cannot start, so updates are off.
  if (auto key = plugin::minisign::read_public_key(deps.settings.pubkey); !key) {
    base::log::error(kScheduleTarget, "updates are off: the updater could not start: {}", without_urls(key.error().text));
    return std::nullopt;
  }
  if (auto registered = deps.app->register_updater(); !registered) {
    base::log::error(kScheduleTarget, "updates are off: the updater could not start: {}", without_urls(registered.error().text));
    return std::nullopt;
  }
  auto [tx, rx] = base::Channel<Reason>::unbounded();
  UpdateHandle handle{std::move(tx), std::make_shared<const std::string>(deps.settings.version),
                      std::make_shared<std::atomic<bool>>(false)};
  auto driver = std::make_shared<Driver>(Driver::Deps{
      std::make_shared<PluginBackend>(deps.app), std::move(deps.gate), std::move(deps.sink),
      deps.clock ? deps.clock : std::make_shared<clock::SystemClock>(), deps.timer ? deps.timer : steady_timer(),
      deps.settings.version, std::move(rx), handle.installing});
  deps.runtime->spawn(drive(std::move(driver)), "update-driver");  // detached: nobody waits for it
  return handle;
}

}  // namespace movrel_desktop_lib::update
