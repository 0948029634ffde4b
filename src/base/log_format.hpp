#pragma once
// The log file's line format, owned here once: the facade's file sink writes it, and so does a
// writer that cannot use the facade (a failed start, on its way out of the process). Also the file's
// bound: past it the file is set aside as "<stem>.1<ext>" (older ones move one number up, the oldest
// beyond the kept number is deleted) and a new file begins.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace movrel_desktop_lib::base::log {

inline constexpr std::size_t kMaxLogFileBytes = 5'242'880;
inline constexpr std::size_t kKeptLogFiles = 5;

// open_file with another bound and number of old files kept.
bool open_file(const std::filesystem::path& file, std::size_t max_bytes, std::size_t kept);

// "[%Y-%m-%d][%H:%M:%S][target][LEVEL] text", UTC, without a line end.
std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view text);

}  // namespace movrel_desktop_lib::base::log
