#include "startup/startup.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

namespace startup = movrel_desktop_lib::startup;
using movrel_desktop_lib::locale::Locale;
namespace fs = std::filesystem;

// Every test that ends a process does it in a forked child (gtest's death tests). The parent
// never asks for the system language, so each child reads it afresh from its own environment.

class TempHome : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("startup-test-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path log_file() const { return dir_ / "Library/Logs/com.movrel.desktop/movrel.log"; }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

TEST(StartupLog, LineIsUtcWithLineFeedsFlattened) {
  EXPECT_EQ(startup::log_line(at(2026, 3, 1, 9, 5, 7, 999), "window\nbuild failed\r\nagain"),
            "[2026-03-01][09:05:07][movrel_desktop_lib::startup][ERROR] the app could not start its window: "
            "window build failed\r again\n");
  EXPECT_EQ(startup::log_line(at(1999, 12, 31, 23, 59, 59), ""),
            "[1999-12-31][23:59:59][movrel_desktop_lib::startup][ERROR] the app could not start its window: \n");
}

TEST(StartupLog, PathNeedsAHomeFolder) {
  EXPECT_EQ(startup::log_path("/home/huda"), fs::path("/home/huda/Library/Logs/com.movrel.desktop/movrel.log"));
  EXPECT_EQ(startup::log_path(std::nullopt), std::nullopt);
  // An empty HOME would put the log beside whatever folder the process started in.
  EXPECT_EQ(startup::log_path(""), std::nullopt);
}

TEST_F(TempHome, AppendCreatesFoldersThenAddsAtTheEnd) {
  const fs::path file = log_file();
  ASSERT_TRUE(startup::append_to_log(file, "first\n").has_value());
  EXPECT_EQ(read(file), "first\n");
  ASSERT_TRUE(startup::append_to_log(file, "second\n").has_value());
  EXPECT_EQ(read(file), "first\nsecond\n");
}

TEST_F(TempHome, AppendReportsAFolderThatCannotBeMade) {
  std::ofstream(dir_ / "Library") << "a file where the folder should be";
  const auto result = startup::append_to_log(log_file(), "line\n");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error());
}

TEST(StartupMessage, WebViewFailuresAreToldApart) {
  struct Case {
    const char* text;
    bool webview;
  };
  const Case cases[] = {
      {"Failed to create WebView: no display", true},
      {"error: FAILED TO CREATE WEBVIEW", true},
      {"the WebView2 runtime is missing", true},
      {"webview", false},
      {"failed to create web view", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(startup::is_webview_failure(c.text), c.webview) << c.text;
}

TEST(StartupMessage, ParagraphsInTheChosenLanguage) {
  const auto webview = startup::failure_message(Locale::En, "failed to create webview");
  EXPECT_EQ(webview.title, "Movrel could not start");
  EXPECT_EQ(webview.message,
            "Movrel could not start its window.\n\nRestarting the computer and opening Movrel again usually fixes this.");
  EXPECT_EQ(startup::failure_message(Locale::En, "tray icon: no bus").message,
            "Movrel could not start.\n\nRestarting the computer and opening Movrel again usually fixes this.");

  const auto arabic = startup::failure_message(Locale::Ar, "WebView2 missing");
  EXPECT_EQ(arabic.title, "تعذّر تشغيل Movrel");
  EXPECT_EQ(arabic.message, "تعذّر على Movrel فتح نافذته.\n\nغالبًا ما تحلّ المشكلةَ إعادةُ تشغيل الحاسوب ثم فتحُ Movrel مجددًا.");
}

TEST(StartupHook, OnlyTheExactNineteenBytePrefixCounts) {
  EXPECT_EQ(startup::kSetupFailurePrefix.size(), 19u);
  EXPECT_TRUE(startup::is_setup_failure("Failed to setup app"));
  EXPECT_TRUE(startup::is_setup_failure("Failed to setup app: tray icon failed"));
  EXPECT_FALSE(startup::is_setup_failure("Failed to setup "));  // its first 15 bytes
  EXPECT_FALSE(startup::is_setup_failure("failed to setup app: x"));
  EXPECT_FALSE(startup::is_setup_failure(" Failed to setup app"));
}

TEST_F(TempHome, FailedLogsAlertsAndExitsWithOne) {
  const std::string home = dir_.string();
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("LANGUAGE", "en", 1);
        startup::failed("webview2 missing\nsecond line");
      },
      testing::ExitedWithCode(1), "Movrel could not start\nMovrel could not start its window\\.");
  const std::string log = read(log_file());
  EXPECT_NE(log.find("][movrel_desktop_lib::startup][ERROR] the app could not start its window: webview2 missing "
                     "second line\n"),
            std::string::npos)
      << log;

  // An existing log gains one line at its end.
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.c_str(), 1);
        startup::failed("again");
      },
      testing::ExitedWithCode(1), "could not start");
  const std::string after = read(log_file());
  EXPECT_EQ(after.substr(0, log.size()), log);
  EXPECT_TRUE(after.ends_with("start its window: again\n")) << after;
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2);
}

