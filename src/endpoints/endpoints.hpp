#pragma once
// Where the service is. The shipped program's address is fixed when it is built; nothing at run
// time changes it. A program for local runs is linked with another source of the address
// (endpoints/local), so the shipped program holds no code that could redirect the user's tokens.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace movrel_desktop_lib::endpoints {

// The built-in service address, as the build setting gives it.
std::string_view default_server_url();

// A web address typed or received as text: white space around it is ignored, and only absolute
// "http" and "https" addresses are kept.
std::optional<url::Url> parse(std::string_view text);

// The device API base under the built-in address.
url::Url api_base();
// The same for a given built-in text; an address that does not parse at all stops the process.
url::Url api_base_of(std::string_view built_in);

// "api/device/v1" under the given service address, with exactly one slash before "api".
url::Url api_from(const url::Url& service);

// The service's website (sign-in link, meeting pages) for the built-in text: the same address.
url::Url website_of(std::string_view built_in);

// Where a program takes its service address from: the text, or why there is none usable.
using AddressSource = std::expected<std::string, std::string> (*)();

// The shipped program's source: always the built-in address.
std::expected<std::string, std::string> built_in();

}  // namespace movrel_desktop_lib::endpoints
