#include "app/run.hpp"

#include <csignal>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "paths/paths.hpp"
#include "platform/folders/folders.hpp"
#include "startup/startup.hpp"

namespace movrel_desktop_lib {

void run() { app::run(); }

namespace app {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::app";
}

void run() {
  // Before anything else: a failed setup must reach the user as the start-up failure report.
  startup::catch_setup_failure();

  // Blocked before anything else starts, so every later thread inherits the mask and the signals
  // reach only the wait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const auto folders = platform::folders::system_folders();
  const paths::AppPaths places = paths::app_paths(*folders);

  if (auto made = base::fs::create_dirs(places.log_dir, 0777); !made) {
    base::log::warn(kTarget, "the log folder could not be created: {}", made.error().message());
  }
  if (!base::log::open_file(places.log_file)) {
    base::log::warn(kTarget, "the log file could not be opened; logging to standard error only");
  }
  base::log::info(kTarget, "Movrel {} started", MOVREL_APP_VERSION);

  if (std::getenv("MOVREL_EXIT_AFTER_START") != nullptr) std::exit(0);

  int received = 0;
  while (sigwait(&stop_signals, &received) != 0) {
  }
  base::log::info(kTarget, "stopping on signal {}", received);
  std::exit(0);
}

}  // namespace app

}  // namespace movrel_desktop_lib
