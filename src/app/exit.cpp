#include "app/exit.hpp"

#include "app/windows.hpp"

#include <filesystem>
#include <system_error>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "permissions/permissions.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "shell/shell.hpp"
#include "transcribe/hub/transcriber.hpp"

namespace movrel_desktop_lib::app {
namespace {
constexpr std::string_view kExitTarget = "movrel_desktop_lib::app::exit";
}

void stop_recording_before_exit(App& app, std::atomic<bool>& stopped, std::chrono::milliseconds wait) {
  if (app.services.transcriber) app.services.transcriber->quit();
  if (stopped.load()) return;
  const auto& runtime = app.services.runtime;
  if (!runtime) return;
  runtime->command(runtime::Command::Stop{});
  // A controller that does not answer in time does not hold the exit; a later request tries again.
  if (runtime->sync_within(wait)) {
    stopped.exchange(true);
  } else {
    base::log::warn(kExitTarget, "the recording controller did not confirm the stop before exit");
  }
}

void run_event_handler(App& app, int /*exit_code*/) { stop_recording_before_exit(app); }

base::rt::Task<void> quit(App& app) {
  permissions::ASK_FLAGS.stop_test.store(1);
  auto stop = [&app] {
    try {
      stop_recording_before_exit(app);
    } catch (const std::exception& e) {
      base::log::warn(kExitTarget, "the stop before exit failed: {}", e.what());
    }
  };
  co_await base::rt::run_blocking(std::move(stop));
  app.shell->exit(0);
}

void on_second_instance(App& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
  base::log::info(kExitTarget, "a second launch: the running instance answers it");
  show_launch(app, false, true);
}

void apply_autostart(App& app) { apply_autostart(app, current_exe_text()); }

void apply_autostart(App& app, const std::optional<std::string>& exe) {
  const auto& prefs_file = app.places.prefs_file;
  bool wanted = true;
  std::optional<std::string> stored;
  if (auto prefs = settings::prefs::LocalPrefs::load_or_create(prefs_file)) {
    wanted = prefs->start_at_sign_in;
    stored = prefs->autostart_path;
  }
  if (!exe) return;
  const bool enabled = app.shell->autostart_enabled().value_or(false);

  std::optional<std::optional<std::string>> keep;  // the path to store, when something changed
  if (wanted) {
    // A copy on a mounted disk image or a translocated one is not the installed program.
    if (exe->starts_with("/Volumes/") || exe->find("/AppTranslocation/") != std::string::npos) return;
    if (enabled && stored && *stored == *exe) return;
    if (auto done = app.shell->enable_autostart(); !done) {
      base::log::warn(kExitTarget, "the login item could not be set: {}", done.error().message());
      return;
    }
    keep.emplace(*exe);
  } else {
    if (!enabled) return;
    if (auto done = app.shell->disable_autostart(); !done) {
      base::log::warn(kExitTarget, "the login item could not be set: {}", done.error().message());
      return;
    }
    keep.emplace(std::nullopt);
  }
  if (auto saved = settings::prefs::LocalPrefs::update_autostart_path(prefs_file, *keep); !saved) {
    base::log::warn(kExitTarget, "the login item's place could not be kept: {}", saved.error().message());
  }
}

bool started_by_login_item(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--autostarted") return true;
  }
  return false;
}

std::vector<std::string> process_args() {
  std::vector<std::string> args;
  const auto all = base::fs::read_all("/proc/self/cmdline").value_or("");
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    args.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

bool started_by_login_item() { return started_by_login_item(process_args()); }

std::optional<std::string> current_exe_text() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return base::text::to_valid_utf8(exe.native());
}

}  // namespace movrel_desktop_lib::app
