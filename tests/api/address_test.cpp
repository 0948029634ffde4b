// Our URL reader against libcurl's over many generated addresses: whatever ours accepts, libcurl
// must read from our normal form the same scheme, host and port, or the client refuses it. An
// address the two read apart could carry the service's token to another host.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/http.hpp"
#include "url/url.hpp"

namespace movrel_desktop_lib::api {
namespace {

std::string generated(std::mt19937& rng) {
  static const std::vector<std::string> schemes = {"http:", "https:", "HTTP:", "hTTps:", "http:/", "https:\\\\"};
  static const std::vector<std::string> slashes = {"//", "///", "\\\\", "/\\", ""};
  static const std::vector<std::string> users = {"",       "u@",        "u:p@",  "a\\@",   "@",    "a%40b@",
                                                 "[::1]@", "a b@",      "u:@",   ":p@",    "a@b@", "%00@",
                                                 "h.example:1@", "x\\y@", "a#b@", "a?b@", "a/b@", "é@"};
  static const std::vector<std::string> hosts = {"127.0.0.1", "a.example", "EXAMPLE.com", "[::1]", "[0:0::1]",
                                                 "0x7f.1", "2130706433", "xn--mnchen-3ya.de", "m\xc3\xbcnchen.de",
                                                 "%41.example", "1.2.3", "host.", "127.0.0.2", "a..b", "[::ffff:127.0.0.1]",
                                                 "a_b.example", "0177.0.0.1", "a%2eb", "ａ.example", "A.EXAMPLE."};
  static const std::vector<std::string> ports = {"", ":", ":80", ":443", ":8080", ":0", ":65535", ":99999", ":08", ":1a"};
  static const std::vector<std::string> paths = {"",      "/",     "/a/../b", "\\x",  "/%2e%2e/", "/a b", "/@x",
                                                 "/a\\@b", "//x", "/./.", "/%2F", "/é", "/a|b", "/[x]"};
  static const std::vector<std::string> queries = {"", "?", "?a=b", "?@x", "?\\", "?a b", "?#"};
  static const std::vector<std::string> fragments = {"", "#", "#@x", "#\\", "#a b"};
  static const std::string noise = "\\@/:?#[]%. \t\x01\x7f";
  auto pick = [&rng](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  };
  std::string text = pick(schemes) + pick(slashes) + pick(users) + pick(hosts) + pick(ports) + pick(paths) +
                     pick(queries) + pick(fragments);
  for (int k = std::uniform_int_distribution<int>(0, 2)(rng); k > 0; --k) {
    const auto at = std::uniform_int_distribution<std::size_t>(0, text.size())(rng);
    text.insert(at, 1, noise[std::uniform_int_distribution<std::size_t>(0, noise.size() - 1)(rng)]);
  }
  return text;
}

TEST(AddressesForLibcurl, LibcurlReadsOurNormalFormAsWeDo) {
  std::mt19937 rng(20261216);
  std::size_t accepted = 0;
  std::vector<std::string> refused;
  for (int i = 0; i < 20'000; ++i) {
    const std::string text = generated(rng);
    const auto ours = url::parse(text);
    if (!ours || (ours->scheme() != "http" && ours->scheme() != "https")) continue;
    ++accepted;
    const auto handed = http::curl_address(text);
    if (!handed) {
      refused.push_back(text + " -> " + ours->href() + ": " + handed.error().text);
      continue;
    }
    EXPECT_EQ(*handed, ours->href());
  }
  EXPECT_GT(accepted, 5'000u);
  // libcurl may refuse a form ours accepts (the call then fails safely), but never read it apart.
  for (const auto& r : refused) EXPECT_EQ(r.find("reads differently"), std::string::npos) << r;
}

// The raw text handed to libcurl before would have reached another host than the one checked.
TEST(AddressesForLibcurl, TheNormalFormNamesOurHost) {
  const auto handed = http::curl_address("http://127.0.0.1:1\\@127.0.0.2:2/x");
  ASSERT_TRUE(handed) << handed.error().text;
  EXPECT_EQ(*handed, "http://127.0.0.1:1/@127.0.0.2:2/x");
}

}  // namespace
}  // namespace movrel_desktop_lib::api
