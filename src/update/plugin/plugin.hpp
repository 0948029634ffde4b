#pragma once
// What the update backend asks of the window shell's updater, and the shell hooks the updates use.
// On Linux the updater is ours (LinuxUpdater); the shell provides the registration and the restart.
// Every operation blocks: callers run them on the blocking pool.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "update/plugin/error.hpp"
#include "update/plugin/manifest.hpp"

namespace movrel_desktop_lib::update::plugin {

class UpdaterPlugin {
 public:
  virtual ~UpdaterPlugin() = default;
  // Reads the manifest; nothing when its version is not newer than this build's.
  virtual std::expected<std::optional<Offer>, UpdateError> check() = 0;
  // The package's bytes, already verified against the offer's signature.
  virtual std::expected<std::string, UpdateError> download(const Offer& offer) = 0;
  virtual std::expected<void, UpdateError> verify(const Offer& offer, std::string_view bytes) = 0;
  // Puts verified bytes in place of the installed program.
  virtual std::expected<void, UpdateError> install(const Offer& offer, std::string_view bytes) = 0;
};

// The window shell's side of the updates.
class ShellHooks {
 public:
  virtual ~ShellHooks() = default;
  // Registers the updater with the running application; an error text when it cannot.
  virtual std::expected<void, UpdateError> register_updater() = 0;
  // Ends the application and starts it again.
  virtual void restart() = 0;
  // Sets up an updater from the configuration ("create an updater").
  virtual std::expected<std::shared_ptr<UpdaterPlugin>, UpdateError> updater() = 0;
};

}  // namespace movrel_desktop_lib::update::plugin
