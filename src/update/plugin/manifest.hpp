#pragma once
// The update feed's manifest, our own layout:
//   {"version": "1.0.9",
//    "platforms": {"linux-x86_64": {"url": "https://…/movrel-1.0.9.tar.gz",
//                                   "signature": "<the package's .minisig file, whole>",
//                                   "size": 52428800}}}
// ("size", the package's length in bytes, may be left out).
// Unknown members are ignored so the feed can grow; a repeated key or a member of the wrong kind
// makes the manifest unreadable.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin {

// What the feed offers for one computer.
struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  std::optional<std::uint64_t> size;
  bool operator==(const Offer&) const = default;
};

// This computer's platform key, e.g. "linux-x86_64".
std::string_view this_platform();

// The offer for `platform` (an empty url when the manifest has no package for it); an error when
// the text is not a manifest or its version does not parse.
std::expected<Offer, UpdateError> read_manifest(std::string_view text, std::string_view platform);

}  // namespace movrel_desktop_lib::update::plugin
