#include "url/url.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace movrel_desktop_lib::url {
namespace {

struct Case {
  std::string input;
  std::string href;  // empty: the text must not parse
};

// Shapes a browser normalises; each expectation was checked against a WHATWG implementation.
const std::vector<Case> kCases = {
    {"https://example.com", "https://example.com/"},
    {"  https://example.com/a \n", "https://example.com/a"},
    {"HTTPS://Example.COM/Path", "https://example.com/Path"},
    {"ht\ttps://exa\nmple.com/", "https://example.com/"},
    {"https://example.com:443/", "https://example.com/"},
    {"http://example.com:80/", "http://example.com/"},
    {"http://example.com:8080/a/./b/../c", "http://example.com:8080/a/c"},
    {"https://h/a/b/..", "https://h/a/"},
    {"https://h/%2e%2E/x/.%2e", "https://h/"},
    {"https:example.com/x", "https://example.com/x"},
    {"https:\\\\example.com\\a\\b?x=y", "https://example.com/a/b?x=y"},
    {"https://user:pass@host/", "https://user:pass@host/"},
    {"https://@host/", "https://host/"},
    {"https://host:/p", "https://host/p"},
    {"https://m\xc3\xbcnchen.de/", "https://xn--mnchen-3ya.de/"},
    {"https://EXAMPLE.com./", "https://example.com./"},
    {"http://127.1/", "http://127.0.0.1/"},
    {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
    {"http://[0:0:0:0:0:0:0:1]:3000/", "http://[::1]:3000/"},
    {"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
    {"https://host/a b?c d#e f", "https://host/a%20b?c%20d#e%20f"},
    {"https://host/\xc3\xa4?\xc3\xa4#\xc3\xa4", "https://host/%C3%A4?%C3%A4#%C3%A4"},
    {"https://host/?q='x'", "https://host/?q=%27x%27"},
    {"https://host/?", "https://host/?"},
    {"https://bucket.example.com/k/0001.opus?X-Sig=ab%2Fcd&Expires=1", "https://bucket.example.com/k/0001.opus?X-Sig=ab%2Fcd&Expires=1"},
    {"ftp://example.com/f", "ftp://example.com/f"},
    {"mailto:someone@example.com", "mailto:someone@example.com"},
    {"foo://Host/x/../y", "foo://Host/y"},
    {"foo:/a/..//x", "foo:/.//x"},
    {"foo:/.//x/../y", "foo:/.//y"},
    {"", ""},
    {"example.com", ""},
    {"/just/a/path", ""},
    {"https://", ""},
    {"https:///", ""},
    {"https://exa mple.com/", ""},
    {"https://host:99999/", ""},
    {"https://host:12ab/", ""},
    {"http://1.2.3.256/", ""},
    {"http://1.2.3.4.5/", ""},
    {"https://a<b/", ""},
};

TEST(UrlParse, NormalisesLikeABrowser) {
  for (const auto& c : kCases) {
    auto u = parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(u.has_value()) << c.input << " gave " << u->href();
    } else {
      ASSERT_TRUE(u.has_value()) << c.input << ": " << u.error().message();
      EXPECT_EQ(u->href(), c.href) << c.input;
      // The normal form reads back as itself.
      auto again = parse(u->href());
      ASSERT_TRUE(again.has_value()) << u->href();
      EXPECT_EQ(again->href(), u->href());
      EXPECT_EQ(again->path(), u->path());
    }
  }
}

TEST(UrlParse, GivesTheParts) {
  auto u = parse("HTTPS://User@Example.com:8443/a/b?x=1#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/a/b");
  EXPECT_EQ(u->query(), "x=1");
  EXPECT_EQ(u->fragment(), "top");
  EXPECT_EQ(u->origin(), "https://example.com:8443");
  EXPECT_TRUE(u->has_segments());

  auto plain = parse("https://example.com/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->origin(), "https://example.com");

  auto mail = parse("mailto:a@b");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_segments());
  EXPECT_EQ(mail->origin(), "null");
}

TEST(UrlParse, ErrorsSayWhy) {
  EXPECT_EQ(parse("example.com").error().message(), "relative URL without a base");
  EXPECT_EQ(parse("https://").error().message(), "empty host");
  EXPECT_EQ(parse("https://h:70000/").error().message(), "invalid port number");
  EXPECT_EQ(parse("http://1.2.3.999/").error().message(), "invalid IPv4 address");
}

TEST(UrlEdit, SegmentsStayWholeAndQueryPairsAreFormEncoded) {
  auto u = parse("https://example.com/base/");
  ASSERT_TRUE(u);
  u->pop_empty_segment();
  ASSERT_TRUE(u->push_segment("meetings"));
  ASSERT_TRUE(u->push_segment("a/b?c#d%e f"));
  EXPECT_EQ(u->path(), "/base/meetings/a%2Fb%3Fc%23d%25e%20f");
  u->append_query_pair("name", "a b&c=d/\xc3\xa4");
  u->append_query_pair("n", "");
  EXPECT_EQ(u->href(), "https://example.com/base/meetings/a%2Fb%3Fc%23d%25e%20f?name=a+b%26c%3Dd%2F%C3%A4&n=");

  // Only one empty segment goes; the path of a bare host is one empty segment.
  auto root = parse("https://example.com");
  ASSERT_TRUE(root);
  root->pop_empty_segment();
  ASSERT_TRUE(root->push_segment("x"));
  EXPECT_EQ(root->href(), "https://example.com/x");
  auto no_pop = parse("https://example.com");
  ASSERT_TRUE(no_pop->push_segment("x"));
  EXPECT_EQ(no_pop->href(), "https://example.com//x");

  auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque->push_segment("x"));
  EXPECT_EQ(opaque->href(), "mailto:a@b");
}

// Segments that look like steps within a path, pushed between "meetings" and "discard".
const std::string kPushBase = "https://h.example/v1/meetings";
const std::vector<std::string> kDotLike = {"...", ".x", "%2e", "%2E%2e", ".%2e", " .", "..\t", "a/../b", "\\..", "?..", "#."};

Url pushed(std::string_view segment) {
  auto u = parse(kPushBase);
  EXPECT_TRUE(u->push_segment(segment));
  EXPECT_TRUE(u->push_segment("discard"));
  return *u;
}

TEST(UrlEdit, APushedSegmentNeverChangesThePathsShape) {
  for (const auto& seg : kDotLike) {
    const auto u = pushed(seg);
    auto again = parse(u.href());
    ASSERT_TRUE(again) << seg;
    EXPECT_EQ(again->path(), u.path()) << seg;
    EXPECT_EQ(std::ranges::count(u.path(), '/'), 4) << seg;
    EXPECT_TRUE(u.path().ends_with("/discard")) << seg;
  }
  // No encoding keeps these one segment, so they are refused and the address stays as it was.
  for (const std::string_view seg : {".", ".."}) {
    auto u = parse(kPushBase);
    const auto refused = u->push_segment(seg);
    ASSERT_FALSE(refused) << seg;
    EXPECT_EQ(refused.error().message(), "a path segment cannot be \".\" or \"..\"");
    EXPECT_EQ(u->href(), kPushBase);
  }
}

const std::string kBase = "https://h.example/a/b/c?q#f";
const std::vector<std::pair<std::string, std::string>> kJoins = {
    {"../x", "https://h.example/a/x"},
    {"d", "https://h.example/a/b/d"},
    {"/y", "https://h.example/y"},
    {"?z", "https://h.example/a/b/c?z"},
    {"#g", "https://h.example/a/b/c?q#g"},
    {"", "https://h.example/a/b/c?q"},
    {"//other.example/p", "https://other.example/p"},
    {"http://abs.example", "http://abs.example/"},
    {"c d", "https://h.example/a/b/c%20d"},
    {"..\\..\\w", "https://h.example/w"},
    {"../../../../up", "https://h.example/up"},
};

TEST(UrlJoin, ResolvesReferences) {
  auto base = parse(kBase);
  ASSERT_TRUE(base);
  for (const auto& [ref, want] : kJoins) {
    auto j = base->join(ref);
    ASSERT_TRUE(j) << ref << ": " << j.error().message();
    EXPECT_EQ(j->href(), want) << ref;
  }
}

// The same cases, checked against Node's WHATWG URL when Node is on the machine.
bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

nlohmann::json run_node(const nlohmann::json& input) {
  const auto dir = std::filesystem::temp_directory_path() / ("url-node-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "in.json") << input.dump();
  std::ofstream(dir / "check.js") << R"js(
const fs = require('fs');
const cases = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = cases.map(([text, base]) => {
  try {
    const u = base === null ? new URL(text) : new URL(text, base);
    return { ok: true, href: u.href, origin: u.origin, hostname: u.hostname, pathname: u.pathname };
  } catch (e) { return { ok: false }; }
});
process.stdout.write(JSON.stringify(out));
)js";
  const std::string cmd = "node " + (dir / "check.js").string() + " " + (dir / "in.json").string();
  std::string text;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  return nlohmann::json::parse(text);
}

TEST(UrlAgainstNode, SameAnswers) {
  if (!have_node()) {
    // CI installs node (scripts/setup): there a missing reference is a failure, not a skip.
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "node is not installed";
    GTEST_SKIP() << "node is not installed";
  }
  nlohmann::json input = nlohmann::json::array();
  for (const auto& c : kCases) input.push_back({c.input, nullptr});
  for (const auto& [ref, _] : kJoins) input.push_back({ref, kBase});
  for (const auto& seg : kDotLike) input.push_back({pushed(seg).href(), nullptr});
  const auto out = run_node(input);
  ASSERT_EQ(out.size(), input.size());
  auto base = parse(kBase);
  for (std::size_t i = 0; i < input.size(); ++i) {
    const std::string text = input[i][0];
    auto ours = input[i][1].is_null() ? parse(text) : base->join(text);
    ASSERT_EQ(ours.has_value(), out[i]["ok"].get<bool>()) << text;
    if (!ours) continue;
    EXPECT_EQ(ours->href(), out[i]["href"]) << text;
    EXPECT_EQ(ours->origin(), out[i]["origin"]) << text;
    EXPECT_EQ(ours->path(), out[i]["pathname"]) << text;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::url
