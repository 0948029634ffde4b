#pragma once
// The application handle: the window shell, the shared task runtime and the services that start-up
// registered. Start-up fills `services` once on the main thread before the first command or task
// can run; afterwards it is only read, so it needs no lock. A service that start-up could not create
// stays null for the whole run, and whoever needs it answers as for a missing service.
//
//   if (!app.services.runtime) return reply.fail("the app is still starting");
//   app.services.runtime->send(...);
#include <filesystem>
#include <memory>

#include "clock/clock.hpp"
#include "endpoints/endpoints.hpp"
#include "paths/paths.hpp"
#include "update/handle.hpp"

namespace movrel_desktop_lib {
namespace base::rt {
class Runtime;
}
namespace shell {
class Shell;
}
namespace auth::session {
class AuthSession;
}
namespace queue {
class UploadQueue;
}
namespace transcribe {
class Transcriber;
}
namespace runtime {
class Runtime;
namespace account {
class AccountMemory;
}
}  // namespace runtime
namespace settings::sync {
class SettingsSync;
}
namespace firstrun {
struct FirstRunState;
}
namespace power {
class PowerWatcher;
}

namespace app {

class SettingsPoke;
struct Facilities;  // app/commands/facilities.hpp

struct Services {
  // Always there.
  std::shared_ptr<auth::session::AuthSession> session;
  std::shared_ptr<runtime::account::AccountMemory> account;
  std::shared_ptr<SettingsPoke> poke;
  update::Updater updater;  // no handle when updates are off

  // Only when the upload queue opened.
  std::shared_ptr<queue::UploadQueue> queue;
  std::shared_ptr<transcribe::Transcriber> transcriber;  // also null when the transcriber thread failed
  std::shared_ptr<runtime::Runtime> runtime;

  // Only when the runtime exists.
  std::shared_ptr<power::PowerWatcher> power;
  std::shared_ptr<settings::sync::SettingsSync> settings;
  std::shared_ptr<firstrun::FirstRunState> first_run;
};

struct App {
  std::shared_ptr<shell::Shell> shell;
  base::rt::Runtime* tasks = nullptr;  // the shared task runtime; outlives every command
  paths::AppPaths places;               // the user's folders: preferences, journal, recordings, log
  Services services;
  // Wall time for the windows' echo guards (the popover's reopen, the badge's own moves).
  std::shared_ptr<const clock::Clock> clock = clock::system_clock();
  std::shared_ptr<const Facilities> facilities;  // what the commands reach on this computer
  // The service's website: the pages the app opens and the sign-in start. Its device API is the
  // platform's api_base; both come from the program's one address source.
  url::Url website = endpoints::website_of(endpoints::default_server_url());
  // The program's file as found at start, before an update can move it: the restart starts it
  // again, and updates replace its folder.
  std::filesystem::path program;
};

}  // namespace app
}  // namespace movrel_desktop_lib
