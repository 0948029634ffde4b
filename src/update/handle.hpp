#pragma once
// Requests to the update driver and the cheap handle through which the rest of the program
// reaches it.
//
//   handle.ask(update::Reason::person);          // never blocks; dropped when the driver is gone
//   if (handle.installing->load()) { /* hold recording starts */ }
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/channel.hpp"

namespace movrel_desktop_lib::update {

// In this order.
enum class Reason { app_outdated, min_version, wake, person };

// Why one check runs, as log lines name it.
enum class CheckReason { launch, schedule, wake, person, app_outdated, min_version };
std::string_view check_reason_name(CheckReason reason);

struct UpdateHandle {
  base::Sender<Reason> sender;
  std::shared_ptr<const std::string> version;  // this build's version
  // Set by the driver while an install attempt runs; stays set after a successful install.
  std::shared_ptr<std::atomic<bool>> installing;

  void ask(Reason reason) const;
};

// The shell-managed state of the updates: no handle means updates are off.
struct Updater {
  std::optional<UpdateHandle> handle;
};

}  // namespace movrel_desktop_lib::update
