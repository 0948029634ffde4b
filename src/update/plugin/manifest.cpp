#include "update/plugin/manifest.hpp"

#include "base/json.hpp"
#include "update/version.hpp"

namespace movrel_desktop_lib::update::plugin {

std::string_view this_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<Offer, UpdateError> read_manifest(std::string_view text, std::string_view platform) {
  namespace json = base::json;
  auto read = json::read(text, [platform](const json::Value& v) -> Offer {
    const json::Object top(v, "struct Manifest");
    Offer offer;
    offer.version = top.req<std::string>("version");
    const json::Value platforms = top.req<json::Value>("platforms");
    const json::Object all(platforms, "map of platforms");
    const json::Value* mine = all.find(platform);
    if (mine == nullptr) return offer;  // no package: fine while nothing newer is offered
    const json::Object entry(*mine, "struct Package");
    offer.url = entry.req<std::string>("url");
    offer.signature = entry.req<std::string>("signature");
    offer.size = entry.opt<std::uint64_t>("size");
    return offer;
  });
  if (!read) return std::unexpected(UpdateError{"the update manifest could not be read: " + read.error().text});
  if (!parse_version(read->version)) {
    return std::unexpected(UpdateError{"the update manifest's version is not a version"});
  }
  return std::move(*read);
}

}  // namespace movrel_desktop_lib::update::plugin
