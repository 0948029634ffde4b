#include "auth/keychain.hpp"

#include "base/log.hpp"

namespace movrel_desktop_lib::auth::keychain {

namespace {
constexpr std::string_view kKeychainTarget = "movrel_desktop_lib::auth::keychain";
}

std::optional<std::string> KeychainStore::get(std::string_view key) {
  auto found = backend_->lookup(kService, key);
  if (!found) {
    base::log::warn(kKeychainTarget, "the keychain could not be read: {}", found.error());
    return std::nullopt;
  }
  return std::move(*found);
}

std::expected<void, std::string> KeychainStore::set(std::string_view key, std::string_view value) {
  return backend_->store(kService, key, value);
}

void KeychainStore::remove(std::string_view key) {
  if (auto done = backend_->remove(kService, key); !done) {
    base::log::warn(kKeychainTarget, "the keychain item could not be deleted: {}", done.error());
  }
}

std::shared_ptr<SecretStore> system_store() {
  return std::make_shared<KeychainStore>(std::make_shared<platform::secret::LibsecretBackend>());
}

}  // namespace movrel_desktop_lib::auth::keychain
