#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "permissions/mac.hpp"
#include "permissions/permissions.hpp"
#include "platform/accessibility/accessibility.hpp"
#include "platform/avcapture/avcapture.hpp"
#include "platform/opener/opener.hpp"
#include "platform/tcc/tcc.hpp"

namespace movrel_desktop_lib::permissions {
namespace {

constexpr PermState kAll[] = {PermState::Granted, PermState::Denied, PermState::NotDetermined, PermState::Unknown};

TEST(PermissionStates, NamesAndAnswerBodies) {
  const std::vector<std::tuple<PermState, std::string_view, std::string_view>> cases = {
      {PermState::Granted, "granted", "Granted"},
      {PermState::Denied, "denied", "Denied"},
      {PermState::NotDetermined, "not_determined", "NotDetermined"},
      {PermState::Unknown, "unknown", "Unknown"},
  };
  for (const auto& [state, json, log] : cases) {
    EXPECT_EQ(json_name(state), json);
    EXPECT_EQ(answer_body(state), "\"" + std::string(json) + "\"");
    EXPECT_EQ(log_name(state), log);
  }
  EXPECT_EQ(log_name(Permission::CallAudio), "CallAudio");
}

TEST(PermissionStates, CallAudioPreflightIsLookedUpOnceAndMapped) {
  const std::vector<std::pair<std::int32_t, PermState>> answers = {
      {0, PermState::Granted}, {1, PermState::Denied}, {2, PermState::NotDetermined},
      {3, PermState::Unknown}, {7, PermState::Unknown}, {-1, PermState::Unknown},
  };
  auto sim = std::make_shared<platform::tcc::SimFramework>();
  mac::preflight_symbol::Symbol symbol(sim);
  for (const auto& [answer, state] : answers) {
    sim->set_answer(answer);
    EXPECT_EQ(mac::call_audio_status(symbol), state) << answer;
  }
  EXPECT_EQ(sim->lookups(), 1);
  EXPECT_EQ(sim->last_service(), "kTCCServiceAudioCapture");

  auto missing = std::make_shared<platform::tcc::SimFramework>();
  missing->set_present(false);
  mac::preflight_symbol::Symbol absent(missing);
  EXPECT_EQ(mac::call_audio_status(absent), PermState::Unknown);
  missing->set_present(true);
  EXPECT_EQ(mac::call_audio_status(absent), PermState::Unknown);  // never looked up again
  EXPECT_EQ(missing->lookups(), 1);
}

TEST(PermissionStates, MicrophoneAndAccessibility) {
  auto mic = std::make_shared<platform::avcapture::SimCaptureAuthorization>();
  auto trust = std::make_shared<platform::accessibility::SimTrust>(false);
  const auto system = mac::System::with(mic, trust, std::make_shared<platform::tcc::SimFramework>());
  const std::vector<std::pair<int, PermState>> statuses = {
      {0, PermState::NotDetermined}, {1, PermState::Denied}, {2, PermState::Denied},
      {3, PermState::Granted},       {9, PermState::Unknown},
  };
  for (const auto& [raw, state] : statuses) {
    mic->set_status(raw);
    EXPECT_EQ(mac::status(system, Permission::Microphone), state) << raw;
  }
  mic->set_status_throws(true);
  EXPECT_EQ(mac::status(system, Permission::Microphone), PermState::Unknown);

  EXPECT_EQ(mac::status(system, Permission::Accessibility), PermState::Denied);
  EXPECT_FALSE(accessibility_trusted(*trust));
  EXPECT_EQ(mac::ask_accessibility(system), PermState::Denied);
  EXPECT_EQ(trust->prompts(), 1);
  trust->set_grant_on_prompt(true);
  EXPECT_EQ(mac::ask_accessibility(system), PermState::Granted);
  EXPECT_TRUE(accessibility_trusted(*trust));
}

TEST(PermissionStates, MicrophoneRequestDeliversTheFirstAnswerOnly) {
  auto mic = std::make_shared<platform::avcapture::SimCaptureAuthorization>(0);
  const auto system = mac::System::with(mic, std::make_shared<platform::accessibility::SimTrust>(),
                                        std::make_shared<platform::tcc::SimFramework>());

  mic->set_request_answer(std::nullopt);
  auto rx = mac::start_mic_request(system);
  ASSERT_TRUE(rx.has_value());
  EXPECT_EQ(rx->try_recv().error(), base::oneshot::Error::empty);
  std::thread([&] { mic->answer_held(true); }).join();
  mic->answer_held(false);
  EXPECT_EQ(rx->recv(), true);

  mic->set_request_answer(false);
  auto refused = mac::start_mic_request(system);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->recv(), false);

