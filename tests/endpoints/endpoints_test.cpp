#include "endpoints/endpoints.hpp"

#include <gtest/gtest.h>

namespace movrel_desktop_lib::endpoints {
namespace {

TEST(EndpointsParse, KeepsOnlyAbsoluteWebAddresses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  https://example.com/x \t", "https://example.com/x"},
      // U+00A0 and U+3000 are Unicode white space, not ASCII.
      {"\xc2\xa0https://example.com\xe3\x80\x80", "https://example.com/"},
      {"HTTPS://Example.com", "https://example.com/"},
      {"http://localhost:8080", "http://localhost:8080/"},
      {"ftp://example.com/", ""},
      {"mailto:a@example.com", ""},
      {"example.com", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [text, want] : cases) {
    auto u = parse(text);
    if (want.empty()) {
      EXPECT_FALSE(u) << text;
    } else {
      ASSERT_TRUE(u) << text;
      EXPECT_EQ(u->href(), want) << text;
    }
  }
  auto upper = parse("HTTPS://example.com");
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->scheme(), "https");
}

TEST(EndpointsApiFrom, OneSlashBeforeApiWhateverTheAddressEndsWith) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.com", "https://example.com/api/device/v1"},
      {"https://example.com/", "https://example.com/api/device/v1"},
      {"https://example.com/base/", "https://example.com/base/api/device/v1"},
      {"https://example.com/base", "https://example.com/base/api/device/v1"},
      {"https://example.com:8443/base?x=1#f", "https://example.com:8443/base/api/device/v1?x=1#f"},
  };
  for (const auto& [service, want] : cases) {
    auto u = parse(service);
    ASSERT_TRUE(u) << service;
    EXPECT_EQ(api_from(*u).href(), want) << service;
  }
}

TEST(EndpointsApiBase, BuiltInAddressGivesTheBase) {
  auto service = parse(default_server_url());
  ASSERT_TRUE(service) << "the build setting must be an http(s) address";
  EXPECT_EQ(api_base(), api_from(*service));
  EXPECT_TRUE(api_base().path().ends_with("/api/device/v1"));
  EXPECT_EQ(api_base().path().find("//"), std::string::npos);
  EXPECT_EQ(website_of(default_server_url()), *service);
  EXPECT_EQ(endpoints::built_in(), std::string(default_server_url()));
}

TEST(EndpointsApiBase, OtherSchemesAreUsedAsTheyParse) {
  EXPECT_EQ(api_base_of("wss://example.com/").href(), "wss://example.com/api/device/v1");
  // No segments to add to an opaque address.
  EXPECT_EQ(api_base_of("mailto:ops@example.com").href(), "mailto:ops@example.com");
}

TEST(EndpointsApiBaseDeathTest, AnAddressThatIsNoUrlStops) {
  EXPECT_DEATH(api_base_of("not a url"), "the default address is a URL");
}

}  // namespace
}  // namespace movrel_desktop_lib::endpoints
