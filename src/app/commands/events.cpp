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

void emit_levels(shell::Shell& shell, float mic, float call) {
  Json payload = Json::object();
  payload["mic"] = base::json::from_f32(mic);
  payload["call"] = base::json::from_f32(call);
  (void)shell.emit("first-run-levels", payload);
}

}  // namespace movrel_desktop_lib::ipc