  mic->set_request_throws(true);
  EXPECT_FALSE(mac::start_mic_request(system).has_value());
}

// The proof by hearing, from a given last answer and proof, for one new system answer.
TEST(PermissionStates, HearingProofAgainstTheSystemsAnswers) {
  struct Case {
    PermState last;
    PermState now;
    PermState reported;
    bool proof_after;
  };
  const std::vector<Case> proven = {
      {PermState::Denied, PermState::Denied, PermState::Granted, true},
      {PermState::Denied, PermState::NotDetermined, PermState::Granted, true},
      {PermState::NotDetermined, PermState::Denied, PermState::Denied, false},
      {PermState::Granted, PermState::NotDetermined, PermState::Granted, true},
      {PermState::Unknown, PermState::Denied, PermState::Denied, false},
      {PermState::Unknown, PermState::Unknown, PermState::Granted, true},
  };
  for (const auto& c : proven) {
    SCOPED_TRACE(fmt::format("{} then {}", log_name(c.last), log_name(c.now)));
    AskFlags flags;
    flags.last_preflight = static_cast<std::uint8_t>(c.last);
    flags.proven_by_hearing = 1;
    EXPECT_EQ(call_audio_state(c.now, flags), c.reported);
    EXPECT_EQ(flags.proven_by_hearing.load(), c.proof_after ? 1 : 0);
    EXPECT_EQ(flags.last_preflight.load(), static_cast<std::uint8_t>(c.now));
  }

  // Once withdrawn, a further denied answer stays denied.
  AskFlags flags;
  flags.last_preflight = static_cast<std::uint8_t>(PermState::NotDetermined);
  flags.proven_by_hearing = 1;
  EXPECT_EQ(call_audio_state(PermState::Denied, flags), PermState::Denied);
  EXPECT_EQ(call_audio_state(PermState::Denied, flags), PermState::Denied);

  for (PermState last : kAll)
    for (PermState now : kAll) {
      AskFlags clear;
      clear.last_preflight = static_cast<std::uint8_t>(last);
      EXPECT_EQ(call_audio_state(now, clear), now);
      EXPECT_EQ(clear.last_preflight.load(), static_cast<std::uint8_t>(now));
    }
  EXPECT_EQ(AskFlags{}.last_preflight.load(), static_cast<std::uint8_t>(PermState::Unknown));
}

TEST(SettingsPanes, AddressByPermissionAndSystemVersion) {
  const std::string prefix = "x-apple.systempreferences:com.apple.preference.security?";
  const std::vector<std::tuple<Permission, std::optional<std::string>, std::string>> cases = {
      {Permission::Microphone, "15.0", "Privacy_Microphone"},
      {Permission::Accessibility, "14.6", "Privacy_Accessibility"},
      {Permission::CallAudio, "14.6", "Privacy_ScreenCapture"},
      {Permission::CallAudio, "14.6.1", "Privacy_ScreenCapture"},
      {Permission::CallAudio, "1.0.0", "Privacy_ScreenCapture"},
      {Permission::CallAudio, "15.0", "Privacy_AudioCapture"},
      {Permission::CallAudio, "26.0", "Privacy_AudioCapture"},
      {Permission::CallAudio, "0.9", "Privacy_AudioCapture"},
      {Permission::CallAudio, "6.1.0-18-amd64", "Privacy_AudioCapture"},
      {Permission::CallAudio, "14.6.1.2", "Privacy_AudioCapture"},
      {Permission::CallAudio, "", "Privacy_AudioCapture"},
      {Permission::CallAudio, std::nullopt, "Privacy_AudioCapture"},
  };
  for (const auto& [permission, version, pane] : cases)
    EXPECT_EQ(settings_address(permission, version), prefix + pane) << version.value_or("(none)");
}

TEST(SettingsPanes, OpeningFailureIsLoggedWithoutTheOpenersError) {
  auto opener = std::make_shared<platform::opener::SimOpener>();
  open_settings(*opener, Permission::Microphone);
  EXPECT_EQ(opener->opened(),
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"});

  base::log::Capture logs;
  opener->set_failure("secret detail");
  open_settings(*opener, Permission::CallAudio);
  EXPECT_TRUE(logs.has("the settings pane for CallAudio could not be opened", "movrel_desktop_lib::permissions"));
  EXPECT_FALSE(logs.has_part("secret detail"));
}

TEST(SettingsPanes, XdgOpenGetsTheAddressAsItsOnlyArgument) {
  char tmpl[] = "/tmp/movrel-opener-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string out = dir + "/args";
  {
    std::ofstream script(dir + "/xdg-open");
    script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " << out << ".tmp && mv " << out << ".tmp " << out << "\n";
  }
  ::chmod((dir + "/xdg-open").c_str(), 0755);

  platform::opener::XdgOpener opener("relative:" + dir);
  const std::string url = "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
  ASSERT_TRUE(opener.open_url(url).has_value());
  std::string seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    std::ifstream in(out);
    std::getline(in, seen);
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, "1|" + url + "|");

  EXPECT_FALSE(platform::opener::XdgOpener("/nonexistent").open_url(url).has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace movrel_desktop_lib::permissions
