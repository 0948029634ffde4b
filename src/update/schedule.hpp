#pragma once
// Starts the updates at start-up: only with an update key and endpoints, and only when the shell
// registers the updater; otherwise updates are off for the whole run and no handle comes back.
//
//   auto handle = update::schedule({settings, hooks, gate, sink});
//   updater.handle = handle;  // none: the shell reports "updates_off" itself
#include <memory>
#include <optional>

#include "base/rt.hpp"
#include "clock/clock.hpp"
#include "update/driver.hpp"
#include "update/handle.hpp"
#include "update/install_gate.hpp"
#include "update/plugin/linux_updater.hpp"
#include "update/plugin/plugin.hpp"

namespace movrel_desktop_lib::update {

struct ScheduleDeps {
  plugin::Settings settings;
  std::shared_ptr<plugin::ShellHooks> app;
  GateFn gate;
  StateSink sink;
  base::rt::Runtime* runtime = nullptr;  // the shared task runtime the driver runs on
  std::shared_ptr<clock::Clock> clock;   // default: a system clock of the driver's own
  std::shared_ptr<Timer> timer;          // default: the steady clock
};

std::optional<UpdateHandle> schedule(ScheduleDeps deps);

}  // namespace movrel_desktop_lib::update
