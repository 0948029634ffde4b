#pragma once
// RFC 3339 date-times in UTC.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::base::time {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

// "2026-12-16T05:12:26Z", with the shortest exact fraction of 0, 3, 6 or 9 digits ("….120Z", "….000001Z").
std::string format_rfc3339(SysTime t);
// Always three fraction digits ("2026-12-16T05:12:26.000Z"), as the device-time header has it.
std::string format_rfc3339_millis(SysTime t);
// Accepts "Z" or a numeric offset, "T" or "t", any number of fraction digits (kept to nanoseconds).
// The error text is "input is not an RFC 3339 date-time" style: plain and lower-case.
std::expected<SysTime, std::string> parse_rfc3339(std::string_view text);

SysTime from_unix_millis(std::int64_t ms);
std::int64_t to_unix_millis(SysTime t);  // floor
SysTime now_utc();

}  // namespace movrel_desktop_lib::base::time