TEST(StartupFailed, WithoutHomeTheAlertStillShows) {
  EXPECT_EXIT(
      {
        ::unsetenv("HOME");
        ::setenv("LANGUAGE", "en", 1);
        startup::failed("no display");
      },
      testing::ExitedWithCode(1), "Movrel could not start\nMovrel could not start\\.\n\nRestarting");
}

TEST_F(TempHome, ArabicSystemGivesTheArabicAlertAndAnEnglishLogLine) {
  const std::string home = dir_.string();
  EXPECT_EXIT(
      {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("LANGUAGE", "ar_EG:en", 1);
        startup::failed("no display");
      },
      testing::ExitedWithCode(1), "تعذّر تشغيل Movrel\nتعذّر تشغيل Movrel\\.");
  EXPECT_TRUE(read(log_file()).ends_with("[ERROR] the app could not start its window: no display\n"));
}

// The window shell fails on its own thread, and the exception leaves that thread.
[[noreturn]] void uncaught_on_a_thread(void (*thrower)()) {
  std::thread(thrower).join();
  std::_Exit(99);  // not reached
}

TEST(StartupHook, SetupFailuresEndThroughFailedOthersThroughTheEarlierHandler) {
  const auto hooked = [](void (*thrower)()) {
    ::unsetenv("HOME");
    ::setenv("LANGUAGE", "en", 1);
    startup::catch_setup_failure();
    startup::catch_setup_failure();  // a second call keeps the one hook
    uncaught_on_a_thread(thrower);
  };
  EXPECT_EXIT(hooked([] { throw std::runtime_error("Failed to setup app: tray icon failed"); }),
              testing::ExitedWithCode(1), "Movrel could not start");
  EXPECT_EXIT(hooked([] { throw std::string("Failed to setup app"); }), testing::ExitedWithCode(1),
              "Movrel could not start");
  EXPECT_EXIT(hooked([] { throw "Failed to setup app: x"; }), testing::ExitedWithCode(1), "Movrel could not start");

  // The default handler names the exception and aborts.
  EXPECT_EXIT(hooked([] { throw std::runtime_error("Failed to setup "); }), testing::KilledBySignal(SIGABRT),
              "what\\(\\): +Failed to setup \n");
  EXPECT_EXIT(hooked([] { throw std::runtime_error("failed to setup app: x"); }), testing::KilledBySignal(SIGABRT),
              "what\\(\\): +failed to setup app");
  EXPECT_EXIT(hooked([] { throw 42; }), testing::KilledBySignal(SIGABRT), "terminate called after throwing an instance of 'int'");
}

TEST(StartupHook, ACatchingBoundaryReportsOnlyASetupFailure) {
  const auto boundary = [](const char* text) {
    ::unsetenv("HOME");
    ::setenv("LANGUAGE", "en", 1);
    startup::on_setup_exception(text);
    std::_Exit(7);  // the caller carries on
  };
  EXPECT_EXIT(boundary("Failed to setup app: no tray"), testing::ExitedWithCode(1), "Movrel could not start");
  EXPECT_EXIT(boundary("Failed to setup "), testing::ExitedWithCode(7), "");
}

}  // namespace
