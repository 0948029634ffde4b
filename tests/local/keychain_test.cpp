#include "local/keychain.hpp"

#include <gtest/gtest.h>

namespace movrel_desktop_lib::local {
namespace {

std::optional<std::string> read(Keychain& keychain, const char* account) {
  auto found = keychain.lookup("com.movrel.desktop", account);
  EXPECT_TRUE(found.has_value());
  return found.value_or(std::nullopt);
}

TEST(LocalKeychain, TheSeedStandsForItemsNeverWrittenAndNothingElse) {
  Keychain seeded(std::string("rt-seed"));
  EXPECT_EQ(read(seeded, "refresh:a"), "rt-seed");
  ASSERT_TRUE(seeded.store("com.movrel.desktop", "refresh:a", "rt-new"));
  EXPECT_EQ(read(seeded, "refresh:a"), "rt-new");
  // A sign-out removes the token for good; the seed does not come back.
  ASSERT_TRUE(seeded.remove("com.movrel.desktop", "refresh:a"));
  EXPECT_FALSE(read(seeded, "refresh:a"));
  EXPECT_EQ(read(seeded, "refresh:b"), "rt-seed");

  Keychain empty(std::nullopt);
  EXPECT_FALSE(read(empty, "refresh:a"));
}

}  // namespace
}  // namespace movrel_desktop_lib::local
