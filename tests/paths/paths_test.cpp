#include "paths/paths.hpp"

#include <filesystem>

#include <gtest/gtest.h>

namespace movrel_desktop_lib::paths {
namespace {

namespace fs = std::filesystem;
using platform::folders::HomeFolders;
using platform::folders::SimFolders;

TEST(AppPaths, PlacesUnderTheDataFolderAndNothingIsCreated) {
  const fs::path home = fs::temp_directory_path() / ("paths-test-" + std::to_string(::getpid()));
  fs::remove_all(home);
  HomeFolders folders(home.string());

  const AppPaths p = app_paths(folders);
  const fs::path data = home / "Library" / "Application Support" / "com.movrel.desktop";
  EXPECT_EQ(p.data_dir, data);
  EXPECT_EQ(p.queue_dir, data / "queue");
  EXPECT_EQ(p.queue_db, data / "queue.sqlite3");
  EXPECT_EQ(p.prefs_file, data / "prefs.json");
  EXPECT_EQ(p.log_dir, home / "Library" / "Logs" / "com.movrel.desktop");
  EXPECT_EQ(p.log_file, home / "Library" / "Logs" / "com.movrel.desktop" / "movrel.log");
  EXPECT_EQ(app_paths(folders), p);
  EXPECT_FALSE(fs::exists(home));
}

TEST(AppPaths, UnderKeepsBothFoldersAsGiven) {
  const AppPaths p = AppPaths::under("/d/", "relative/logs");
  EXPECT_EQ(p.data_dir, "/d/");
  EXPECT_EQ(p.prefs_file, "/d/prefs.json");
  EXPECT_EQ(p.log_dir, "relative/logs");
}

TEST(AppPathsDeathTest, NoHomeFolderStopsTheProcess) {
  EXPECT_DEATH(app_paths(HomeFolders(std::nullopt)), "the OS has a data folder for this user");
  EXPECT_DEATH(app_paths(HomeFolders(std::string())), "the OS has a data folder for this user");
  EXPECT_DEATH(app_paths(SimFolders("/data", std::nullopt)), "the OS has a log folder for this user");
}

}  // namespace
}  // namespace movrel_desktop_lib::paths
