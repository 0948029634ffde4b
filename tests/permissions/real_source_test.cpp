// The call-audio test on the real call source over the simulated audio world: the chime is
// "played" by a process of the world, which the whole-system tap hears unless taps are denied.
#include <gtest/gtest.h>

#include "permissions/ask.hpp"
#include "permissions/fakes.hpp"
#include "support/capture/chime_world.hpp"

namespace movrel_desktop_lib::permissions {
namespace {

// The real call source over the chime world, the system's answers from `tcc`.
mac::ThisMac on(const movrel_desktop_lib::testing::ChimeWorld& w, std::shared_ptr<platform::tcc::SimFramework> tcc,
                std::optional<std::filesystem::path> chime) {
  return mac::ThisMac(testing::sim_system(std::move(tcc)), w.call_source(), std::move(chime), w.player(), w.sleeper());
}

TEST(CallAudioOnTheAudioWorld, OnlyTheChimeHeardThroughTheTapProvesThePermission) {
  struct Case {
    const char* name;
    bool tap_denied;
    std::optional<std::filesystem::path> chime;
    PermState result;
    std::size_t blocks;  // IO blocks run, 10 ms each
  };
  const std::vector<Case> cases = {
      {"chime heard", false, "/resources/test-chime.wav", PermState::Granted, 25},
      {"no chime to play", false, std::nullopt, PermState::Denied, 300},
      {"taps denied", true, "/resources/test-chime.wav", PermState::Denied, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    movrel_desktop_lib::testing::ChimeWorld w;
    w.world->set_tap_denied(c.tap_denied);
    AskFlags flags;
    auto system = on(w, std::make_shared<platform::tcc::SimFramework>(1), c.chime);
    EXPECT_EQ(ask_call_audio(system, flags, AskMode::Recheck), c.result);
    EXPECT_EQ(flags.proven_by_hearing.load(), c.result == PermState::Granted ? 1 : 0);
    EXPECT_EQ(flags.test_running.load(), 0);
    EXPECT_EQ(w.blocks->load(), c.blocks);
    EXPECT_EQ(w.plays->load(), c.chime ? 1 : 0);
    EXPECT_TRUE(w.world->live_taps().empty());
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::permissions
