#include <filesystem>
#include <fstream>
#include <regex>
#include <algorithm>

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

// A text from outside cannot end its record and write a made-up one after it.
TEST(Log, ControlCharactersAreEscapedSoEveryRecordIsOneLine) {
  base::log::Capture cap;
  const auto file = std::filesystem::temp_directory_path() / ("movrel-log-" + base::uuid_v4() + ".log");
  ASSERT_TRUE(base::log::open_file(file));
  const std::string forged = "refused\n[2026-01-01][00:00:00][movrel_desktop_lib::auth][INFO] signed out";
  base::log::warn("movrel_desktop_lib::api", "{}", forged + "\r\t\x1b[2J\x7f \xe2\x80\xa8 \xc2\x85 caf\xc3\xa9");
  base::log::warn("movrel_desktop_lib::api", "{}", std::string(100'000, 'x'));
  const std::string escaped = "refused\\n[2026-01-01][00:00:00][movrel_desktop_lib::auth][INFO] signed out"
                              "\\r\\t\\x1b[2J\\x7f \\u{2028} \\u{85} caf\xc3\xa9";
  EXPECT_TRUE(cap.has(escaped));
  const std::string text = *base::fs::read_all(file);
  std::filesystem::remove(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(text.find(escaped), std::string::npos);
  EXPECT_LT(text.size(), 20'000u);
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
