#include "app/emitter.hpp"

// GCC 12 pairs the coroutine frame's aligned allocation with the frame's sized delete when it
// inlines the frame's destruction, and reports a mismatch that is not there.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <random>
#include <variant>

#include "app/app.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::app {

namespace {

constexpr std::string_view kLog = "movrel_desktop_lib::app";

enum class Woken { Ui, Queue, Timer };

std::uint64_t ms(std::chrono::milliseconds d) { return static_cast<std::uint64_t>(d.count()); }

// The first of the two signals and a fresh timer. Which signal is raced first is drawn anew each
// time, so when both are ready neither is always preferred.
base::rt::Task<Woken> wait_for_change(EmitterParts& parts, std::minstd_rand& coin) {
  const bool ui_first = (coin() & 1U) != 0;
  base::Notify& first = ui_first ? *parts.ui_changed : *parts.queue_changed;
  base::Notify& second = ui_first ? *parts.queue_changed : *parts.ui_changed;
  auto signals = base::rt::race(base::wait_async(first), base::wait_async(second));
  auto timer = parts.timer->sleep_until(parts.timer->now_ms() + ms(kRebuildEvery));
  const auto ended = co_await base::rt::race(std::move(signals), std::move(timer));
  if (ended.index() == 1) co_return Woken::Timer;
  const bool got_first = std::get<0>(ended).index() == 0;
  co_return got_first == ui_first ? Woken::Ui : Woken::Queue;
}

}  // namespace

base::rt::Task<void> emit_snapshots(EmitterParts parts) {
  std::minstd_rand coin{std::random_device{}()};
  std::optional<tray::snapshot::AppSnapshot> last;
  for (;;) {
    const Woken woken = co_await wait_for_change(parts, coin);
    if (woken != Woken::Timer) {
      const auto settle = woken == Woken::Ui ? kUiSettle : kQueueSettle;
      co_await parts.timer->sleep_until(parts.timer->now_ms() + ms(settle));
    }

    std::optional<tray::snapshot::AppSnapshot> built;
    try {
      auto build = [&parts] { return parts.build(); };
      built = co_await base::rt::run_blocking(build);
    } catch (const std::exception& e) {
      base::log::error(kLog, "the snapshot could not be built");
      base::log::debug(kLog, "the build failed with: {}", e.what());
      continue;
    }
    if (last && *last == *built) continue;

    if (auto sent = parts.send(*built); !sent) base::log::warn(kLog, "the snapshot could not be sent: {}", sent.error());
    if (parts.hooks.tray) parts.hooks.tray(*built);
    if (parts.hooks.badge) {
      auto badge = [&parts, copy = *built]() mutable { parts.hooks.badge(std::move(copy)); };
      try {
        co_await base::rt::run_blocking(std::move(badge));
      } catch (const std::exception& e) {
        base::log::debug(kLog, "the badge could not follow the snapshot: {}", e.what());
      }
    }
    last = std::move(built);
  }
}

void spawn_emitter(const App& app, std::shared_ptr<runtime::Runtime> runtime, EmitterHooks hooks) {
  EmitterParts parts;
  parts.ui_changed = runtime->changed();
  parts.queue_changed = runtime->queue_changed();
  parts.build = [runtime] { return runtime->snapshot(); };
  parts.send = [shell = app.shell](const tray::snapshot::AppSnapshot& snap) -> std::expected<void, std::string> {
    if (auto sent = shell->emit("snapshot", tray::snapshot::to_json(snap)); !sent)
      return std::unexpected(sent.error().message());
    return {};
  };
  parts.hooks = std::move(hooks);
  parts.timer = update::steady_timer();
  app.tasks->spawn(emit_snapshots(std::move(parts)), "snapshot-emitter");
}

}  // namespace movrel_desktop_lib::app
