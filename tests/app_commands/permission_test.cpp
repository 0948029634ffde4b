// Asking for the microphone and for call audio through `request_permission`, against the simulated
// permission system: an answer the system already has comes back as it is, and a permission not
// yet asked for is asked and answered with what the person (or the heard chime) decided.
#include <future>

#include "app_commands/fixture.hpp"
#include "permissions/permissions.hpp"
#include "support/capture/chime_world.hpp"
#include "support/eventually.hpp"

namespace movrel_desktop_lib::app::testing {
namespace {

namespace av = platform::avcapture;
using movrel_desktop_lib::testing::eventually;

class PermissionCommand : public CommandsTest {
 protected:
  void SetUp() override {
    fresh_flags();
    add_chime();
  }
  static void fresh_flags() {
    auto& flags = permissions::ASK_FLAGS;
    flags.proven_by_hearing.store(0);
    flags.last_preflight.store(static_cast<std::uint8_t>(permissions::PermState::Unknown));
    ASSERT_EQ(flags.test_running.load(), 0);
  }

  // The first-run window is shown; true when the answer brought it to the front.
  bool fronted_since(std::size_t before) const {
    const auto all = shell_->emitted();
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i].event == "window-visibility" && all[i].payload == R"({"label":"first-run","visible":true})") return true;
    }
    return false;
  }
};

TEST_F(PermissionCommand, TheMicrophoneIsAskedForAndItsStateAnswered) {
  struct Case {
    const char* name;
    av::AuthorizationStatus status;
    std::optional<bool> person;  // none: the system answers the question itself, at once
    bool request_throws;
    bool status_throws;
    std::string answer;
    bool fronted;
  };
  const std::vector<Case> cases = {
      {"allowed before", av::kAuthorized, std::nullopt, false, false, "granted", true},
      {"denied before", av::kDenied, std::nullopt, false, false, "denied", true},
      {"restricted", av::kRestricted, std::nullopt, false, false, "denied", true},
      {"not asked yet, the person allows", av::kNotDetermined, true, false, false, "granted", true},
      {"not asked yet, the person refuses", av::kNotDetermined, false, false, false, "denied", true},
      {"the question cannot be shown", av::kNotDetermined, std::nullopt, true, false, "not_determined", false},
      {"no status to read", av::kAuthorized, std::nullopt, false, true, "unknown", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto authorization = std::make_shared<av::SimCaptureAuthorization>(c.status);
    authorization->set_request_throws(c.request_throws);
    authorization->set_status_throws(c.status_throws);
    authorization->set_request_answer(c.person ? std::nullopt : std::optional(c.status == av::kAuthorized));
    facilities_->call_audio.system = permissions::mac::System::with(authorization, trust_, framework_);
    ASSERT_TRUE(shell_->show("first-run"));
    const auto before = shell_->emitted().size();

    auto answer = std::async(std::launch::async, [this] {
      return invoke("request_permission", R"({"kind":"microphone"})", "first-run");
    });
    ASSERT_TRUE(eventually([&] { return authorization->requests() == 1; }));
    if (c.person) {
      // The command waits for the person; their choice is what the system then reports.
      EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
      authorization->set_status(*c.person ? av::kAuthorized : av::kDenied);
      EXPECT_EQ(authorization->answer_held(*c.person), 1u);
    }
    EXPECT_EQ(answer.get(), ok(fmt::format("\"{}\"", c.answer)));
    EXPECT_EQ(fronted_since(before), c.fronted);
  }
}

TEST_F(PermissionCommand, CallAudioIsAskedForByTheChimeThroughTheTap) {
  struct Case {
    const char* name;
    std::int32_t preflight;             // the system's answer before the question
    std::optional<std::int32_t> later;  // its answer once the tap has asked the person
    bool taps_denied;
    std::string answer;
    bool tapped;
    std::uint8_t proof;
  };
  const std::vector<Case> cases = {
      {"allowed before", 0, std::nullopt, false, "granted", false, 0},
      {"denied before", 1, std::nullopt, false, "denied", false, 0},
      {"not asked yet, the chime is heard", 2, std::nullopt, false, "granted", true, 1},
      {"not asked yet, the person refuses", 2, 1, true, "denied", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_flags();
    movrel_desktop_lib::testing::ChimeWorld w;
    w.world->set_tap_denied(c.taps_denied);
    framework_->set_answer(c.preflight);
    facilities_->call_audio.make_source = [&w] { return w.call_source(); };
    facilities_->call_audio.player = [play = w.player(), framework = framework_, later = c.later](const fs::path& p) {
      if (later) framework->set_answer(*later);
      play(p);
    };
    facilities_->call_audio.sleep = w.sleeper();
    ASSERT_TRUE(shell_->show("first-run"));
    const auto before = shell_->emitted().size();

    EXPECT_EQ(invoke("request_permission", R"({"kind":"system_audio"})", "first-run"),
              ok(fmt::format("\"{}\"", c.answer)));
    // Asking means tapping the whole system while the chime plays.
    EXPECT_EQ(w.plays->load() > 0, c.tapped);
    EXPECT_EQ(w.blocks->load() > 0, c.tapped);
    EXPECT_EQ(permissions::ASK_FLAGS.proven_by_hearing.load(), c.proof);
    EXPECT_TRUE(fronted_since(before));
    EXPECT_TRUE(w.world->live_taps().empty());
  }
}

}  // namespace
}  // namespace movrel_desktop_lib::app::testing
