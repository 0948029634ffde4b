#pragma once
// The service address of the program for local runs (tests and scripts against the fake service):
// taken from MOVREL_SERVICE_URL at start, and accepted only as http(s) to a loopback address, so
// that this program cannot be pointed at another machine either. The shipped program is not linked
// with this file.
#include <expected>
#include <string>
#include <string_view>

namespace movrel_desktop_lib::local {

inline constexpr const char* kVariable = "MOVREL_SERVICE_URL";

// The address text when it is http(s) to 127.0.0.0/8 or [::1] with no user, query or fragment;
// otherwise why not.
std::expected<std::string, std::string> loopback_address(std::string_view text);

// loopback_address of the variable's value; an unset variable is refused too.
std::expected<std::string, std::string> from_environment();

}  // namespace movrel_desktop_lib::local
