#pragma once
// Version texts as the updates rank them: three numbers with optional pre-release identifiers,
// build metadata ignored. The ranking is semantic-version precedence with two differences that
// stored settings and feeds rely on: numeric identifiers compare as 128-bit numbers, an identifier
// too long for that counting as 0, and the first pair that differs as text decides alone, so
// "1.0.0-rc.1.a" and "1.0.0-rc.01.b" rank equal.
//
//   update::min_requires_update("1.0.8", "1.0.9")  // true: this build is older than required
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace movrel_desktop_lib::update {

struct ParsedVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string_view> pre;  // borrows from the parsed text
};

// Absent when the text is not a version (see the header comment for the form).
std::optional<ParsedVersion> parse_version(std::string_view text);

std::strong_ordering compare_versions(const ParsedVersion& a, const ParsedVersion& b);

// True exactly when a minimum is given, both texts parse and the application ranks below it.
bool min_requires_update(std::string_view app_version, std::optional<std::string_view> minimum);

// True when both texts parse and `offered` ranks above `current`.
bool is_newer(std::string_view offered, std::string_view current);

}  // namespace movrel_desktop_lib::update
