#include "update/plugin/linux_updater.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "update/plugin/install.hpp"
#include "update/version.hpp"

namespace movrel_desktop_lib::update::plugin {

namespace {

constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

std::vector<std::string> split_endpoints(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto end = std::min(text.find_first_of(" ;\n", i), text.size());
    if (end > i) out.emplace_back(text.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

}  // namespace

bool Settings::updates_on() const { return !base::text::trim(pubkey).empty() && !endpoints.empty(); }

Settings build_settings(std::filesystem::path program) {
  Settings s;
  s.pubkey = MOVREL_UPDATE_PUBKEY;
  s.endpoints = split_endpoints(MOVREL_UPDATE_ENDPOINTS);
  s.version = MOVREL_UPDATE_APP_VERSION;
  s.program = std::move(program);
  return s;
}

std::expected<std::shared_ptr<LinuxUpdater>, UpdateError> LinuxUpdater::create(Settings settings) {
  auto key = minisign::read_public_key(settings.pubkey);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::shared_ptr<LinuxUpdater>(new LinuxUpdater(std::move(settings), *key));
}

std::expected<std::optional<Offer>, UpdateError> LinuxUpdater::check_endpoint(const std::string& endpoint) {
  FetchOptions options = settings_.fetch;
  options.max_bytes = kMaxManifestBytes;
  auto text = fetch(endpoint, options);
  if (!text) return std::unexpected(std::move(text.error()));
  auto offer = read_manifest(*text, settings_.platform);
  if (!offer) return std::unexpected(std::move(offer.error()));
  if (!is_newer(offer->version, settings_.version)) return std::nullopt;
  if (offer->url.empty()) {
    return std::unexpected(UpdateError{fmt::format("the update manifest has no package for {}", settings_.platform)});
  }
  return std::move(*offer);
}

std::expected<std::optional<Offer>, UpdateError> LinuxUpdater::check() {
  std::expected<std::optional<Offer>, UpdateError> last = std::unexpected(UpdateError{"no update endpoint is set"});
  for (const auto& endpoint : settings_.endpoints) {
    last = check_endpoint(endpoint);
    if (last) return last;  // the first endpoint that answers decides
  }
  return last;
}

std::expected<std::string, UpdateError> LinuxUpdater::download(const Offer& offer) {
  FetchOptions options = settings_.fetch;
  // The declared length both caps the package and bounds how long its transfer may take.
  if (offer.size) options.expected_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(*offer.size, options.max_bytes));
  auto bytes = fetch(offer.url, options);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto ok = verify(offer, *bytes); !ok) return std::unexpected(std::move(ok.error()));
  return std::move(*bytes);
}

std::expected<void, UpdateError> LinuxUpdater::verify(const Offer& offer, std::string_view bytes) {
  return minisign::verify_package(key_, offer.signature, bytes, offer.version);
}

std::expected<void, UpdateError> LinuxUpdater::install(const Offer& offer, std::string_view bytes) {
  if (auto ok = verify(offer, bytes); !ok) return ok;
  return install_package(bytes, settings_.program.parent_path(), settings_.program.filename().native());
}

std::expected<std::shared_ptr<UpdaterPlugin>, UpdateError> LinuxHooks::updater() {
  auto made = LinuxUpdater::create(settings_);
  if (!made) return std::unexpected(std::move(made.error()));
  return std::shared_ptr<UpdaterPlugin>(std::move(*made));
}

}  // namespace movrel_desktop_lib::update::plugin
