#include "update/without_urls.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.hpp"

namespace movrel_desktop_lib::update {

namespace {

// Length of the address prefix at `at` in the lower-cased text, or 0.
std::size_t scheme_at(std::string_view lower, std::size_t at) {
  const std::string_view rest = lower.substr(at);
  if (rest.starts_with("http://")) return 7;
  if (rest.starts_with("https://")) return 8;
  return 0;
}

// Where the address that starts at `at` ends.
std::size_t address_end(std::string_view text, std::size_t at) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(at);
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && (u_isUWhiteSpace(c) || c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']')) {
      return static_cast<std::size_t>(start);
    }
  }
  return text.size();
}

}  // namespace

std::string without_urls(std::string_view text) {
  const std::string lower = base::text::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (scheme_at(lower, i) != 0) {
      out += "<feed>";
      i = address_end(text, i);
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace movrel_desktop_lib::update
