// The secret store under the session's rules, over the in-memory store; and the Secret Service
// itself where a private D-Bus session with an unlocked keyring can be started.
#include <cstdlib>

#include <gtest/gtest.h>

#include "auth/keychain.hpp"
#include "base/crypto.hpp"
#include "base/log.hpp"

namespace movrel_desktop_lib::auth::keychain {
namespace {

TEST(KeychainStore, MissingItemsAreSilentAndFailuresLogged) {
  auto memory = std::make_shared<platform::secret::MemoryStore>();
  KeychainStore store(memory);
  base::log::Capture log;
  EXPECT_EQ(store.get("refresh:i1"), std::nullopt);
  store.remove("refresh:i1");
  EXPECT_TRUE(log.records().empty());

  ASSERT_TRUE(store.set("refresh:i1", "secret-1").has_value());
  EXPECT_EQ(memory->item("com.movrel.desktop", "refresh:i1"), "secret-1");
  ASSERT_TRUE(store.set("refresh:i1", "secret-2").has_value());
  EXPECT_EQ(store.get("refresh:i1"), "secret-2");

  memory->fail_lookup("locked");
  memory->fail_store("refused");
  memory->fail_remove("gone away");
  EXPECT_EQ(store.get("refresh:i1"), std::nullopt);
  EXPECT_EQ(store.set("refresh:i1", "secret-3").error(), "refused");
  store.remove("refresh:i1");
  EXPECT_TRUE(log.has("the keychain could not be read: locked", "movrel_desktop_lib::auth::keychain"));
  EXPECT_TRUE(log.has("the keychain item could not be deleted: gone away"));
  EXPECT_FALSE(log.has_part("secret-"));
}

// Runs inside the private session bus and keyring of tests/auth/with_keyring.sh.
TEST(SecretService, StoresReadsReplacesAndDeletes) {
  const char* ready = std::getenv("MOVREL_KEYRING_READY");
  if (ready == nullptr) {
    GTEST_SKIP() << "no D-Bus session with an unlocked keyring here; tests/auth/with_keyring.sh provides one";
  }
  ASSERT_STREQ(ready, "1") << "gnome-keyring-daemon did not start and unlock in the private session bus";
  auto store = system_store();
  const std::string key = "refresh:test-" + base::crypto::hex(base::crypto::random_bytes(4));
  EXPECT_EQ(store->get(key), std::nullopt);
  const auto first = store->set(key, "one");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(store->get(key), "one");
  ASSERT_TRUE(store->set(key, "two").has_value());
  EXPECT_EQ(store->get(key), "two");
  store->remove(key);
  EXPECT_EQ(store->get(key), std::nullopt);
  base::log::Capture log;
  store->remove(key);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
}  // namespace movrel_desktop_lib::auth::keychain
