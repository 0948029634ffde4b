#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/uuid.hpp"

namespace base = movrel_desktop_lib::base;

TEST(Log, CaptureSeesRecordsWithTargetsAndFileGetsFormattedLines) {
  base::log::Capture cap;
  const auto file = std::filesystem::temp_directory_path() / ("movrel-log-" + base::uuid_v4() + ".log");
  ASSERT_TRUE(base::log::open_file(file));
  base::log::warn("movrel_desktop_lib::queue::db", "a row of {} could not be read", "pieces");
  EXPECT_TRUE(cap.has("a row of pieces could not be read", "movrel_desktop_lib::queue::db"));
  EXPECT_FALSE(cap.has("a row of pieces could not be read", "movrel_desktop_lib::api"));
  const std::string text = *base::fs::read_all(file);
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[movrel_desktop_lib::queue::db\]\[WARN\] a row of pieces could not be read\n)")))
      << text;
  std::filesystem::remove(file);
}

TEST(Thread, LongNamesAreKeptWhileTheOsNameIsCut) {
  std::string seen;
  char os_name[32] = {};
  {
    auto t = base::spawn_named("recording-controller", [&] {
      seen = base::current_thread_name();
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    });
  }
  EXPECT_EQ(seen, "recording-controller");
  EXPECT_STREQ(os_name, "recording-contr");
}
