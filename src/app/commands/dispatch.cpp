// The command table and the rules every command shares: exact names, strict arguments, one answer.
#include "app/commands/dispatch.hpp"

#include <array>
#include <exception>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "app/commands/command.hpp"
#include "base/json.hpp"

namespace movrel_desktop_lib::app {
namespace commands {
namespace {

struct Entry {
  std::string_view name;
  std::variant<SyncFn, AsyncFn> run;
};

// The whole vocabulary of the pages. Whatever is not here is not a command.
constexpr std::array kCommands{
    Entry{"record_now", SyncFn{record_now}},
    Entry{"pause_recording", SyncFn{pause_recording}},
    Entry{"resume_recording", SyncFn{resume_recording}},
    Entry{"stop_recording", SyncFn{stop_recording}},
    Entry{"discard_recording", SyncFn{discard_recording}},
    Entry{"mark_private", SyncFn{mark_private}},
    Entry{"answer_ask", SyncFn{answer_ask}},
    Entry{"retry_held", AsyncFn{retry_held}},
    Entry{"get_snapshot", AsyncFn{get_snapshot}},
    Entry{"check_for_updates", SyncFn{check_for_updates}},
    Entry{"sign_in_start", AsyncFn{sign_in_start}},
    Entry{"sign_in_reopen", SyncFn{sign_in_reopen}},
    Entry{"sign_in_cancel", SyncFn{sign_in_cancel}},
    Entry{"fit_tray", SyncFn{fit_tray}},
    Entry{"fit_ask", SyncFn{fit_ask}},
    Entry{"fit_badge", SyncFn{fit_badge}},
    Entry{"hide_tray", SyncFn{hide_tray}},
    Entry{"open_settings", SyncFn{open_settings}},
    Entry{"open_sign_in", SyncFn{open_sign_in}},
    Entry{"open_website", SyncFn{open_website}},
    Entry{"set_badge_visible", SyncFn{set_badge_visible}},
    Entry{"set_appearance", AsyncFn{set_appearance}},
    Entry{"get_appearance", AsyncFn{get_appearance}},
    Entry{"set_start_at_sign_in", AsyncFn{set_start_at_sign_in}},
    Entry{"set_mic_device", AsyncFn{set_mic_device}},
    Entry{"open_first_run", SyncFn{open_first_run}},
    Entry{"finish_first_run", AsyncFn{finish_first_run}},
    Entry{"play_test_sound", SyncFn{play_test_sound}},
    Entry{"first_run_test", AsyncFn{first_run_test}},
    Entry{"macos_major", SyncFn{macos_major}},
    Entry{"recheck_call_audio", AsyncFn{recheck_call_audio}},
    Entry{"request_permission", AsyncFn{request_permission}},
    Entry{"permission_states", AsyncFn{permission_states}},
    Entry{"open_permission_settings", SyncFn{open_permission_settings}},
    Entry{"get_settings_view", AsyncFn{get_settings_view}},
    Entry{"refresh_settings", AsyncFn{refresh_settings}},
    Entry{"change_setting", AsyncFn{change_setting}},
    Entry{"pause_auto", AsyncFn{pause_auto}},
    Entry{"resume_auto", AsyncFn{resume_auto}},
    Entry{"pick_english_model", AsyncFn{pick_english_model}},
    Entry{"use_found_model", AsyncFn{use_found_model}},
    Entry{"look_for_models", AsyncFn{look_for_models}},
    Entry{"cancel_model_search", SyncFn{cancel_model_search}},
    Entry{"remove_model", AsyncFn{remove_model}},
    Entry{"cancel_model_download", SyncFn{cancel_model_download}},
    Entry{"choose_processing", AsyncFn{choose_processing}},
    Entry{"get_processing_view", SyncFn{get_processing_view}},
    Entry{"quit", AsyncFn{quit}},
};

void answer(shell::Reply& reply, Answer result) {
  if (result) {
    reply.ok(*result);
  } else {
    reply.fail(std::move(result.error()));
  }
}

Answer run_sync(SyncFn fn, App& app, const Args& args) {
  try {
    return fn(app, args);
  } catch (const std::exception& e) {
    return std::unexpected(failure_text(e));
  }
}

// The task owns the whole invocation; its arguments are read here, so an argument error of an
// asynchronous command arrives from the task.
base::rt::Task<void> run_async(AsyncFn fn, App& app, std::string name, std::string text, shell::Reply reply) {
  Answer result;
  try {
    Args args(std::move(name), text);
    result = co_await fn(app, std::move(args));
  } catch (const std::exception& e) {
    result = std::unexpected(failure_text(e));
  }
  answer(reply, std::move(result));
}

}  // namespace

std::string failure_text(const std::exception& e) {
  const std::string what = e.what();
  return what.empty() ? std::string("the command's work did not complete") : what;
}

Args::Args(std::string command, std::string_view text) : command_(std::move(command)) {
  if (auto parsed = base::json::parse(text); parsed && parsed->is_object()) object_ = std::move(*parsed);
}

std::string Args::invalid(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

std::string Args::no_service(std::string_view key) const {
  return fmt::format("invalid args `{}` for command `{}`: the service `{}` is not registered", key, command_, key);
}

std::expected<const Json*, std::string> Args::member(std::string_view key) const {
  const Json* found = nullptr;
  if (object_) {
    if (auto it = object_->find(key); it != object_->end()) found = &*it;
  }
  if (found == nullptr) return std::unexpected(invalid(key, fmt::format("command {} missing required key {}", command_, key)));
  return found;
}

namespace {

template <class T>
std::expected<T, std::string> read_member(const Args& args, std::string_view key) {
  auto member = args.member(key);
  if (!member) return std::unexpected(std::move(member.error()));
  try {
    return base::json::get<T>(**member);
  } catch (const base::json::ReadError& e) {
    return std::unexpected(args.invalid(key, e.text()));
  }
}

}  // namespace

std::expected<bool, std::string> Args::boolean(std::string_view key) const { return read_member<bool>(*this, key); }
std::expected<double, std::string> Args::number(std::string_view key) const { return read_member<double>(*this, key); }
std::expected<std::string, std::string> Args::string(std::string_view key) const {
  return read_member<std::string>(*this, key);
}
std::expected<std::optional<std::string>, std::string> Args::optional_string(std::string_view key) const {
  if (!object_ || !object_->contains(key)) return std::optional<std::string>();
  return read_member<std::optional<std::string>>(*this, key);
}

}  // namespace commands

bool dispatch_command(App& app, shell::Invocation& call) {
  const commands::Entry* entry = nullptr;
  for (const auto& e : commands::kCommands) {
    if (e.name == call.name) entry = &e;
  }
  if (entry == nullptr) return false;

  shell::Reply reply = std::move(call.reply);
  if (const auto* sync = std::get_if<commands::SyncFn>(&entry->run)) {
    const commands::Args args(std::move(call.name), call.args);
    commands::answer(reply, commands::run_sync(*sync, app, args));
    return true;
  }
  if (app.tasks == nullptr) {
    reply.fail(std::string(commands::kStarting));
    return true;
  }
  app.tasks->spawn(commands::run_async(std::get<commands::AsyncFn>(entry->run), app, std::move(call.name),
                                       std::move(call.args), std::move(reply)),
                   std::string(entry->name));
  return true;
}

}  // namespace movrel_desktop_lib::app
