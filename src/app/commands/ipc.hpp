#pragma once
// The operations behind the commands that other parts of the program and tests reach directly.
#include <optional>
#include <string>
#include <string_view>

#include "auth/error.hpp"
#include "locale/locale.hpp"
#include "runtime/messages.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::settings::sync {
class SettingsSync;
}
namespace movrel_desktop_lib::shell {
class Shell;
}

namespace movrel_desktop_lib::app {
struct App;
}

namespace movrel_desktop_lib::ipc {

// The one road from a UI command to the recorder. Without a runtime the command is dropped with a
// warning "{Command} dropped: the app is still starting"; the caller cannot tell the difference.
void send(app::App& app, const runtime::Command& command);
// "RecordNow", "AnswerAsk(true)", ...
std::string command_name(const runtime::Command& command);

// The language of the settings view: the cached workspace settings' language (when `settings` is
// given), else the signed-in account's, else the system's.
locale::Locale app_locale(app::App& app, const settings::sync::SettingsSync* settings);

// Asks the update driver for a check on the person's behalf; "updates_off" when updates are off.
std::optional<std::string> check_for_updates(app::App& app);

// Hands the address to the default browser; a refusal is only logged.
void open_in_browser(shell::Shell& shell, std::string_view url);

// The address of one page of the website, or none when the path could lead anywhere else.
std::optional<url::Url> website_url(const url::Url& base, std::string_view path);

// Send to every window; a send the shell refuses is dropped.
// "sign-in-notice" {"kind":"browser_opened"} or {"kind":"wrong_state"}, logged first.
void emit_sign_in_notice(shell::Shell& shell, auth::SignInNotice notice);
// "first-run-levels" {"mic":…,"call":…}, each in a float's shortest form.
void emit_levels(shell::Shell& shell, float mic, float call);

}  // namespace movrel_desktop_lib::ipc
