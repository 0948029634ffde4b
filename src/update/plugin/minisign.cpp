#include "update/plugin/minisign.hpp"

#include <cstring>
#include <mutex>
#include <vector>

#include <sodium.h>
#include <fmt/format.h>

#include "base/crypto.hpp"
#include "base/error.hpp"
#include "base/text.hpp"

namespace movrel_desktop_lib::update::plugin::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

void sodium_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) base::fatal("libsodium starts");
  });
}


std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return lines;
}

struct SignatureFile {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global{};
};

std::expected<SignatureFile, UpdateError> read_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected(fail("the package signature is not in minisign's format"));
  }
  const auto sig = base::crypto::base64_decode(base::text::trim(lines[1]));
  const auto global = base::crypto::base64_decode(base::text::trim(lines[3]));
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected(fail("the package signature is not in minisign's format"));
  }
  SignatureFile out;
  const std::string_view alg(reinterpret_cast<const char*>(sig->data()), 2);
  if (alg != "Ed" && alg != "ED") return std::unexpected(fail("the package signature uses an unknown algorithm"));
  out.prehashed = alg == "ED";
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(out.global.data(), global->data(), 64);
  return out;
}

bool ed25519_ok(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* msg, std::size_t len,
                const PublicKey& key) {
  return crypto_sign_verify_detached(sig.data(), msg, len, key.key.data()) == 0;
}

}  // namespace

std::expected<PublicKey, UpdateError> read_public_key(std::string_view base64) {
  const auto raw = base::crypto::base64_decode(base::text::trim(base64));
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(fail("the update key is not a minisign public key"));
  }
  PublicKey key;
  std::memcpy(key.id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Verified, UpdateError> verify(const PublicKey& key, std::string_view signature_file,
                                            std::string_view content) {
  sodium_once();
  auto sig = read_signature(signature_file);
  if (!sig) return std::unexpected(std::move(sig.error()));
  if (sig->key_id != key.id) return std::unexpected(fail("the package was signed with another key"));

  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.data());
  bool ok = false;
  if (sig->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, content.size(), nullptr, 0);
    ok = ed25519_ok(sig->signature, digest.data(), digest.size(), key);
  } else {
    ok = ed25519_ok(sig->signature, bytes, content.size(), key);
  }
  if (!ok) return std::unexpected(fail("the package signature does not match its content"));

  std::string global_msg(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global_msg += sig->trusted_comment;
  if (!ed25519_ok(sig->global, reinterpret_cast<const std::uint8_t*>(global_msg.data()), global_msg.size(), key)) {
    return std::unexpected(fail("the package signature's trusted comment does not match its signature"));
  }
  return Verified{std::move(sig->trusted_comment)};
}

std::optional<std::string_view> signed_version(std::string_view trusted_comment) {
  std::optional<std::string_view> found;
  std::size_t i = 0;
  while (i < trusted_comment.size()) {
    const auto end = trusted_comment.find_first_of(" \t", i);
    const std::string_view field = trusted_comment.substr(i, end == std::string_view::npos ? end : end - i);
    if (field.starts_with("version:")) {
      if (found) return std::nullopt;
      found = field.substr(8);
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return found;
}

std::expected<void, UpdateError> verify_package(const PublicKey& key, std::string_view signature_file,
                                                std::string_view content, std::string_view version) {
  auto verified = verify(key, signature_file, content);
  if (!verified) return std::unexpected(std::move(verified.error()));
  const auto named = signed_version(verified->trusted_comment);
  if (!named) return std::unexpected(fail("the package signature does not name the version it was signed for"));
  if (*named != version) {
    return std::unexpected(fail(fmt::format("the package was signed for version {}, not {}",
                                            base::text::clip(*named, 64), base::text::clip(version, 64))));
  }
  return {};
}

}  // namespace movrel_desktop_lib::update::plugin::minisign
