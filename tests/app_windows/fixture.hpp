#pragma once
// The six windows on a headless shell with scripted monitors, a fake wall clock and a preferences
// file of the test's own; the windows' process-wide guards start afresh for each test.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.hpp"
#include "badge/badge.hpp"
#include "base/rt.hpp"
#include "support/clock/fake_clock.hpp"
#include "permissions/permissions.hpp"
#include "settings/prefs.hpp"
#include "shell/headless/headless_shell.hpp"
#include "tray/popover.hpp"

namespace movrel_desktop_lib::app::testing {

namespace fs = std::filesystem;
using shell::HeadlessShell;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalRect;

inline std::vector<shell::WindowSpec> six_windows() {
  auto floating = [](std::string label, shell::LogicalSize size) {
    return shell::WindowSpec{.label = std::move(label), .size = size, .decorations = false, .focus = false,
                             .focusable = false, .always_on_top = true, .skip_taskbar = true};
  };
  return {
      shell::WindowSpec{.label = "tray", .size = {340, 560}, .max_height = 560, .decorations = false,
                        .always_on_top = true, .skip_taskbar = true},
      shell::WindowSpec{.label = "sign-in", .size = {440, 560}, .center = true},
      shell::WindowSpec{.label = "first-run", .size = {640, 640}, .center = true},
      shell::WindowSpec{.label = "settings", .size = {720, 600}, .center = true},
      floating("ask", {360, 132}),
      floating("badge", {184, 40}),
  };
}

// A monitor whose work area leaves out a menu bar of 25 points at the top.
inline Monitor screen(std::string name, std::int32_t x, std::int32_t y, std::uint32_t w_pt, std::uint32_t h_pt,
                      double scale) {
  const auto w = static_cast<std::uint32_t>(w_pt * scale);
  const auto h = static_cast<std::uint32_t>(h_pt * scale);
  const auto bar = static_cast<std::uint32_t>(25 * scale);
  return Monitor{std::move(name), {{x, y}, {w, h}}, {{x, static_cast<std::int32_t>(y + bar)}, {w, h - bar}}, scale};
}
// The primary monitor at scale 1 and a second one to its right at scale 2.
inline std::vector<Monitor> two_monitors() {
  return {screen("main", 0, 0, 1440, 900, 1), screen("side", 1440, 0, 1440, 900, 2)};
}

class WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           fmt::format("windows-{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), ::getpid());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    new_shell(two_monitors());
    app_.tasks = &tasks_;
    app_.places.prefs_file = dir_ / "prefs.json";
    app_.clock = clock_;

    permissions::ASK_FLAGS.stop_test = 0;
    tray::HIDDEN_BY_BLUR_AT = 0;
    tray::LAST_VISUAL.visual.reset();
    badge::SHOWN = false;
    badge::BASE_X = 0;
    badge::BASE_Y = 0;
    badge::PLACED_AT_MS = 0;
    badge::MOVE_SEQ = 0;
  }
  void TearDown() override {
    tasks_.shutdown();
    fs::remove_all(dir_);
  }

  void new_shell(std::vector<Monitor> monitors) {
    shell_ = std::make_shared<HeadlessShell>(HeadlessShell::Options{.windows = six_windows()});
    shell_->set_monitors(std::move(monitors));
    app_.shell = shell_;
  }

  void set_prefs(const std::function<void(settings::prefs::LocalPrefs&)>& change) {
    ASSERT_TRUE(settings::prefs::LocalPrefs::update(app_.places.prefs_file, change));
  }
  settings::prefs::LocalPrefs prefs() const { return *settings::prefs::LocalPrefs::load_or_create(app_.places.prefs_file); }

  // The window's place and whether it shows.
  PhysicalPosition position(std::string_view label) const { return shell_->window(label)->position; }
  bool visible(std::string_view label) const { return shell_->window(label)->visible; }
  bool did(std::string_view op) const {
    const auto ops = shell_->ops();
    return std::ranges::find(ops, std::string(op)) != ops.end();
  }

  fs::path dir_;
  base::rt::Runtime tasks_;
  std::shared_ptr<movrel_desktop_lib::testing::FakeClock> clock_ =
      std::make_shared<movrel_desktop_lib::testing::FakeClock>();
  std::shared_ptr<HeadlessShell> shell_;
  App app_;
};

}  // namespace movrel_desktop_lib::app::testing
