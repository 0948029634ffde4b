#pragma once
// Where the refresh token lives: one item per key under the fixed service "com.movrel.desktop".
//
// `KeychainStore` puts the system's secret store behind the session's rules: a missing item reads
// as none without a word, other read failures are logged and read as none, and delete failures
// are only logged. Values are secrets: no text here ever holds one.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret/secret.hpp"

namespace movrel_desktop_lib::auth::keychain {

inline constexpr std::string_view kService = "com.movrel.desktop";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual std::optional<std::string> get(std::string_view key) = 0;
  // The error is the platform's text.
  virtual std::expected<void, std::string> set(std::string_view key, std::string_view value) = 0;
  // Deletes the item (`delete` is a keyword here).
  virtual void remove(std::string_view key) = 0;
};

class KeychainStore final : public SecretStore {
 public:
  explicit KeychainStore(std::shared_ptr<platform::secret::Backend> backend) : backend_(std::move(backend)) {}

  std::optional<std::string> get(std::string_view key) override;
  std::expected<void, std::string> set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;

 private:
  std::shared_ptr<platform::secret::Backend> backend_;
};

// The store the program uses: the desktop's Secret Service.
std::shared_ptr<SecretStore> system_store();

}  // namespace movrel_desktop_lib::auth::keychain
