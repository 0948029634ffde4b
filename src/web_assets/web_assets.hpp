#pragma once
// The pages every window shows, compiled into the program: one Brotli stream per built file, keyed
// by its path in the built pages folder ("/index.html", "/assets/index-<tag>.js", …), with the
// policy hashes of the page's script. The table is read-only and lives for the whole process;
// serving a file decompresses it anew each time.
//
//   const auto table = web_assets::embedded();
//   auto r = web_assets::respond(table, shell_config::configuration().app.security.csp, "/");
//   // r.body is the page, r.headers carry its type and its Content-Security-Policy
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movrel_desktop_lib::web_assets {

struct AssetError {
  std::string text;
  const std::string& message() const { return text; }
};

struct Asset {
  std::string_view key;                 // "/" + the path in the built folder
  std::span<const std::uint8_t> brotli;  // one stream, the whole file
};

// The record the start-up moves into the shell context.
class EmbeddedAssets {
 public:
  // Keys must be unique; the lookup keeps its own index over them.
  EmbeddedAssets(std::vector<Asset> assets, std::vector<std::string> global_script_hashes,
                 std::map<std::string, std::vector<std::string>> page_hashes);

  // The stored stream of a key; "index.html" means "/index.html".
  std::optional<std::span<const std::uint8_t>> lookup(std::string_view path) const;
  // The plain bytes of a key, decompressed now.
  std::expected<std::vector<std::uint8_t>, AssetError> read(std::string_view path) const;
  // For an HTML key: the global script hashes, then the page's own.
  std::vector<std::string> csp_hashes(std::string_view path) const;

  const std::vector<Asset>& assets() const { return assets_; }
  const std::vector<std::string>& global_script_hashes() const { return global_script_hashes_; }
  const std::map<std::string, std::vector<std::string>>& page_hashes() const { return page_hashes_; }

 private:
  std::vector<Asset> assets_;
  std::map<std::string_view, std::size_t> index_;
  std::vector<std::string> global_script_hashes_;
  std::map<std::string, std::vector<std::string>> page_hashes_;
};

// The table generated from this build's pages.
EmbeddedAssets embedded();

// "text/javascript" for ".js" and so on; "application/octet-stream" for what the table has no type for.
std::string_view content_type(std::string_view key);

struct Response {
  int status = 200;
  std::string key;  // the asset that answered ("/index.html" for the fallback)
  // "Content-Type" always (a shell that sets headers replaces its own type with them);
  // "Content-Security-Policy" for a page.
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// What the app's own origin answers for a request path ("/", "/assets/x.js", "index.html", with or
// without a query). A path outside the table gets the page; 500 only if the table has no page.
// `csp` is the configured policy; a page's answer adds a script-src of 'self' and its hashes.
Response respond(const EmbeddedAssets& table, std::string_view csp, std::string_view path);

}  // namespace movrel_desktop_lib::web_assets
