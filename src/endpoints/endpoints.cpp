#include "endpoints/endpoints.hpp"

#include "base/error.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::endpoints {

std::string_view default_server_url() { return MOVREL_DEFAULT_SERVER_URL; }

std::optional<url::Url> parse(std::string_view text) {
  auto parsed = url::parse(base::text::trim(text));
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return std::nullopt;
  return std::move(*parsed);
}

url::Url api_base() { return api_base_of(default_server_url()); }

url::Url api_base_of(std::string_view built_in) { return api_from(website_of(built_in)); }

url::Url api_from(const url::Url& service) {
  url::Url base = service;
  if (base.has_segments()) {
    base.pop_empty_segment();
    base.push_segment("api").value();
    base.push_segment("device").value();
    base.push_segment("v1").value();
  }
  return base;
}

url::Url website_of(std::string_view built_in) {
  if (auto service = parse(built_in)) return *service;
  auto direct = url::parse(built_in);
  if (!direct) base::fatal("the default address is a URL");
  return *direct;
}

std::expected<std::string, std::string> built_in() { return std::string(default_server_url()); }

}  // namespace movrel_desktop_lib::endpoints
