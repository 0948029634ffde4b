#pragma once
// The system's store of secrets, one item per (service, account) pair, holding a UTF-8 text.
//
// On Linux the store is the desktop's Secret Service (libsecret over D-Bus): a call can wait on
// the keyring's unlock prompt, so callers on the task runtime make it from the blocking pool.
// There is no fallback to a plain file: without a Secret Service every call fails with the
// platform's text. `MemoryStore` stands in for tests, with failures that can be switched on.
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace movrel_desktop_lib::platform::secret {

class Backend {
 public:
  virtual ~Backend() = default;
  // The item's text; none when there is no such item. The error is the platform's text.
  virtual std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                        std::string_view account) = 0;
  // Creates the item or replaces its text.
  virtual std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // A missing item is no failure.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service through libsecret, items under the attributes "service" and "account" in
// the default collection.
class LibsecretBackend final : public Backend {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account) override;
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;
};

// Items in memory. A failure set for an operation makes every later call of it fail with that
// text, until it is cleared.
class MemoryStore final : public Backend {
 public:
  std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                                std::string_view account) override;
  std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

  void fail_lookup(std::optional<std::string> text);
  void fail_store(std::optional<std::string> text);
  void fail_remove(std::optional<std::string> text);

  // What the store holds now (tests).
  std::optional<std::string> item(std::string_view service, std::string_view account) const;
  std::size_t size() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> items_;  // under mu_
  std::optional<std::string> lookup_failure_;
  std::optional<std::string> store_failure_;
  std::optional<std::string> remove_failure_;
};

}  // namespace movrel_desktop_lib::platform::secret
