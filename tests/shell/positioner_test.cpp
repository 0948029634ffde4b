#include "shell/positioner/positioner.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "shell/resources.hpp"

namespace movrel_desktop_lib::shell {
namespace {

TEST(Positioner, CentresOnTheIconBelowATopPanelAndAboveABottomOne) {
  const Monitor screen{"m", {{0, 0}, {1920, 1080}}, {{0, 30}, {1920, 1050}}, 1.0};
  struct Case {
    PhysicalRect icon;
    PhysicalSize window;
    std::optional<Monitor> monitor;
    PhysicalPosition want;
  };
  const Case cases[] = {
      {{{1000, 0}, {24, 30}}, {340, 560}, screen, {842, 30}},
      {{{1000, 1050}, {24, 30}}, {340, 560}, screen, {842, 490}},
      {{{1000, 1050}, {24, 30}}, {340, 560}, std::nullopt, {842, 1080}},  // no monitor: below
      {{{5, 0}, {0, 0}}, {341, 100}, screen, {-165, 0}},                   // odd width, zero icon
      {{{2147483600, 0}, {100, 0}}, {2, 2}, std::nullopt, {2147483647, 0}},  // clamped, no overflow
  };
  for (const auto& c : cases) {
    EXPECT_EQ(positioner::tray_center(c.icon, c.window, c.monitor), c.want);
  }
}

TEST(Resources, OnlyPlainRelativePathsToFilesUnderTheRoot) {
  const auto root = std::filesystem::temp_directory_path() / "movrel-shell-resources";
  std::filesystem::create_directories(root / "resources");
  std::ofstream(root / "resources" / "test-chime.wav") << "RIFF";
  EXPECT_EQ(*find_resource(root, "resources/test-chime.wav"), root / "resources" / "test-chime.wav");
  for (const char* bad : {"resources/missing.wav", "resources", "../etc/passwd", "resources/../resources/test-chime.wav",
                          "/etc/passwd", ""}) {
    SCOPED_TRACE(bad);
    auto found = find_resource(root, bad);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "resource not found: " + std::string(bad));
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace movrel_desktop_lib::shell
