#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/accessibility/sim_tree.hpp"
#include "support/clock/fake_clock.hpp"

namespace movrel_desktop_lib::testing {

inline std::shared_ptr<platform::accessibility::SimAccessibility> load_world(const std::string& name) {
  const char* root = std::getenv("MOVREL_SOURCE_DIR");
  auto sim = platform::accessibility::SimAccessibility::load(std::filesystem::path(root ? root : ".") / "tests" /
                                                            "mute" / "fixtures" / name);
  EXPECT_TRUE(sim) << (sim ? "" : sim.error().message());
  return sim ? *sim : std::make_shared<platform::accessibility::SimAccessibility>();
}

}  // namespace movrel_desktop_lib::testing
