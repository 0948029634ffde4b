#pragma once
// Signatures in minisign's format, checked with libsodium. A signature file has four lines: an
// untrusted comment, the signature (algorithm "Ed" over the content or "ED" over its BLAKE2b-512
// hash, the signer's key id, 64 bytes of Ed25519), the trusted comment, and the global signature
// over the signature bytes followed by the trusted comment. Both must verify under the key.
//
// Our packages are signed with the version they were made for in the trusted comment, as a field
// "version:<text>" among tab- or space-separated fields:
//   minisign -S -s key -m pkg.tar.gz -t "version:1.0.9 file:pkg.tar.gz"
// so a validly signed older package cannot be offered under a newer manifest.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/plugin/error.hpp"

namespace movrel_desktop_lib::update::plugin::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// The key as `minisign -P` takes it: the Base64 line of the public key file.
std::expected<PublicKey, UpdateError> read_public_key(std::string_view base64);

struct Verified {
  std::string trusted_comment;
};

// Checks `signature_file` over `content` under `key`: the key id, the content's signature and the
// global signature over the trusted comment.
std::expected<Verified, UpdateError> verify(const PublicKey& key, std::string_view signature_file,
                                            std::string_view content);

// The value of the one "version:" field of a trusted comment; absent when there is none or more
// than one.
std::optional<std::string_view> signed_version(std::string_view trusted_comment);

// verify(), then the trusted comment must name exactly `version`.
std::expected<void, UpdateError> verify_package(const PublicKey& key, std::string_view signature_file,
                                                std::string_view content, std::string_view version);

}  // namespace movrel_desktop_lib::update::plugin::minisign
