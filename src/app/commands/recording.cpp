// Recording, queue and application commands: each recording command becomes one command for the
// recorder; the others read the queue, the snapshot and the update driver.
#include <fmt/format.h>

#include "app/app.hpp"
#include "app/commands/command.hpp"
#include "app/commands/facilities.hpp"
#include "app/commands/ipc.hpp"
#include "app/windows.hpp"
#include "auth/session.hpp"
#include "base/log.hpp"
#include "permissions/mac.hpp"
#include "permissions/permissions.hpp"
#include "queue/handle/upload_queue.hpp"
#include "runtime/runtime.hpp"
#include "settings/prefs.hpp"
#include "settings/sync/sync.hpp"
#include "shell/shell.hpp"
#include "tray/snapshot.hpp"

namespace movrel_desktop_lib {
namespace ipc {

std::string command_name(const runtime::Command& command) {
  using C = runtime::Command;
  return std::visit(
      [](const auto& c) -> std::string {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, C::RecordNow>) return "RecordNow";
        if constexpr (std::is_same_v<T, C::Pause>) return "Pause";
        if constexpr (std::is_same_v<T, C::Resume>) return "Resume";
        if constexpr (std::is_same_v<T, C::Stop>) return "Stop";
        if constexpr (std::is_same_v<T, C::Discard>) return "Discard";
        if constexpr (std::is_same_v<T, C::MarkPrivate>) return "MarkPrivate";
        if constexpr (std::is_same_v<T, C::AnswerAsk>) return fmt::format("AnswerAsk({})", c.record);
        if constexpr (std::is_same_v<T, C::Tick>) return "Tick";
      },
      command.v);
}

void send(app::App& app, const runtime::Command& command) {
  if (app.services.runtime) {
    app.services.runtime->command(command);
    return;
  }
  base::log::warn(app::commands::kTarget, "{} dropped: {}", command_name(command), app::commands::kStarting);
}

locale::Locale app_locale(app::App& app, const settings::sync::SettingsSync* settings) {
  if (settings != nullptr) {
    if (auto current = settings->current()) {
      return current->language == api::types::Language::Ar ? locale::Locale::Ar : locale::Locale::En;
    }
  }
  if (app.services.session) {
    if (auto account = app.services.session->account()) return account->locale;
  }
  return locale::system_locale();
}

std::optional<std::string> check_for_updates(app::App& app) {
  const auto& handle = app.services.updater.handle;
  if (!handle) return "updates_off";
  handle->ask(update::Reason::person);
  return std::nullopt;
}

}  // namespace ipc

namespace app::commands {
namespace {

Answer sent(App& app, const runtime::Command& command) {
  ipc::send(app, command);
  return Json(nullptr);
}

// Whether a permission the first run asks for has never been answered. The call-audio reading
// also refreshes the flags it shares with the hearing test, so it is made every time.
bool permission_unanswered(App& app) {
  if (!app.facilities) return false;
  const auto& system = app.facilities->call_audio.system;
  bool mic_unanswered = false;
  if (system.authorization) {
    try {
      mic_unanswered = system.authorization->audio_status() == platform::avcapture::kNotDetermined;
    } catch (const std::exception&) {
      mic_unanswered = false;  // a failed read counts as answered
    }
  }
  auto raw = permissions::PermState::Unknown;
  if (system.preflight) raw = permissions::mac::call_audio_status(*system.preflight);
  const bool call_unanswered = permissions::call_audio_state(raw) == permissions::PermState::NotDetermined;
  return mic_unanswered || call_unanswered;
}

}  // namespace

Answer record_now(App& app, const Args&) {
  bool first_run_done = true;  // preferences that cannot be read never block a recording
  if (auto prefs = settings::prefs::LocalPrefs::load_or_create(app.places.prefs_file)) first_run_done = prefs->first_run_done;
  const bool unanswered = permission_unanswered(app);
  if (!first_run_done && unanswered) {
    base::log::info(kTarget, "record now opens the first run: a permission it needs has not been answered yet");
    show_first_run_if_needed(app);
    return Json(nullptr);
  }
  return sent(app, runtime::Command::RecordNow{});
}

Answer pause_recording(App& app, const Args&) { return sent(app, runtime::Command::Pause{}); }
Answer resume_recording(App& app, const Args&) { return sent(app, runtime::Command::Resume{}); }
Answer stop_recording(App& app, const Args&) { return sent(app, runtime::Command::Stop{}); }
Answer discard_recording(App& app, const Args&) { return sent(app, runtime::Command::Discard{}); }
Answer mark_private(App& app, const Args&) { return sent(app, runtime::Command::MarkPrivate{}); }

Answer answer_ask(App& app, const Args& args) {
  auto record = args.boolean("record");
  if (!record) return std::unexpected(std::move(record.error()));
  return sent(app, runtime::Command::AnswerAsk{*record});
}

base::rt::Task<Answer> retry_held(App& app, Args) {
  std::uint64_t count = 0;
  if (auto queue = app.services.queue) {
    auto job = [queue] { return queue->retry_held(); };
    auto released = co_await blocking(std::move(job));
    count = released.value_or(0);
  }
  if (app.services.runtime) app.services.runtime->changed()->notify();
  co_return Json(count);
}

base::rt::Task<Answer> get_snapshot(App& app, Args) {
  auto runtime = app.services.runtime;
  if (!runtime) co_return std::unexpected(std::string(kStarting));
  auto job = [runtime]() -> Answer {
    auto body = runtime->snapshot().response_body();
    if (!body) return std::unexpected(body.error().message());
    return Json::parse(*body);
  };
  auto built = co_await blocking(std::move(job));
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::move(*built);
}

Answer check_for_updates(App& app, const Args&) {
  if (auto error = ipc::check_for_updates(app)) return std::unexpected(std::move(*error));
  return Json(nullptr);
}

}  // namespace app::commands
}  // namespace movrel_desktop_lib
