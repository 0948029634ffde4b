#include "app/tasks.hpp"

#include <algorithm>
#include <exception>

#include "app/commands/facilities.hpp"
#include "app/poke.hpp"
#include "firstrun/tray_lines.hpp"
#include "permissions/mac.hpp"
#include "auth/session.hpp"
#include "base/async.hpp"
#include "base/channel.hpp"
#include "base/log.hpp"
#include "clock/clock.hpp"
#include "detect/mac/live.hpp"
#include "detect/poller.hpp"
#include "runtime/account.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "settings/sync/sync.hpp"

namespace movrel_desktop_lib::app {
namespace {
constexpr std::string_view kTasksTarget = "movrel_desktop_lib::app::tasks";

template <class T>
std::optional<std::string> code_of(const api::Result<T>& result) {
  if (result) return std::nullopt;
  return std::string(result.error().code.as_wire());
}

void log_refresh_failure(const std::string& code) {
  base::log::info(kTasksTarget, "the settings could not be read: {}", code);
}
}  // namespace

std::chrono::seconds SettingsBackoff::after(bool refreshed) {
  if (refreshed) {
    delay_ = kSettingsFirstRetry;
    return kSettingsQuiet;
  }
  const auto wait = delay_;
  delay_ = std::min(delay_ * 2, kSettingsQuiet);
  return wait;
}

base::rt::Task<void> settings_task(RefreshFn refresh, PauseFn pause) {
  SettingsBackoff backoff;
  for (;;) {
    auto job = [&refresh]() -> std::optional<std::string> {
      try {
        return refresh();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    };
    const std::optional<std::string> failed = co_await base::rt::run_blocking(std::move(job));
    if (failed) log_refresh_failure(*failed);
    co_await pause(backoff.after(!failed));
  }
}

void spawn_settings_sync(App& app, std::shared_ptr<settings::sync::SettingsSync> settings,
                         std::shared_ptr<SettingsPoke> poke) {
  RefreshFn refresh = [settings] { return code_of(settings->refresh()); };
  PauseFn pause = [poke](std::chrono::seconds wait) -> base::rt::Task<void> {
    (void)co_await base::rt::race(poke->wait(), base::rt::sleep_for(wait));
  };
  (void)app.tasks->spawn(settings_task(std::move(refresh), std::move(pause)), "settings-sync");
}

void refresh_settings_on_open(const App& app) {
  auto settings = app.services.settings;
  if (!settings) return;
  auto once = [](std::shared_ptr<settings::sync::SettingsSync> settings) -> base::rt::Task<void> {
    auto job = [settings] { return code_of(settings->refresh_if_older(kSettingsFreshFor)); };
    if (auto failed = co_await base::rt::run_blocking(std::move(job))) log_refresh_failure(*failed);
  };
  (void)app.tasks->spawn(once(std::move(settings)), "settings-refresh");
}

void spawn_detection(App& app, std::shared_ptr<runtime::Runtime> runtime,
                     std::shared_ptr<const detect::mac::live::SamplerDeps> world) {
  auto [tx, rx] = base::Channel<detect::Observed>::bounded(8);
  const auto time = clock::system_clock();
  auto sampler = std::make_unique<detect::mac::live::MacSampler>(world ? *world : detect::mac::live::live_deps(time));
  auto poller = std::make_shared<detect::PollerHandle>(detect::spawn_poller(time, std::move(tx), std::move(sampler)));
  auto feed = [](base::Receiver<detect::Observed> rx, std::shared_ptr<detect::PollerHandle> poller,
                 std::shared_ptr<runtime::Runtime> runtime) -> base::rt::Task<void> {
    while (auto sample = co_await base::recv_async(rx)) runtime->feed(*sample);
    // The poller ended; dropping its handle joins its thread.
    poller.reset();
  };
  (void)app.tasks->spawn(feed(std::move(rx), std::move(poller), std::move(runtime)), "detection-feed");
}

bool AttentionHandOver::offer(const std::vector<tray::snapshot::Attention>& lines,
                              const std::function<void(std::vector<tray::snapshot::Attention>)>& hand) {
  if (last_ && *last_ == lines) return false;
  hand(lines);
  last_ = lines;
  return true;
}

base::rt::Task<void> permission_task(AttentionFn compute, std::shared_ptr<runtime::Runtime> runtime,
                                     std::chrono::milliseconds every) {
  AttentionHandOver hand_over;
  for (;;) {
    auto job = [&compute]() -> std::vector<tray::snapshot::Attention> {
      try {
        return compute();
      } catch (const std::exception& e) {
        base::log::debug(kTasksTarget, "the permission pass failed: {}", e.what());
        return {};
      }
    };
    const auto lines = co_await base::rt::run_blocking(std::move(job));
    hand_over.offer(lines, [&runtime](auto items) { runtime->set_extra_attention(std::move(items)); });
    co_await base::rt::sleep_for(every);
  }
}

void watch_permissions(App& app, std::shared_ptr<runtime::Runtime> runtime) {
  AttentionFn compute = [&app] { return current_attention(app); };
  (void)app.tasks->spawn(permission_task(std::move(compute), std::move(runtime)), "permission-watch");
}

std::vector<tray::snapshot::Attention> current_attention(const App& app) {
  bool call_audio_failed = false;
  bool first_run_done = true;
  if (auto prefs = settings::prefs::LocalPrefs::load_or_create(app.places.prefs_file)) {
    call_audio_failed = prefs->call_audio_failed;
    first_run_done = prefs->first_run_done;
  }
  bool signed_in = false;
  if (app.services.session && app.services.session->account()) {
    signed_in = true;
  } else if (app.services.account && app.services.account->get()) {
    signed_in = true;
  }
  const auto system = app.facilities ? app.facilities->call_audio.system : permissions::mac::System::this_computer();
  return firstrun::current_tray_lines(system, call_audio_failed, first_run_done, signed_in);
}

}  // namespace movrel_desktop_lib::app
