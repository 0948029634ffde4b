#include "web_assets/web_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "base/error.hpp"

namespace movrel_desktop_lib::web_assets {

namespace {

constexpr std::string_view kPage = "/index.html";

std::string key_of(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

std::string_view without_query(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

bool is_html(std::string_view key) { return key.ends_with(".html"); }

std::string page_policy(std::string_view csp, const std::vector<std::string>& hashes) {
  std::string out(csp);
  out += "; script-src 'self'";
  for (const auto& h : hashes) {
    out += ' ';
    out += h;
  }
  return out;
}

}  // namespace

EmbeddedAssets::EmbeddedAssets(std::vector<Asset> assets, std::vector<std::string> global_script_hashes,
                               std::map<std::string, std::vector<std::string>> page_hashes)
    : assets_(std::move(assets)),
      global_script_hashes_(std::move(global_script_hashes)),
      page_hashes_(std::move(page_hashes)) {
  for (std::size_t i = 0; i < assets_.size(); ++i) {
    if (!index_.emplace(assets_[i].key, i).second) {
      throw base::InternalError("web assets: the key " + std::string(assets_[i].key) + " is there twice");
    }
  }
}

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::lookup(std::string_view path) const {
  const auto it = index_.find(key_of(path));
  if (it == index_.end()) return std::nullopt;
  return assets_[it->second].brotli;
}

std::expected<std::vector<std::uint8_t>, AssetError> EmbeddedAssets::read(std::string_view path) const {
  const auto stored = lookup(path);
  if (!stored) return std::unexpected(AssetError{"no embedded asset " + key_of(path)});
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) throw std::bad_alloc();
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 64 * 1024> chunk{};
  std::size_t in_left = stored->size();
  const std::uint8_t* in = stored->data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t out_left = chunk.size();
    std::uint8_t* next = chunk.data();
    r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
    out.insert(out.end(), chunk.data(), next);
  }
  const bool whole = r == BROTLI_DECODER_RESULT_SUCCESS && in_left == 0;
  const std::string why = whole ? "" : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s));
  BrotliDecoderDestroyInstance(s);
  if (!whole) return std::unexpected(AssetError{"the embedded asset " + key_of(path) + " does not decode: " + why});
  return out;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view path) const {
  const auto key = key_of(path);
  if (!is_html(key)) return {};
  auto out = global_script_hashes_;
  if (const auto it = page_hashes_.find(key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::string_view content_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

Response respond(const EmbeddedAssets& table, std::string_view csp, std::string_view path) {
  Response r;
  r.key = key_of(without_query(path));
  if (!table.lookup(r.key)) r.key = kPage;
  auto body = table.read(r.key);
  if (!body) {
    r.status = 500;
    r.headers.emplace_back("Content-Type", "text/plain");
    const auto& text = body.error().message();
    r.body.assign(text.begin(), text.end());
    return r;
  }
  r.body = std::move(*body);
  r.headers.emplace_back("Content-Type", std::string(content_type(r.key)));
  if (is_html(r.key)) r.headers.emplace_back("Content-Security-Policy", page_policy(csp, table.csp_hashes(r.key)));
  return r;
}

}  // namespace movrel_desktop_lib::web_assets
