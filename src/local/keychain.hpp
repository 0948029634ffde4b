#pragma once
// The local program's keychain. It lives in memory: a run against a fake service must never read
// the user's real refresh token (it would be sent to that service) nor overwrite it. An item that
// was never written reads as the seed when one is given, so a run can start signed in with an
// account the fake service issued.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/secret/secret.hpp"

namespace movrel_desktop_lib::local {

inline constexpr const char* kRefreshTokenVariable = "MOVREL_REFRESH_TOKEN";

class Keychain final : public platform::secret::Backend {
 public:
  explicit Keychain(std::optional<std::string> seed) : seed_(std::move(seed)) {}

  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account) override;
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

 private:
  platform::secret::MemoryStore items_;
  const std::optional<std::string> seed_;
  std::mutex mu_;
  std::set<std::pair<std::string, std::string>> written_;  // guarded by mu_
};

// Seeded from MOVREL_REFRESH_TOKEN when it is set.
std::shared_ptr<platform::secret::Backend> keychain_from_environment();

}  // namespace movrel_desktop_lib::local
