#pragma once
// The log file's line format, owned here once: the facade's file sink writes it, and so does a
// writer that cannot use the facade (a failed start, on its way out of the process).
#include <chrono>
#include <string>
#include <string_view>

#include "base/log.hpp"

namespace movrel_desktop_lib::base::log {

// "[%Y-%m-%d][%H:%M:%S][target][LEVEL] text", UTC, without a line end.
std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view text);

}  // namespace movrel_desktop_lib::base::log
