#include "startup/startup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>

#include <fmt/format.h>

#include "base/log_format.hpp"
#include "base/text.hpp"
#include "paths/paths.hpp"
#include "platform/alert/alert.hpp"
#include "platform/folders/folders.hpp"

namespace movrel_desktop_lib::startup {

namespace {

std::atomic<std::terminate_handler> earlier_handler{nullptr};
std::atomic<bool> hook_installed{false};

// The text of the exception in flight, when it is text.
std::optional<std::string> exception_text(std::exception_ptr in_flight) {
  if (!in_flight) return std::nullopt;
  try {
    std::rethrow_exception(in_flight);
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    if (s != nullptr) return std::string(s);
  } catch (...) {
  }
  return std::nullopt;
}

[[noreturn]] void on_terminate() {
  if (auto text = exception_text(std::current_exception()); text && is_setup_failure(*text)) failed(*text);
  if (std::terminate_handler earlier = earlier_handler.load()) earlier();
  std::abort();  // a terminate handler must not return
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

bool is_setup_failure(std::string_view text) { return text.starts_with(kSetupFailurePrefix); }

void catch_setup_failure() {
  if (hook_installed.exchange(true)) return;
  earlier_handler.store(std::set_terminate(on_terminate));
}

void on_setup_exception(std::string_view text) {
  if (is_setup_failure(text)) failed(text);
}

void failed(std::string_view failure) {
  const char* home = std::getenv("HOME");
  const auto path = log_path(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
  if (path) {
    // Nothing more can be done about a log that cannot be written: the alert still tells the user.
    (void)append_to_log(*path, log_line(std::chrono::system_clock::now(), failure));
  }
  const FailureMessage text = failure_message(locale::system_locale(), failure);
  platform::alert::StderrAlert().show(text.title, text.message);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No shutdown step of the application may run after a failed start, nor static destructors
  // while other threads may still use what they destroy.
  std::_Exit(1);
}

std::optional<std::filesystem::path> log_path(std::optional<std::string_view> home) {
  const auto dir = platform::folders::HomeFolders(home ? std::optional<std::string>(*home) : std::nullopt).log_dir();
  if (!dir) return std::nullopt;
  return paths::log_file_in(*dir);
}

std::string log_line(std::chrono::system_clock::time_point now, std::string_view failure) {
  std::string text(failure);
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return base::log::format_line(now, base::log::Level::error, "movrel_desktop_lib::startup",
                                "the app could not start its window: " + text) +
         "\n";
}

std::expected<void, std::error_code> append_to_log(const std::filesystem::path& path, std::string_view line) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  auto written = write_all(fd, line);
  if (::close(fd) != 0 && written) written = std::unexpected(std::error_code(errno, std::generic_category()));
  return written;
}

FailureMessage failure_message(locale::Locale language, std::string_view failure) {
  const std::string first =
      locale::t(language, is_webview_failure(failure) ? "startup.failedBody" : "startup.failedPlain");
  return {locale::t(language, "startup.failedTitle"), first + "\n\n" + locale::t(language, "startup.failedMac")};
}

bool is_webview_failure(std::string_view failure) {
  const std::string lowered = base::text::ascii_lower(failure);
  return lowered.find("failed to create webview") != std::string::npos || lowered.find("webview2") != std::string::npos;
}

}  // namespace movrel_desktop_lib::startup
