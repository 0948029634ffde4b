#include "platform/secret/secret.hpp"

namespace movrel_desktop_lib::platform::secret {

std::expected<std::optional<std::string>, std::string> MemoryStore::lookup(std::string_view service,
                                                                           std::string_view account) {
  std::lock_guard lock(mu_);
  if (lookup_failure_) return std::unexpected(*lookup_failure_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryStore::store(std::string_view service, std::string_view account,
                                                    std::string_view secret) {
  std::lock_guard lock(mu_);
  if (store_failure_) return std::unexpected(*store_failure_);
  items_[Key(service, account)] = std::string(secret);
  return {};
}

std::expected<void, std::string> MemoryStore::remove(std::string_view service, std::string_view account) {
  std::lock_guard lock(mu_);
  if (remove_failure_) return std::unexpected(*remove_failure_);
  items_.erase(Key(service, account));
  return {};
}

void MemoryStore::fail_lookup(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  lookup_failure_ = std::move(text);
}

void MemoryStore::fail_store(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  store_failure_ = std::move(text);
}

void MemoryStore::fail_remove(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  remove_failure_ = std::move(text);
}

std::optional<std::string> MemoryStore::item(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  const auto it = items_.find(Key(service, account));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

}  // namespace movrel_desktop_lib::platform::secret
