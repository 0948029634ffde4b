#include "update/version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace movrel_desktop_lib::update {
namespace {

TEST(Version, RanksAsTheUpdatesDo) {
  struct Case {
    std::string_view lower;
    std::string_view higher;
  };
  const Case cases[] = {
      {"1.0.8", "1.0.9"},
      {"1.2.3-beta", "1.2.3"},                // a release ranks above its pre-release
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},  // digits rank below letters
      {"1.0.0-alpha", "1.0.0-alpha.1"},       // a longer list ranks higher
      {"1.0.0-rc.2", "1.0.0-rc.10"},          // numbers, not text
      {"0.9.99", "1.0.0"},
      {"1.0.0-Z", "1.0.0-a"},                 // bytewise
      {"1.0.0-ab", "1.0.0-abc"},              // a proper prefix ranks lower
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " < " + std::string(c.higher));
    const auto lo = parse_version(c.lower);
    const auto hi = parse_version(c.higher);
    ASSERT_TRUE(lo && hi);
    EXPECT_TRUE(compare_versions(*lo, *hi) < 0);
    EXPECT_TRUE(compare_versions(*hi, *lo) > 0);
    EXPECT_TRUE(min_requires_update(c.lower, c.higher));
    EXPECT_FALSE(min_requires_update(c.higher, c.lower));
  }
}

TEST(Version, EqualRanks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.0.0-rc.1.a", "1.0.0-rc.01.b"},  // the numeric pair decides, and compares equal
      {"1.2.3+build.7", "1.2.3"},
      {"  1.2.3\u00a0", "1.2.3"},
      {"1.02.3", "1.2.3"},
      {"1.0.0-1", "1.0.0-01"},
      // Identifiers too long for 128 bits count as 0.
      {"1.0.0-999999999999999999999999999999999999999999", "1.0.0-0"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " == " + std::string(b));
    const auto pa = parse_version(a);
    const auto pb = parse_version(b);
    ASSERT_TRUE(pa && pb);
    EXPECT_TRUE(compare_versions(*pa, *pb) == 0);
    EXPECT_FALSE(min_requires_update(a, b));
  }
}

TEST(Version, TextsThatAreNotVersionsNeverRequireAnUpdate) {
  const std::string_view bad[] = {"v1.2.3", "1.2", "1.2.3.4", "1.2.3.", "1..3", "1.2.3-", "1.2.3-a..b",
                                  "1.2.3-a.", "", "-1.2.3", "+1.2.3", "1.2.x", "1.2.123456789012345678901"};
  for (auto text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version(text));
    EXPECT_FALSE(min_requires_update(text, "9.9.9"));
    EXPECT_FALSE(min_requires_update("0.0.1", text));
  }
  EXPECT_TRUE(parse_version("1.2.18446744073709551615"));  // the largest 64-bit component
  EXPECT_FALSE(min_requires_update("1.0.8", std::nullopt));
  EXPECT_FALSE(min_requires_update("1.0.8", "1.0.8"));
  EXPECT_FALSE(min_requires_update("1.0.8", "1.0.7"));
}

}  // namespace
}  // namespace movrel_desktop_lib::update
