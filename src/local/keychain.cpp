#include "local/keychain.hpp"

#include <cstdlib>

namespace movrel_desktop_lib::local {

std::expected<std::optional<std::string>, std::string> Keychain::lookup(std::string_view service,
                                                                        std::string_view account) {
  auto found = items_.lookup(service, account);
  if (!found || *found || !seed_) return found;
  std::lock_guard lock(mu_);
  if (written_.contains({std::string(service), std::string(account)})) return found;
  return seed_;
}

std::expected<void, std::string> Keychain::store(std::string_view service, std::string_view account,
                                                 std::string_view secret) {
  {
    std::lock_guard lock(mu_);
    written_.emplace(service, account);
  }
  return items_.store(service, account, secret);
}

std::expected<void, std::string> Keychain::remove(std::string_view service, std::string_view account) {
  {
    std::lock_guard lock(mu_);
    written_.emplace(service, account);
  }
  return items_.remove(service, account);
}

std::shared_ptr<platform::secret::Backend> keychain_from_environment() {
  const char* seed = std::getenv(kRefreshTokenVariable);
  return std::make_shared<Keychain>(seed != nullptr && *seed != '\0' ? std::optional<std::string>(seed) : std::nullopt);
}

}  // namespace movrel_desktop_lib::local
