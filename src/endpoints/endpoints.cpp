#include "endpoints/endpoints.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/error.hpp"

namespace movrel_desktop_lib::endpoints {

namespace {

// Trims characters with the Unicode White_Space property (not just ASCII blanks).
std::string_view trim_unicode_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < n) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = n;
  while (end > start) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, start, prev, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view default_server_url() { return MOVREL_DEFAULT_SERVER_URL; }

std::optional<url::Url> parse(std::string_view text) {
  auto parsed = url::parse(trim_unicode_space(text));
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "https" && parsed->scheme() != "http") return std::nullopt;
  return std::move(*parsed);
}

url::Url api_base() { return api_base_of(default_server_url()); }

url::Url api_base_of(std::string_view built_in) {
  if (auto service = parse(built_in)) return api_from(*service);
  auto direct = url::parse(built_in);
  if (!direct) base::fatal("the default address is a URL");
  return api_from(*direct);
}

url::Url api_from(const url::Url& service) {
  url::Url base = service;
  if (base.has_segments()) {
    base.pop_empty_segment();
    base.push_segment("api");
    base.push_segment("device");
    base.push_segment("v1");
  }
  return base;
}

}  // namespace movrel_desktop_lib::endpoints
