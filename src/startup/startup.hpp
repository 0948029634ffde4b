#pragma once
// What happens when the application cannot get its window system going: one line in the log
// file, a native alert in the user's language, and exit status 1.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "locale/locale.hpp"

namespace movrel_desktop_lib::startup {

// The window shell's words when the app's setup step fails ("Failed to setup app: <error>");
// the 19 bytes the failure hook looks for.
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app";

// True when `text` begins with kSetupFailurePrefix, byte for byte.
bool is_setup_failure(std::string_view text);

// Installs the process-wide failure hook, first thing in app::run. C++ has no panic hook: the
// window shell's failure is an exception that leaves its setup, so the hook is a terminate
// handler. When the exception in flight is text (std::exception::what, std::string, const char*)
// that is a setup failure, it calls failed(); every other end goes to the handler installed
// before, unchanged. Installing twice keeps one hook.
void catch_setup_failure();

// For a boundary that catches the window shell's exception itself: a setup failure ends the
// process through failed(); any other text returns, and the caller carries on (rethrows).
void on_setup_exception(std::string_view text);

// Reports a start-up failure (log line, alert) and ends the process with status 1.
[[noreturn]] void failed(std::string_view failure);

// <home>/Library/Logs/com.movrel.desktop/movrel.log; none without a home folder (absent or empty).
std::optional<std::filesystem::path> log_path(std::optional<std::string_view> home);

// "[2026-03-01][09:05:07][movrel_desktop_lib::startup][ERROR] the app could not start its window: <text>\n",
// UTC, with each line feed of the text turned into a space.
std::string log_line(std::chrono::system_clock::time_point now, std::string_view failure);

// Appends the line, creating the file (0666 before the mask) and its folders (0777) when missing.
std::expected<void, std::error_code> append_to_log(const std::filesystem::path& path, std::string_view line);

struct FailureMessage {
  std::string title;
  std::string message;
};

// The alert's texts: the title, and the first paragraph (the window one for a web-view failure)
// followed by an empty line and the advice. The failure text itself is only logged.
FailureMessage failure_message(locale::Locale language, std::string_view failure);

// True when the text, lowered in ASCII, holds "failed to create webview" or "webview2".
bool is_webview_failure(std::string_view failure);

}  // namespace movrel_desktop_lib::startup
