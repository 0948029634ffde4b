#include "web_assets/web_assets.hpp"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "shell_config/shell_config.hpp"

namespace movrel_desktop_lib::web_assets {
namespace {

namespace fs = std::filesystem;

const std::string kPolicy = shell_config::configuration().app.security.csp;

fs::path built_pages() { return fs::path(std::getenv("MOVREL_BINARY_DIR")) / "ui" / "dist"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string header(const Response& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<none>";
}

// The one built script, found in the folder the table was packed from.
fs::path built_script() {
  for (const auto& e : fs::directory_iterator(built_pages() / "assets")) {
    if (e.path().extension() == ".js") return e.path();
  }
  return {};
}

TEST(EmbeddedPages, EveryBuiltFileIsInTheTableAndComesBackByteForByte) {
  const auto table = embedded();
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(built_pages())) {
    if (!e.is_regular_file()) continue;
    ++files;
    const auto key = "/" + fs::relative(e.path(), built_pages()).generic_string();
    const auto body = table.read(key);
    ASSERT_TRUE(body) << key;
    EXPECT_EQ(text(*body), read_file(e.path())) << key;
  }
  EXPECT_EQ(table.assets().size(), files);
  EXPECT_GE(files, 19u);  // the page, script, style sheet and the sixteen fonts at least
}

TEST(EmbeddedPages, ThePageAnswersForItsNamesTheRootAndEveryUnknownPath) {
  const auto table = embedded();
  const auto page = read_file(built_pages() / "index.html");
  for (const auto* path : {"/", "", "/index.html", "index.html", "/index.html?x=1", "/settings/general",
                           "/assets/index-00000000.js", "/assets/", "/../index.html", "%2Findex.html"}) {
    const auto r = respond(table, kPolicy, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.key, "/index.html") << path;
    EXPECT_EQ(text(r.body), page) << path;
    EXPECT_EQ(header(r, "Content-Type"), "text/html") << path;
  }
}

TEST(EmbeddedPages, ThePagesPolicyAddsTheScriptsHashAndOnlyThePageCarriesIt) {
  const auto table = embedded();
  const auto script = built_script();
  ASSERT_FALSE(script.empty());
  const auto hash = "'sha256-" + base::crypto::base64(base::crypto::sha256(read_file(script))) + "'";
  EXPECT_EQ(hash.size(), 53u);
  EXPECT_EQ(table.global_script_hashes(), std::vector<std::string>{hash});
  EXPECT_EQ(table.page_hashes(), (std::map<std::string, std::vector<std::string>>{{"/index.html", {}}}));
  EXPECT_EQ(table.csp_hashes("index.html"), std::vector<std::string>{hash});
  EXPECT_TRUE(table.csp_hashes("/assets/" + script.filename().string()).empty());

  EXPECT_EQ(header(respond(table, kPolicy, "/"), "Content-Security-Policy"), kPolicy + "; script-src 'self' " + hash);
  const auto js = respond(table, kPolicy, "/assets/" + script.filename().string());
  EXPECT_EQ(header(js, "Content-Security-Policy"), "<none>");
  EXPECT_EQ(js.headers.size(), 1u);
}

TEST(EmbeddedPages, TypesFollowTheFileKind) {
  const struct {
    const char* key;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},   {"/assets/index-a.js", "text/javascript"},
      {"/assets/index-a.css", "text/css"},  {"/assets/x-a.woff2", "font/woff2"},
      {"/assets/x-a.woff", "font/woff"},    {"/assets/128x128-a.png", "image/png"},
      {"/assets/a.svg", "image/svg+xml"},   {"/a.json", "application/json"},
      {"/assets/a.bin", "application/octet-stream"}, {"/assets/js", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type(c.key), c.type) << c.key;

  const auto table = embedded();
  for (const auto& a : table.assets()) {
    EXPECT_NE(content_type(a.key), "application/octet-stream") << a.key;
    EXPECT_EQ(header(respond(table, kPolicy, a.key), "Content-Type"), content_type(a.key));
  }
}

TEST(EmbeddedPages, ThePageAndItsStyleSheetAreAsTheWindowsNeedThem) {
  const auto table = embedded();
  const auto page = text(table.read("/index.html").value());
  const std::regex page_shape(
      R"re(^<!doctype html>\s*<html lang="en">\s*<head>\s*<meta charset="UTF-8" />\s*)re"
      R"re(<meta name="viewport" content="width=device-width, initial-scale=1.0" />\s*<title>Movrel</title>\s*)re"
      R"re(<meta name="color-scheme" content="light dark" />\s*)re"
      R"re(<script type="module" crossorigin src="(/assets/index-[\w-]{8}\.js)"></script>\s*)re"
      R"re(<link rel="stylesheet" crossorigin href="(/assets/index-[\w-]{8}\.css)">\s*</head>\s*)re"
      R"re(<body>\s*<div id="root"></div>\s*</body>\s*</html>\s*$)re",
      std::regex::icase);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(page, m, page_shape)) << page;
  ASSERT_TRUE(table.lookup(m[1].str()));
  ASSERT_TRUE(table.lookup(m[2].str()));

