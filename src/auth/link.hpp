#pragma once
// The address of the service's link page that the browser opens for one sign-in attempt.
#include <string_view>

#include "api/types.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::auth::link {

// "device/link" under the web address, without its fragment, with exactly the query keys state,
// code_challenge, code_challenge_method=S256, redirect_uri, device_name and platform, in that order.
url::Url link_url(const url::Url& web, std::string_view state, std::string_view challenge, std::string_view redirect,
                  std::string_view device_name, api::types::Platform platform);

// The address without its query and fragment.
url::Url without_query(const url::Url& address);

}  // namespace movrel_desktop_lib::auth::link
