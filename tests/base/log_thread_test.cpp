#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>
#include <algorithm>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/log_format.hpp"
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

// Past its limit the file is set aside and a new one begun; only the newest old files stay, each
// whole lines in the same format, so together they read as the last records in order.
TEST(Log, TheFileRotatesAtItsLimitKeepingTheNewestOldFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("movrel-logs-" + base::uuid_v4());
  fs::create_directories(dir);
  constexpr std::size_t kLimit = 300;
  ASSERT_TRUE(base::log::open_file(dir / "movrel.log", kLimit, 5));
  constexpr int kRecords = 60;
  for (int i = 0; i < kRecords; ++i) base::log::info("movrel_desktop_lib::test", "record {:02} a\nb", i);

  std::vector<fs::path> files = {dir / "movrel.5.log", dir / "movrel.4.log", dir / "movrel.3.log",
                                 dir / "movrel.2.log", dir / "movrel.1.log", dir / "movrel.log"};
  EXPECT_FALSE(fs::exists(dir / "movrel.6.log"));
  const std::regex line(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[movrel_desktop_lib::test\]\[INFO\] record (\d\d) a\\nb)");
  std::vector<int> read;
  for (const auto& file : files) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), kLimit) << file;
    std::istringstream in(*base::fs::read_all(file));
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(l, m, line)) << l;
      read.push_back(std::stoi(m[1].str()));
    }
  }
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read.back(), kRecords - 1);
  for (std::size_t i = 1; i < read.size(); ++i) EXPECT_EQ(read[i], read[i - 1] + 1);
  EXPECT_GT(read.front(), 0);  // the oldest records went with the oldest file
  fs::remove_all(dir);
}

// The log's descriptor is never handed to a program this one starts, neither the first file's nor
// one begun at a rotation.
TEST(Log, TheFileIsHeldCloseOnExecAlsoAfterARotation) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("movrel-logs-" + base::uuid_v4());
  fs::create_directories(dir);
  const fs::path file = dir / "movrel.log";
  // Whether each descriptor this process holds on `file` is close-on-exec; empty when none is open.
  const auto close_on_exec = [&] {
    std::vector<bool> out;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(fd.path(), ec) != file) continue;
      const int flags = ::fcntl(std::stoi(fd.path().filename().string()), F_GETFD);
      out.push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
    }
    return out;
  };
  ASSERT_TRUE(base::log::open_file(file, 300, 2));
  EXPECT_EQ(close_on_exec(), std::vector<bool>{true}) << "as opened";
  for (int i = 0; i < 20; ++i) base::log::info("movrel_desktop_lib::test", "record {:02}", i);
  ASSERT_TRUE(fs::exists(dir / "movrel.1.log"));
  EXPECT_EQ(close_on_exec(), std::vector<bool>{true}) << "after a rotation";
  fs::remove_all(dir);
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
