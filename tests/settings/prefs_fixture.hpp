#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.hpp"

namespace movrel_desktop_lib::settings::testing {

// A fresh folder per test; the preferences file sits one folder down so saving must create it.
class PrefsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("prefs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
    dir_ = root_ / "data";
    file_ = dir_ / "prefs.json";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(base::fs::write_atomic(file_, text));
  }
  std::string file_text() const { return base::fs::read_all(file_).value_or("<unreadable>"); }

  // Names in the data folder other than the preferences file itself.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir_)) return names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      if (e.path().filename() != "prefs.json") names.push_back(e.path().filename().string());
    }
    return names;
  }

  std::filesystem::path root_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace movrel_desktop_lib::settings::testing
