#include "local/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>

#include <fmt/format.h>

#include "endpoints/endpoints.hpp"

namespace movrel_desktop_lib::local {
namespace {

// Address literals only: a name such as "localhost" is whatever the resolver makes of it.
bool is_loopback(const std::string& host) {
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    const std::string inner = host.substr(1, host.size() - 2);
    return ::inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

}  // namespace

std::expected<std::string, std::string> loopback_address(std::string_view text) {
  const auto service = endpoints::parse(text);
  if (!service) return std::unexpected(fmt::format("{} is not an http(s) address", kVariable));
  if (!is_loopback(service->host())) {
    return std::unexpected(fmt::format("{} must name a loopback address (127.0.0.0/8 or [::1])", kVariable));
  }
  // A user part, query or fragment would ride along on every request made under the address.
  if (!service->href().starts_with(service->origin() + "/") || service->query() || service->fragment()) {
    return std::unexpected(fmt::format("{} must be a plain address without user, query or fragment", kVariable));
  }
  return service->href();
}

std::expected<std::string, std::string> from_environment() {
  const char* value = std::getenv(kVariable);
  if (value == nullptr || *value == '\0') return std::unexpected(fmt::format("{} is not set", kVariable));
  return loopback_address(value);
}

}  // namespace movrel_desktop_lib::local
