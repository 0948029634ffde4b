#include "auth/link.hpp"

#include <string>

namespace movrel_desktop_lib::auth::link {

url::Url without_query(const url::Url& address) {
  const std::string& href = address.href();
  auto plain = url::parse(href.substr(0, href.find_first_of("?#")));
  return plain ? *plain : address;
}

url::Url link_url(const url::Url& web, std::string_view state, std::string_view challenge, std::string_view redirect,
                  std::string_view device_name, api::types::Platform platform) {
  url::Url out = without_query(web);
  out.pop_empty_segment();
  out.push_segment("device").value();
  out.push_segment("link").value();
  out.append_query_pair("state", state);
  out.append_query_pair("code_challenge", challenge);
  out.append_query_pair("code_challenge_method", "S256");
  out.append_query_pair("redirect_uri", redirect);
  out.append_query_pair("device_name", device_name);
  out.append_query_pair("platform", platform == api::types::Platform::Windows ? "windows" : "mac");
  return out;
}

}  // namespace movrel_desktop_lib::auth::link
