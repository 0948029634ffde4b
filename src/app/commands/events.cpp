// Events of the command layer. Each payload is compact JSON with its keys in a fixed order.
#include "app/commands/command.hpp"
#include "app/commands/ipc.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "shell/shell.hpp"

namespace movrel_desktop_lib::ipc {

using app::commands::Json;

void emit_sign_in_notice(shell::Shell& shell, auth::SignInNotice notice) {
  base::log::info(app::commands::kTarget, "sign-in notice: {}", auth::notice_text(notice));
  Json payload = Json::object();
  payload["kind"] = std::string(auth::notice_text(notice));
  (void)shell.emit("sign-in-notice", payload);
}

namespace {

// A level in its shortest decimal form: silence and full scale go out as 0 and 1, not 0.0 and 1.0.
Json level(float value) {
  if (value == 0.0f || value == 1.0f) return Json(static_cast<int>(value));
  return base::json::from_f32(value);
}

}  // namespace

void emit_levels(shell::Shell& shell, float mic, float call) {
  Json payload = Json::object();
  payload["mic"] = level(mic);
  payload["call"] = level(call);
  (void)shell.emit("first-run-levels", payload);
}

}  // namespace movrel_desktop_lib::ipc
