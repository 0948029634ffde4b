#include "app/run.hpp"

#include <pthread.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <unistd.h>

#include <fmt/format.h>

#include "app/commands/dispatch.hpp"
#include "app/exit.hpp"
#include "app/setup.hpp"
#include "app/stop_signals.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/rt.hpp"
#include "base/thread.hpp"
#include "firstrun/state.hpp"
#include "paths/paths.hpp"
#include "platform/folders/folders.hpp"
#include "power/power.hpp"
#include "runtime/runtime.hpp"
#include "shell/config.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/folder_lock.hpp"
#include "shell/headless/headless_shell.hpp"
#include "shell/relaunch.hpp"
#include "shell/single_instance.hpp"
#include "shell_config/shell_config.hpp"
#include "startup/startup.hpp"
#include "web_assets/web_assets.hpp"

namespace movrel_desktop_lib {

void run() { app::run(app::Sources{}); }

namespace app {

namespace {
constexpr std::string_view kTarget = "movrel_desktop_lib::app";
constexpr std::string_view kAppId = "com.movrel.desktop";

// Built on a thread of its own with a large stack, as the page tables are big; a failure there
// ends the process with 101.
std::shared_ptr<const shell_config::ShellContext> build_context() {
  std::shared_ptr<const shell_config::ShellContext> context;
  bool failed = false;
  auto body = [&] {
    try {
      context = std::make_shared<shell_config::ShellContext>(shell_config::create_context(web_assets::embedded()));
    } catch (...) {
      failed = true;
    }
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  using Body = decltype(body);
  const int made = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        base::set_current_thread_name("shell-context");
        (*static_cast<Body*>(p))();
        return nullptr;
      },
      &body);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::fprintf(stderr, "fatal: the thread that builds the shell context could not start\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (failed || !context) {
    std::fputs("the shell context could not be built\n", stderr);
    std::_Exit(101);
  }
  return context;
}

url::Url service_address(endpoints::AddressSource source) {
  auto text = source();
  if (!text) startup::failed(fmt::format("{}: {}", startup::kSetupFailurePrefix, text.error()));
  return endpoints::website_of(*text);
}

bool has_display() {
  const char* x = std::getenv("DISPLAY");
  return x != nullptr && *x != '\0';
}

// The shell for this session: the real one on a display, the headless one without.
std::shared_ptr<shell::Shell> make_shell(const std::shared_ptr<const shell_config::ShellContext>& context,
                                         std::function<void(std::vector<std::string>, std::string)>& second_launch) {
  if (has_display()) {
    auto made = shell::GtkShell::create(shell::GtkShell::options_for(context));
    if (!made) startup::failed(made.error().message());
    std::shared_ptr<shell::GtkShell> gtk = std::move(*made);
    second_launch = [weak = std::weak_ptr(gtk)](std::vector<std::string> args, std::string cwd) {
      if (auto s = weak.lock()) s->second_launch(std::move(args), std::move(cwd));
    };
    return gtk;
  }
  base::log::info(kTarget, "no display: running with the headless shell");
  shell::HeadlessShell::Options options;
  options.windows = shell::window_specs(context->config);
  options.authority = context->authority;
  options.history = false;
  auto headless = std::make_shared<shell::HeadlessShell>(std::move(options));
  second_launch = [weak = std::weak_ptr(headless)](std::vector<std::string> args, std::string cwd) {
    if (auto s = weak.lock()) s->second_launch(std::move(args), std::move(cwd));
  };
  return headless;
}

// Everything started at setup ends here, each part within its own bound: the power watcher, a
// first-run test under way, the tasks (their blocking jobs get the runtime's grace), the recording
// controller.
void tear_down(App& app) {
  if (app.services.power) app.services.power->stop();
  if (app.services.first_run && !app.services.first_run->close(std::chrono::seconds(5))) {
    base::log::warn(kTarget, "the first-run test did not end before the exit");
  }
  if (app.tasks) app.tasks->shutdown();
  if (app.services.runtime) app.services.runtime->stop();
}

}  // namespace

void run(const Sources& sources) {
  // Before anything else: a failed setup must reach the user as the start-up failure report.
  startup::catch_setup_failure();
  // As the program was started, before an update can move its file: what a restart starts again.
  const auto relaunch = shell::Relaunch::of_this_process();

  // The programs install the handler before anything runs; a caller without that entry gets it here.
  stop_signals::install();
  // Blocked before this program starts a thread, so every later thread inherits the mask and the
  // handler runs on the waiting thread below (or on a thread a library started before main).
  sigset_t stop_set;
  sigemptyset(&stop_set);
  sigaddset(&stop_set, SIGINT);
  sigaddset(&stop_set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);

  const auto folders = platform::folders::system_folders();
  App app;
  app.places = paths::app_paths(*folders);
  if (relaunch) app.program = relaunch->exe;

  if (auto made = base::fs::create_dirs(app.places.log_dir, 0777); !made) {
    base::log::warn(kTarget, "the log folder could not be created: {}", made.error().message());
  }
  base::log::set_min_level(base::log::Level::info);
  if (!base::log::open_file(app.places.log_file)) {
    base::log::warn(kTarget, "the log file could not be opened; logging to standard error only");
  }
  base::log::info(kTarget, "Movrel {} started", MOVREL_APP_VERSION);
  app.website = service_address(sources.address);

  // A second launch hands its arguments to the running one and ends; it sets nothing up.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  // Named after the data folder as well as the user, so that runs with another home (tests, a
  // second account's folder) do not meet.
  const std::string instance_name =
      fmt::format("{}.{:016x}", kAppId, std::hash<std::string>{}(app.places.data_dir.string()));
  auto claim = shell::SingleInstance::claim(instance_name, process_args(), cwd);
  if (claim && !*claim) {
    base::log::info(kTarget, "handed over to the running instance");
    std::exit(0);
  }
  if (!claim) base::log::warn(kTarget, "running without the single-instance check: {}", claim.error().message());
  if (claim && (*claim)->unclaimed()) {
    base::log::warn(kTarget, "the running instance could not be told of this launch ({}); this one takes the name once it is free",
                    (*claim)->unclaimed()->message());
  }
  // Whatever became of the hand-over, one data folder never has two instances.
  auto folder_lock = shell::FolderLock::take(app.places.data_dir);
  if (folder_lock && !*folder_lock) {
    // Most likely one that is quitting: it let go of the name first, the folder goes last.
    base::log::info(kTarget, "another Movrel holds the data folder; waiting for it to end");
    folder_lock = shell::FolderLock::take(app.places.data_dir, shell::FolderLock::kLeavingWait);
  }
  if (folder_lock && !*folder_lock) {
    base::log::error(kTarget, "another Movrel is running on the data folder {}; this one ends",
                     app.places.data_dir.string());
    std::exit(1);
  }
  if (!folder_lock) base::log::warn(kTarget, "running without the data folder's lock: {}", folder_lock.error().message());

  if (std::getenv("MOVREL_EXIT_AFTER_START") != nullptr) std::exit(0);

  const auto context = build_context();
  std::function<void(std::vector<std::string>, std::string)> second_launch;
  app.shell = make_shell(context, second_launch);
  base::rt::Runtime tasks(base::rt::Options{.name = "tasks"});
  app.tasks = &tasks;

  Platform platform = Platform::this_computer(app.website);
  if (sources.secrets) platform.secrets = sources.secrets();
  app.facilities = this_computer_facilities(app, platform);
  app.shell->set_command_handler([&app](shell::Invocation& call) { return dispatch_command(app, call); });
  if (claim && *claim) {
    // First, before the exit's stop wait: a launch from now on is not handed to an instance that
    // is going, but waits for its data folder instead.
    app.shell->on_exit_requested([instance = claim->get()](int) { instance->stop_listening(); });
  }
  app.shell->on_exit_requested([&app](int code) { run_event_handler(app, code); });
  app.shell->on_second_instance(
      [&app](std::vector<std::string> args, std::string cwd) { on_second_instance(app, std::move(args), std::move(cwd)); });
  if (claim && *claim) (*claim)->listen(second_launch);

  (void)app.shell->post([&app, &platform] {
    if (auto done = setup(app, platform); !done) {
      startup::failed(std::string(startup::kSetupFailurePrefix) + ": " + done.error().message());
    }
  });

  // A stop signal is an exit request like any other: the recording is stopped first. One that came
  // earlier in the start is acted on now.
  auto signals = base::spawn_named("stop-signals", [&app, stop_set](std::stop_token stop) {
    pthread_sigmask(SIG_UNBLOCK, &stop_set, nullptr);
    // It sleeps until a signal or the end of the program; it has nothing to look at in between.
    const std::stop_callback woken(stop, [] { stop_signals::wake(); });
    while (!stop.stop_requested()) {
      if (const int got = stop_signals::received(); got != 0) {
        base::log::info(kTarget, "stopping on signal {}", got);
        app.shell->exit(0);
        return;
      }
      stop_signals::wait();
    }
  });

  const int code = app.shell->run();
  signals.request_stop();
  signals.join();
  if (claim && *claim) claim->reset();
  tear_down(app);
  if (folder_lock) folder_lock->reset();
  // Only now: the new process must find the single-instance name and the data folder free, or it
  // would hand over to this one, which is on its way out.
  if (app.shell->restart_asked()) {
    auto started = relaunch ? relaunch->start() : shell::Result<void>(std::unexpected(relaunch.error()));
    if (started) {
      base::log::info(kTarget, "Movrel starts again");
    } else {
      base::log::error(kTarget, "Movrel could not start again: {}", started.error().message());
    }
  }
  base::log::info(kTarget, "Movrel ended with status {}", code);
  std::exit(code);
}

}  // namespace app

}  // namespace movrel_desktop_lib
