#pragma once
// Inside the command layer: how a command reads its arguments and what it answers.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/rt.hpp"

namespace movrel_desktop_lib::app::commands {

using Json = nlohmann::ordered_json;
// The value to answer, or the error text.
using Answer = std::expected<Json, std::string>;

inline constexpr std::string_view kTarget = "movrel_desktop_lib::ipc";
inline constexpr std::string_view kStarting = "the app is still starting";

// The arguments of one invocation, read key by key in the command's argument order. Each reader
// answers the value or the whole rejection text; members no reader asks for are ignored.
class Args {
 public:
  Args(std::string command, std::string_view text);

  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<double, std::string> number(std::string_view key) const;
  std::expected<std::string, std::string> string(std::string_view key) const;
  // Absent or null: none.
  std::expected<std::optional<std::string>, std::string> optional_string(std::string_view key) const;
  // The member itself, for structured arguments with readers of their own.
  std::expected<const Json*, std::string> member(std::string_view key) const;

  std::string invalid(std::string_view key, std::string_view reason) const;
  // The rejection for a service parameter whose service is not registered.
  std::string no_service(std::string_view key) const;
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  std::optional<Json> object_;  // none when the arguments are not a JSON object
};

using SyncFn = Answer (*)(App&, const Args&);
using AsyncFn = base::rt::Task<Answer> (*)(App&, Args);

// The text of a blocking part or task that did not complete.
std::string failure_text(const std::exception& e);

// Runs `fn` on the blocking pool; an exception it throws becomes the answer's error text.
template <class F>
base::rt::Task<std::expected<std::invoke_result_t<F&>, std::string>> blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  std::string error;
  try {
    if constexpr (std::is_void_v<R>) {
      co_await base::rt::run_blocking(std::move(fn));
      co_return std::expected<void, std::string>();
    } else {
      R value = co_await base::rt::run_blocking(std::move(fn));
      co_return std::expected<R, std::string>(std::move(value));
    }
  } catch (const std::exception& e) {
    error = failure_text(e);
  }
  co_return std::unexpected(std::move(error));
}

// ---- recording, queue and application ----
Answer record_now(App& app, const Args& args);
Answer pause_recording(App& app, const Args& args);
Answer resume_recording(App& app, const Args& args);
Answer stop_recording(App& app, const Args& args);
Answer discard_recording(App& app, const Args& args);
Answer mark_private(App& app, const Args& args);
Answer answer_ask(App& app, const Args& args);
base::rt::Task<Answer> retry_held(App& app, Args args);
base::rt::Task<Answer> get_snapshot(App& app, Args args);
Answer check_for_updates(App& app, const Args& args);
base::rt::Task<Answer> quit(App& app, Args args);

// ---- account ----
base::rt::Task<Answer> sign_in_start(App& app, Args args);
Answer sign_in_reopen(App& app, const Args& args);
Answer sign_in_cancel(App& app, const Args& args);

// ---- windows, appearance and local preferences ----
Answer fit_tray(App& app, const Args& args);
Answer fit_ask(App& app, const Args& args);
Answer fit_badge(App& app, const Args& args);
Answer hide_tray(App& app, const Args& args);
Answer open_settings(App& app, const Args& args);
Answer open_sign_in(App& app, const Args& args);
Answer open_website(App& app, const Args& args);
Answer set_badge_visible(App& app, const Args& args);
base::rt::Task<Answer> set_appearance(App& app, Args args);
base::rt::Task<Answer> get_appearance(App& app, Args args);
base::rt::Task<Answer> set_start_at_sign_in(App& app, Args args);
base::rt::Task<Answer> set_mic_device(App& app, Args args);

// ---- first run and permissions ----
Answer open_first_run(App& app, const Args& args);
base::rt::Task<Answer> finish_first_run(App& app, Args args);
Answer play_test_sound(App& app, const Args& args);
base::rt::Task<Answer> first_run_test(App& app, Args args);
Answer macos_major(App& app, const Args& args);
base::rt::Task<Answer> recheck_call_audio(App& app, Args args);
base::rt::Task<Answer> request_permission(App& app, Args args);
base::rt::Task<Answer> permission_states(App& app, Args args);
Answer open_permission_settings(App& app, const Args& args);

// ---- server settings ----
base::rt::Task<Answer> get_settings_view(App& app, Args args);
base::rt::Task<Answer> refresh_settings(App& app, Args args);
base::rt::Task<Answer> change_setting(App& app, Args args);
base::rt::Task<Answer> pause_auto(App& app, Args args);
base::rt::Task<Answer> resume_auto(App& app, Args args);

// ---- processing ----
base::rt::Task<Answer> pick_english_model(App& app, Args args);
base::rt::Task<Answer> use_found_model(App& app, Args args);
base::rt::Task<Answer> look_for_models(App& app, Args args);
Answer cancel_model_search(App& app, const Args& args);
base::rt::Task<Answer> remove_model(App& app, Args args);
Answer cancel_model_download(App& app, const Args& args);
base::rt::Task<Answer> choose_processing(App& app, Args args);
Answer get_processing_view(App& app, const Args& args);

}  // namespace movrel_desktop_lib::app::commands
