#pragma once
// The one task that pushes the UI state to the windows. It waits for the recorder's UI-state or
// queue-change signal or a 5-second timer, lets a burst settle (100 ms for UI changes, 1.1 s for
// queue progress), builds the snapshot on the blocking pool and, only when it differs from the
// last one sent, emits "snapshot" to every window and brings the tray icon and the badge in line.
// The first build after start-up is always sent.
//
//   app::spawn_emitter(app, runtime, {.tray = ..., .badge = ...});
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "base/notify.hpp"
#include "base/rt.hpp"
#include "tray/snapshot.hpp"
#include "update/timer.hpp"

namespace movrel_desktop_lib {
namespace shell {
struct ShellError;
}
namespace runtime {
class Runtime;
}

namespace app {

struct App;

inline constexpr std::chrono::milliseconds kUiSettle{100};
inline constexpr std::chrono::milliseconds kQueueSettle{1'100};
inline constexpr std::chrono::milliseconds kRebuildEvery{5'000};

// What the emitter drives after a change; the start-up wiring binds them.
struct EmitterHooks {
  // The tray icon's look from the snapshot (on the emitter's task).
  std::function<void(const tray::snapshot::AppSnapshot&)> tray;
  // The floating badge brought in line (on the blocking pool; its outcome is not examined).
  std::function<void(tray::snapshot::AppSnapshot)> badge;
};

// Where the emitter's snapshots come from and where they go.
struct EmitterParts {
  std::shared_ptr<base::Notify> ui_changed;
  std::shared_ptr<base::Notify> queue_changed;
  std::function<tray::snapshot::AppSnapshot()> build;  // blocking: takes the runtime's locks
  // Sends the event to every window; the error's text when the shell refuses.
  std::function<std::expected<void, std::string>(const tray::snapshot::AppSnapshot&)> send;
  EmitterHooks hooks;
  std::shared_ptr<update::Timer> timer;
};

// The task body; runs until its task is dropped.
base::rt::Task<void> emit_snapshots(EmitterParts parts);

// Starts the task on the application's task runtime and returns at once.
void spawn_emitter(const App& app, std::shared_ptr<runtime::Runtime> runtime, EmitterHooks hooks);

}  // namespace app
}  // namespace movrel_desktop_lib
