#include "shell/autostart.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.hpp"

namespace movrel_desktop_lib::shell {
namespace {

TEST(Autostart, TheEntryStartsTheProgramWithItsFlagAndGoesAwayWhenDisabled) {
  const auto dir = std::filesystem::temp_directory_path() / ("movrel-autostart-" + std::to_string(::getpid())) / "autostart";
  std::filesystem::remove_all(dir.parent_path());
  EXPECT_FALSE(*autostart::enabled(dir, "com.movrel.desktop"));
  ASSERT_TRUE(autostart::enable(dir, "com.movrel.desktop", "Movrel", "/opt/movrel/movrel-desktop"));
  EXPECT_TRUE(*autostart::enabled(dir, "com.movrel.desktop"));
  EXPECT_EQ(*base::fs::read_all(dir / "com.movrel.desktop.desktop"),
            "[Desktop Entry]\nType=Application\nName=Movrel\nExec=\"/opt/movrel/movrel-desktop\" --autostarted\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart::disable(dir, "com.movrel.desktop"));
  EXPECT_FALSE(*autostart::enabled(dir, "com.movrel.desktop"));
  std::filesystem::remove_all(dir.parent_path());
}

TEST(Autostart, ThePathIsQuotedSoThatNoPartOfItIsReadAsAnotherArgument) {
  struct Case {
    const char* exe;
    const char* exec;
  };
  const Case cases[] = {
      {"/home/a b/movrel-desktop", R"("/home/a b/movrel-desktop" --autostarted)"},
      {"/x/$HOME`id`/m", R"("/x/\\$HOME\\`id\\`/m" --autostarted)"},
      {"/x/\"q\"/m", R"("/x/\\"q\\"/m" --autostarted)"},
      {"/x/back\\slash", R"("/x/back\\\\slash" --autostarted)"},
      {"/x/100%f/m", R"("/x/100%%f/m" --autostarted)"},
      {"/x/a\nHidden=true/m", R"("/x/a\nHidden=true/m" --autostarted)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autostart::exec_line(c.exe), c.exec) << c.exe;
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
