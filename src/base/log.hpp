#pragma once
// The logging facade. Every record carries its writer's module path as target
// (e.g. "movrel_desktop_lib::queue::db"). Tokens, passwords, signed links and URLs with
// queries are never logged.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace movrel_desktop_lib::base::log {

enum class Level { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

void write(Level level, std::string_view target, std::string_view text);

template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::trace, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}

// Adds the application's log file: lines "[%Y-%m-%d][%H:%M:%S][target][LEVEL] text", UTC, appended.
// Returns false when the file cannot be opened; logging then goes on to standard error only.
bool open_file(const std::filesystem::path& file);

// Records below this level are dropped (default: debug; MOVREL_LOG=trace|debug|info|warn|error).
void set_min_level(Level level);

struct Record {
  Level level;
  std::string target;
  std::string text;
};

// Collects every record written while it lives (tests). Several may live at once.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when some record's text equals `text` (and, when given, its target equals `target`).
  bool has(std::string_view text, std::string_view target = {}) const;
  // True when some record's text contains `part`.
  bool has_part(std::string_view part) const;
  void clear();

 struct State;  // shared with the sink registry

 private:
  State* state_;
};

}  // namespace movrel_desktop_lib::base::log
