#pragma once
// RFC 3339 date-times in UTC.
//
// Held in microseconds: 64 bits of them span every year from 0000 to 9999 (nanoseconds would end in
// 2262, and the service writes "9999-12-31T23:59:59Z" for "until further notice"). A clock's
// nanosecond wall time converts to this type with `std::chrono::floor`; compare the other way
// round never, since 9999 does not fit in nanoseconds.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::base::time {

using SysTime = std::chrono::sys_time<std::chrono::microseconds>;

// "2026-12-16T05:12:26Z", with the shortest exact fraction of 0, 3 or 6 digits ("….120Z", "….000001Z").
std::string format_rfc3339(SysTime t);
// Always three fraction digits ("2026-12-16T05:12:26.000Z"), as the device-time header has it.
std::string format_rfc3339_millis(SysTime t);
std::string format_rfc3339_millis(std::chrono::sys_time<std::chrono::nanoseconds> t);
// Accepts "Z" or a numeric offset, "T" or "t", any number of fraction digits (kept to microseconds).
// The date in UTC must fall in the years 0000 to 9999, so that every accepted text writes back.
// The error text is "input is not an RFC 3339 date-time" style: plain and lower-case.
std::expected<SysTime, std::string> parse_rfc3339(std::string_view text);

SysTime from_unix_millis(std::int64_t ms);
std::int64_t to_unix_millis(SysTime t);  // floor
SysTime now_utc();

}  // namespace movrel_desktop_lib::base::time
