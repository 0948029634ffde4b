#pragma once
// Where the service is. The built-in address is fixed when the program is built; nothing at run
// time changes it.
#include <optional>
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

}  // namespace movrel_desktop_lib::endpoints
