#pragma once
// The app shell's small background tasks: the detection feed into the recorder, the settings task
// that keeps the workspace settings fresh, the refresh when the tray popover opens, and the watch
// that turns permission states into the recorder's attention lines.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/rt.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib::detect::mac::live {
struct SamplerDeps;
}

namespace movrel_desktop_lib::app {

inline constexpr std::chrono::seconds kSettingsQuiet{900};
inline constexpr std::chrono::seconds kSettingsFirstRetry{5};
inline constexpr std::chrono::seconds kSettingsFreshFor{300};
inline constexpr std::chrono::seconds kPermissionEvery{5};

// The settings task's wait after a refresh: the quiet period after a success; after a failure the
// current back-off, which then doubles up to the quiet period.
class SettingsBackoff {
 public:
  std::chrono::seconds after(bool refreshed);

 private:
  std::chrono::seconds delay_ = kSettingsFirstRetry;
};

// One refresh from the service: none, or the error code in its wire form.
using RefreshFn = std::function<std::optional<std::string>()>;
// Waits the given time or until poked, whichever comes first.
using PauseFn = std::function<base::rt::Task<void>(std::chrono::seconds)>;

// Refreshes (on the blocking pool), logs a failure, pauses, forever.
base::rt::Task<void> settings_task(RefreshFn refresh, PauseFn pause);

void spawn_settings_sync(App& app, std::shared_ptr<settings::sync::SettingsSync> settings,
                         std::shared_ptr<SettingsPoke> poke);

// One refresh of settings older than kSettingsFreshFor when the popover opens; the caller does not
// wait for it. Nothing without a settings cache.
void refresh_settings_on_open(const App& app);

// Starts the detection poller over `world` (this machine's when none) and the task that feeds its
// samples to the runtime.
void spawn_detection(App& app, std::shared_ptr<runtime::Runtime> runtime,
                     std::shared_ptr<const detect::mac::live::SamplerDeps> world);

// The attention lines only go to the runtime when they changed; the first pass always does.
class AttentionHandOver {
 public:
  // True when `lines` was handed over.
  bool offer(const std::vector<tray::snapshot::Attention>& lines,
             const std::function<void(std::vector<tray::snapshot::Attention>)>& hand);

 private:
  std::optional<std::vector<tray::snapshot::Attention>> last_;
};

using AttentionFn = std::function<std::vector<tray::snapshot::Attention>()>;

// Every 5 s computes the lines on the blocking pool (a failure gives none) and hands them over.
base::rt::Task<void> permission_task(AttentionFn compute, std::shared_ptr<runtime::Runtime> runtime,
                                     std::chrono::milliseconds every = kPermissionEvery);

void watch_permissions(App& app, std::shared_ptr<runtime::Runtime> runtime);

// The lines for this computer: preferences (call audio failed, first run done) and whether
// someone is signed in, live or remembered.
std::vector<tray::snapshot::Attention> current_attention(const App& app);

}  // namespace movrel_desktop_lib::app
