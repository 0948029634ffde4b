// The remembered account: what reaches "prefs.json", what survives a missing live account, and
// what a failing file does not change.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "base/log.hpp"
#include "runtime/account.hpp"

namespace movrel_desktop_lib::runtime::account {
namespace {

namespace fs = std::filesystem;
using settings::prefs::LocalPrefs;

class AccountMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("acct-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "prefs.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::optional<settings::prefs::StoredAccount> on_disk() const {
    auto p = LocalPrefs::load_or_create(file_);
    return p ? p->last_account : std::nullopt;
  }

  static auth::session::Account ada() {
    auth::session::Account a;
    a.user_id = "u1";
    a.name = "Ada";
    a.email = "ada@example.com";
    a.workspace_id = "ws-1";
    a.workspace_name = "Example";
    a.role = "member";
    a.device_id = "dev-1";
    a.locale = locale::Locale::Ar;
    return a;
  }

  fs::path dir_, file_;
};

TEST_F(AccountMemoryTest, TheLiveAccountIsRememberedAndRewrittenOnlyWhenItChanges) {
  auto memory = AccountMemory::load(file_);
  EXPECT_EQ(memory->get(), std::nullopt);
  memory->observe(ada(), false);
  const auto stored = on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (settings::prefs::StoredAccount{"u1", "Ada", "ada@example.com", "ar", "ws-1", "Example", "member",
                                                     "dev-1"}));

  // The same account again writes nothing: the file stays gone.
  fs::remove(file_);
  memory->observe(ada(), false);
  EXPECT_FALSE(fs::exists(file_));

  auto renamed = ada();
  renamed.workspace_name = "Renamed";
  memory->observe(renamed, false);
  ASSERT_TRUE(on_disk());
  EXPECT_EQ(on_disk()->workspace_name, "Renamed");
}

TEST_F(AccountMemoryTest, WithoutALiveAccountTheRememberedOneStandsUntilTheUserIsSignedOut) {
  AccountMemory::load(file_)->observe(ada(), false);
  auto memory = AccountMemory::load(file_);  // a restart
  memory->observe(std::nullopt, false);
  EXPECT_EQ(memory->effective(std::nullopt), ada());
  EXPECT_TRUE(on_disk());

  memory->observe(std::nullopt, true);
  EXPECT_EQ(memory->effective(std::nullopt), std::nullopt);
  EXPECT_EQ(on_disk(), std::nullopt);
}

TEST_F(AccountMemoryTest, AFileThatCannotBeReadOrWrittenLeavesTheMemoryWorking) {
  {
    std::ofstream(file_) << "{ not json";
  }
  EXPECT_EQ(AccountMemory::load(file_)->get(), std::nullopt);

  // A folder where the file should be: every store fails.
  fs::remove_all(file_);
  fs::create_directories(file_);
  auto memory = AccountMemory::load(file_);
  EXPECT_EQ(memory->get(), std::nullopt);
  base::log::Capture logs;
  memory->observe(ada(), false);
  EXPECT_TRUE(logs.has_part("the signed-in account could not be remembered: "));
  ASSERT_TRUE(memory->get());
  EXPECT_EQ(memory->get()->user_id, "u1");
}

}  // namespace
}  // namespace movrel_desktop_lib::runtime::account