  const auto css = text(table.read(m[2].str()).value());
  for (const auto& [family, prefix] : {std::pair{"Inter", "inter-latin"},
                                       std::pair{"IBM Plex Sans Arabic", "ibm-plex-sans-arabic-arabic"}}) {
    for (const auto* weight : {"400", "500", "600", "700"}) {
      const std::regex face(std::string(R"re(@font-face\{font-family:)re") + family +
                            ";font-style:normal;font-weight:" + weight +
                            R"re(;font-display:swap;src:url\((/assets/)re" + prefix + "-" + weight +
                            R"re(-normal-[\w-]{8}\.woff2)\) format\("woff2"\),url\((/assets/)re" + prefix + "-" +
                            weight + R"re(-normal-[\w-]{8}\.woff)\) format\("woff"\)\})re");
      std::smatch f;
      ASSERT_TRUE(std::regex_search(css, f, face)) << family << ' ' << weight << '\n' << css;
      EXPECT_TRUE(table.lookup(f[1].str())) << f[1];
      EXPECT_TRUE(table.lookup(f[2].str())) << f[2];
    }
  }
  EXPECT_NE(css.find(":root{color-scheme:light dark;background:#fff;color:#11163a}"), std::string::npos) << css;
  EXPECT_NE(css.find("@media(prefers-color-scheme:dark){:root{background:#10131f;color:#edeef3}}"),
            std::string::npos)
      << css;
}

// A small table of our own, for what the built one never shows.
struct Fixture {
  static std::vector<std::uint8_t> brotli(std::string_view plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &n, out.data()));
    out.resize(n);
    return out;
  }
  std::vector<std::uint8_t> page = brotli("<p>page</p>");
  std::vector<std::uint8_t> big = brotli(std::string(300'000, 'x') + "end");  // more than one output chunk
  std::vector<std::uint8_t> cut = [this] { return std::vector(big.begin(), big.end() - 3); }();
  std::vector<std::uint8_t> trailing = [this] {
    auto v = page;
    v.push_back(0);
    return v;
  }();
};

TEST(EmbeddedPages, StreamsThatDoNotDecodeWhollyAreErrorsAndAMissingPageIsA500) {
  const Fixture f;
  const EmbeddedAssets table({{"/big.txt", f.big}, {"/cut.txt", f.cut}, {"/trailing.txt", f.trailing}}, {}, {});
  EXPECT_EQ(table.read("big.txt").value().size(), 300'003u);
  EXPECT_FALSE(table.read("/cut.txt"));
  EXPECT_FALSE(table.read("/trailing.txt"));
  EXPECT_EQ(table.read("/none.txt").error().message(), "no embedded asset /none.txt");

  const auto r = respond(table, kPolicy, "/none");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(text(r.body), "no embedded asset /index.html");
}

TEST(EmbeddedPages, APageWithItsOwnHashesGetsThemAfterTheGlobalOnes) {
  const Fixture f;
  const EmbeddedAssets table({{"/index.html", f.page}, {"/other.html", f.page}}, {"'sha256-g'"},
                             {{"/index.html", {}}, {"/other.html", {"'sha256-p'"}}});
  EXPECT_EQ(header(respond(table, "default-src 'self'", "/other.html"), "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-g' 'sha256-p'");
  EXPECT_EQ(text(respond(table, "", "/").body), "<p>page</p>");
  EXPECT_THROW(EmbeddedAssets({{"/a", f.page}, {"/a", f.page}}, {}, {}), base::InternalError);
}

}  // namespace
}  // namespace movrel_desktop_lib::web_assets
